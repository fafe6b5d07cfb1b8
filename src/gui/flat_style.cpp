/*
 * Replaces Fusion's drawing of buttons, edits, frames, check boxes and combo boxes with plain
 * fills and a frame line one pixel wide. Qt calls the overrides for each control; a case that
 * returns has drawn everything itself, while the others fall through to QProxyStyle and so to
 * Fusion. FrameColour and ButtonFill turn the option's state into colours, which keeps a combo box
 * and a button alike. The style holds no state of its own, so a look depends on the option, the
 * palette and the widget passed in.
 */
#include "gui/flat_style.h"

#include <QApplication>
#include <QPainter>
#include <QStyleFactory>
#include <QStyleOption>

namespace varnolt {

FlatStyle::FlatStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

QColor FlatStyle::FrameColour(const QStyleOption* option, bool showFocus) {
    // Disabled is tested first, so a disabled control doesn't show the focus colour. Enabled
    // controls name the Active group outright, which keeps their frame the same when the window is
    // inactive.
    if (!(option->state & State_Enabled)) {
        return option->palette.color(QPalette::Disabled, QPalette::Mid);
    }
    if (showFocus && (option->state & State_HasFocus)) {
        return option->palette.color(QPalette::Active, QPalette::Highlight);
    }
    return option->palette.color(QPalette::Active, QPalette::Mid);
}

namespace {

void DrawFrameLine(QPainter* painter, const QRect& rect, const QColor& colour) {
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->setPen(QPen(colour, 1));
    painter->setBrush(Qt::NoBrush);
    // A pen one pixel wide draws a rectangle one pixel larger than its size: for a rect of width
    // 10, a width of 9 covers pixels 0 to 9 and stays inside.
    painter->drawRect(rect.adjusted(0, 0, -1, -1));
    painter->restore();
}

QColor ButtonFill(const QStyleOption* option) {
    QColor fill = option->palette.color(QPalette::Button);
    if (!(option->state & QStyle::State_Enabled)) return fill;
    // Pressed or checked comes before hover, because a button under the mouse is usually both; it
    // darkens while held instead of getting lighter.
    if (option->state & (QStyle::State_Sunken | QStyle::State_On)) return fill.darker(112);
    if (option->state & QStyle::State_MouseOver) return fill.lighter(104);
    return fill;
}

}  // namespace

void FlatStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                              QPainter* painter, const QWidget* widget) const {
    switch (element) {
        case PE_PanelButtonCommand:
        case PE_PanelButtonBevel:
            painter->fillRect(option->rect, ButtonFill(option));
            DrawFrameLine(painter, option->rect, FrameColour(option, true));
            return;
        // Nothing is drawn, yet the return matters: Fusion would otherwise add its own frame
        // around the single line.
        case PE_FrameDefaultButton:
        case PE_FrameButtonBevel:
            return;
        case PE_FrameFocusRect:
            // Buttons show the focus in their frame line.
            if (widget != nullptr && widget->inherits("QPushButton")) {
                return;
            }
            // Widgets other than push buttons keep Fusion's focus rectangle.
            break;
        case PE_PanelLineEdit: {
            painter->fillRect(option->rect, option->palette.color(QPalette::Base));
            const auto* frame = qstyleoption_cast<const QStyleOptionFrame*>(option);
            // An edit with its frame switched off arrives with line width 0 and gets just the
            // background.
            if (frame != nullptr && frame->lineWidth > 0) {
                DrawFrameLine(painter, option->rect, FrameColour(option, true));
            }
            return;
        }
        case PE_FrameLineEdit:
        case PE_Frame:
        case PE_FrameGroupBox:
            DrawFrameLine(painter, option->rect, FrameColour(option, false));
            return;
        case PE_IndicatorCheckBox: {
            const QRect box = option->rect;
            painter->fillRect(
                box, option->palette.color(
                         (option->state & State_Enabled) ? QPalette::Active : QPalette::Disabled,
                         QPalette::Base));
            DrawFrameLine(painter, box, FrameColour(option, false));
            const QColor mark = option->palette.color(
                (option->state & State_Enabled) ? QPalette::Active : QPalette::Disabled,
                QPalette::Text);
            painter->save();
            painter->setRenderHint(QPainter::Antialiasing, true);
            painter->setPen(QPen(mark, 1.6));
            // For a box of 13 x 13 at 0,0 the inner square runs from 3 to 10, and the tick goes
            // from (3, 6.5) through (5.8, 10) to (10, 3).
            const QRectF inner = QRectF(box).adjusted(3, 3, -3, -3);
            if (option->state & State_On) {
                const QPointF points[3] = {{inner.left(), inner.center().y()},
                                           {inner.left() + inner.width() * 0.4, inner.bottom()},
                                           {inner.right(), inner.top()}};
                painter->drawPolyline(points, 3);
            } else if (option->state & State_NoChange) {
                painter->drawLine(QPointF(inner.left(), inner.center().y()),
                                  QPointF(inner.right(), inner.center().y()));
            }
            painter->restore();
            return;
        }
        default:
            break;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

void FlatStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                   QPainter* painter, const QWidget* widget) const {
    if (control == CC_ComboBox) {
        const auto* combo = qstyleoption_cast<const QStyleOptionComboBox*>(option);
        if (combo != nullptr) {
            const QColor fill =
                combo->editable ? option->palette.color(QPalette::Base) : ButtonFill(option);
            painter->fillRect(option->rect, fill);
            DrawFrameLine(painter, option->rect, FrameColour(option, true));
            // The base style still decides where the arrow lies, so drawing and mouse hits use the
            // same area.
            const QRect arrowArea = subControlRect(CC_ComboBox, combo, SC_ComboBoxArrow, widget);
            if (arrowArea.isValid()) {
                painter->save();
                painter->setPen(QPen(FrameColour(option, false), 1));
                // The divider stops one pixel short at both ends to leave the frame line whole.
                painter->drawLine(arrowArea.topLeft() + QPoint(0, 1),
                                  arrowArea.bottomLeft() - QPoint(0, 1));
                painter->restore();
                // Works on a copy, since the caller's option is const. Without the pressed and
                // checked flags the arrow looks the same while the combo box is held or open.
                QStyleOption arrow(*option);
                arrow.rect = arrowArea.adjusted(4, 4, -4, -4);
                arrow.state &= ~(State_Sunken | State_On);
                // Going through proxy() lets a style wrapped around this one draw the arrow
                // itself.
                proxy()->drawPrimitive(PE_IndicatorArrowDown, &arrow, painter, widget);
            }
            return;
        }
    }
    QProxyStyle::drawComplexControl(control, option, painter, widget);
}

int FlatStyle::pixelMetric(PixelMetric metric, const QStyleOption* option,
                           const QWidget* widget) const {
    switch (metric) {
        case PM_DefaultFrameWidth:
            // Matches the one-pixel line that DrawFrameLine draws, so contents are laid out right
            // inside it.
            return 1;
        case PM_ButtonShiftHorizontal:
        case PM_ButtonShiftVertical:
            // A pressed button changes its fill, so its label stays in place.
            return 0;
        default:
            return QProxyStyle::pixelMetric(metric, option, widget);
    }
}

void InstallFlatStyle() {
    if (qobject_cast<FlatStyle*>(QApplication::style()) != nullptr) return;
    // The application takes ownership of the new style and deletes the one it replaces.
    QApplication::setStyle(new FlatStyle);
}

}  // namespace varnolt
