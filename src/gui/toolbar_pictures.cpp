/*
 * Paints the toolbar's pictures in code and makes the buttons that carry them. Each picture starts
 * from a transparent pixmap and is built up in layers, so later shapes cover earlier ones. The
 * drawing helpers leave their pen, brush or font set in the painter, and each step after them sets
 * what it needs. Most coordinates are fixed pixels, so a change of kToolbarPictureSize does not
 * scale the drawings.
 */
#include "gui/toolbar_pictures.h"

#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QToolButton>
#include <cmath>

namespace varnolt {

namespace {

QPixmap BlankPicture() {
    QPixmap pixmap(kToolbarPictureSize, kToolbarPictureSize);
    // A new QPixmap has undefined content, so it must be filled before anything is painted on it.
    pixmap.fill(Qt::transparent);
    return pixmap;
}

// A sheet of paper with a folded corner.
void DrawSheet(QPainter& p, const QRectF& r, const QColor& fill) {
    QPainterPath path;
    // The cut corner takes 28 % of the width in both directions: a sheet 32 wide loses a corner of
    // 8.96 by 8.96 pixels. The two lines drawn at the end add the flap's inner edges.
    const qreal fold = r.width() * 0.28;
    path.moveTo(r.left(), r.top());
    path.lineTo(r.right() - fold, r.top());
    path.lineTo(r.right(), r.top() + fold);
    path.lineTo(r.right(), r.bottom());
    path.lineTo(r.left(), r.bottom());
    path.closeSubpath();
    p.setPen(QPen(QColor(70, 70, 90), 2));
    p.setBrush(fill);
    p.drawPath(path);
    p.drawLine(QPointF(r.right() - fold, r.top()), QPointF(r.right() - fold, r.top() + fold));
    p.drawLine(QPointF(r.right() - fold, r.top() + fold), QPointF(r.right(), r.top() + fold));
}

// A bold white letter on a coloured badge of a toolbar picture.
void DrawBadgeText(QPainter& p, const QRectF& badge, int pixelSize, const QString& text) {
    QFont font(QStringLiteral("DejaVu Sans"));
    // A size in pixels, not points, keeps the letter in proportion to its badge whatever the
    // screen's resolution.
    font.setPixelSize(pixelSize);
    font.setBold(true);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(badge, Qt::AlignCenter, text);
}

}  // namespace

QPixmap PaintToolbarPicture(ToolbarPicture kind) {
    QPixmap pixmap = BlankPicture();
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // There is no default branch; a kind without a case would come out as a blank, transparent
    // picture.
    switch (kind) {
        case ToolbarPicture::LoadList: {
            DrawSheet(p, QRectF(8, 4, 32, 42), QColor(255, 255, 240));
            p.setPen(QPen(QColor(40, 90, 200), 2));
            // Four lines at heights 18, 25, 32 and 39; the badge painted afterwards covers the
            // ends of the lower ones.
            for (int i = 0; i < 4; ++i) p.drawLine(14, 18 + i * 7, 33, 18 + i * 7);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(128, 0, 128));
            p.drawEllipse(QRectF(26, 26, 24, 24));
            DrawBadgeText(p, QRectF(26, 26, 24, 24), 17, QStringLiteral("@"));
            break;
        }
        case ToolbarPicture::LoadText: {
            DrawSheet(p, QRectF(8, 4, 36, 44), Qt::white);
            p.setPen(QPen(QColor(43, 87, 154), 3));
            // Lines at heights 16 to 40 in steps of 6. The last one stops at 28 instead of 37,
            // like the end of a paragraph, and so stays clear of the badge, which begins at 30.
            for (int i = 0; i < 5; ++i) p.drawLine(14, 16 + i * 6, i == 4 ? 28 : 37, 16 + i * 6);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(43, 87, 154));
            p.drawRect(QRectF(30, 34, 18, 14));
            DrawBadgeText(p, QRectF(30, 34, 18, 14), 12, QStringLiteral("W"));
            break;
        }
        case ToolbarPicture::Attach: {
            DrawSheet(p, QRectF(6, 8, 32, 40), QColor(245, 245, 255));
            p.setPen(QPen(QColor(90, 90, 90), 3, Qt::SolidLine, Qt::RoundCap));
            // DrawSheet has left its fill in the painter; without this, drawPath would fill the
            // clip's outline instead of only tracing it.
            p.setBrush(Qt::NoBrush);
            QPainterPath clip;
            clip.moveTo(38, 30);
            clip.lineTo(38, 10);
            // Angles run anticlockwise from three o'clock, so this half turn leads from (46, 10)
            // over the top to (30, 10). The second arc starts at 180 degrees, at (30, 36), and
            // passes underneath to (42, 36). arcTo joins the current point to an arc's start with
            // a straight line.
            clip.arcTo(QRectF(30, 2, 16, 16), 0, 180);
            clip.lineTo(30, 36);
            clip.arcTo(QRectF(30, 30, 12, 12), 180, 180);
            clip.lineTo(42, 14);
            p.drawPath(clip);
            break;
        }
        case ToolbarPicture::Send: {
            const QRectF env(4, 12, 40, 28);
            p.setPen(QPen(QColor(70, 70, 90), 2));
            p.setBrush(QColor(255, 250, 220));
            p.drawRect(env);
            // Both flap lines meet 2 pixels below the envelope's centre, at (24, 28).
            p.drawLine(env.topLeft(), QPointF(env.center().x(), env.center().y() + 2));
            p.drawLine(env.topRight(), QPointF(env.center().x(), env.center().y() + 2));
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0, 150, 60));
            QPolygonF arrow;
            // Seven corners, clockwise from the shaft's upper left, with the tip at (51, 39). The
            // arrow is painted last and so lies over the envelope's lower right part.
            arrow << QPointF(30, 34) << QPointF(40, 34) << QPointF(40, 28) << QPointF(51, 39)
                  << QPointF(40, 50) << QPointF(40, 44) << QPointF(30, 44);
            p.drawPolygon(arrow);
            break;
        }
    }
    return pixmap;
}

QPixmap StopPicture(bool colour) {
    QPixmap pixmap = BlankPicture();
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QPolygonF octagon;
    const QPointF centre(kToolbarPictureSize / 2.0, kToolbarPictureSize / 2.0);
    for (int i = 0; i < 8; ++i) {
        // Starting at 22.5 degrees puts corners at 67.5 and 112.5, level with each other, so the
        // octagon rests on a flat side instead of a point.
        const double angle = (22.5 + 45.0 * i) * 3.14159265358979 / 180.0;
        octagon << centre + QPointF(22 * std::cos(angle), 22 * std::sin(angle));
    }
    p.setPen(QPen(colour ? QColor(120, 0, 0) : QColor(110, 110, 110), 2));
    // Without colour the outline and fill turn grey, while the shape and the white bar stay the
    // same.
    p.setBrush(colour ? QColor(220, 20, 20) : QColor(190, 190, 190));
    p.drawPolygon(octagon);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRect(QRectF(13, 22, 26, 8));
    return pixmap;
}

QToolButton* MakePictureButton(QWidget* parent, const char* name, const QString& hint,
                               const QPixmap& picture) {
    auto* button = new QToolButton(parent);
    // The name is read as Latin-1, so it should be plain ASCII; the hint is a QString and may hold
    // any text.
    button->setObjectName(QString::fromLatin1(name));
    button->setToolTip(hint);
    button->setIcon(QIcon(picture));
    // The icon size equals the size of the painted pictures, so they are shown unscaled.
    button->setIconSize(QSize(kToolbarPictureSize, kToolbarPictureSize));
    button->setFixedSize(kToolbarButtonSize, kToolbarButtonSize);
    button->setAutoRaise(true);
    return button;
}

// An empty widget of fixed width serves as a spacer; like the buttons it belongs to parent, which
// destroys it.
QWidget* ToolbarGap(QWidget* parent, int width) {
    auto* gap = new QWidget(parent);
    gap->setFixedWidth(width);
    return gap;
}

}  // namespace varnolt
