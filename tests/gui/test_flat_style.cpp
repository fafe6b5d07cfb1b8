// The flat look: one thin frame line, never a two-line bevel, in every state.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QStyleOption>
#include <QtTest>

#include "gui/flat_style.h"
#include "gui_test_main.h"

using namespace varnolt;

namespace {

// Renders with the application style into a white-free image of the option's size.
template <typename Draw>
QImage Render(QSize size, Draw draw) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    // The dark fill marks every pixel the drawing leaves alone: an edge the style forgot to paint
    // reads as (1, 2, 3) and fails the comparison with the frame colour.
    image.fill(QColor(1, 2, 3));
    QPainter painter(&image);
    draw(&painter);
    return image;
}

// pixelColor undoes the premultiplication of the image, so the result can be compared directly
// with the rgba() of a palette colour.
QRgb PixelAt(const QImage& image, int x, int y) {
    return image.pixelColor(x, y).rgba();
}

}  // namespace

// Looks at the style from two sides: Render draws a hand-filled option into an image, and real
// widgets are shown and grabbed. Both then compare single pixels on the outer edge and one step
// inside it. initTestCase has to install the style first, as the other tests draw with whatever
// QApplication::style() returns.
class FlatStyleTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        InstallFlatStyle();
        InstallFlatStyle();  // a second call keeps the one style
        QVERIFY(qobject_cast<FlatStyle*>(QApplication::style()) != nullptr);
    }

    void buttonStates_data() {
        // The flags travel as int and buttonStates casts them back to QStyle::State.
        QTest::addColumn<int>("state");
        QTest::newRow("normal") << int(QStyle::State_Enabled | QStyle::State_Raised);
        QTest::newRow("focused") << int(QStyle::State_Enabled | QStyle::State_HasFocus);
        QTest::newRow("pressed") << int(QStyle::State_Enabled | QStyle::State_Sunken);
        QTest::newRow("hovered") << int(QStyle::State_Enabled | QStyle::State_MouseOver);
        QTest::newRow("disabled") << int(QStyle::State_None);
    }

    // The frame is one pixel wide on every side: the pixel inside it is already fill.
    void buttonStates() {
        QFETCH(int, state);
        QStyleOptionButton option;
        option.rect = QRect(0, 0, 75, 25);
        option.state = QStyle::State(state);
        option.palette = QApplication::palette();
        const QImage image = Render(option.rect.size(), [&](QPainter* painter) {
            QApplication::style()->drawControl(QStyle::CE_PushButton, &option, painter);
        });
        // The expected colour is asked for with the same option that was drawn, so it follows the
        // state of the row. The second argument is true here for a button and false for the check
        // box further down.
        const QRgb frame = FlatStyle::FrameColour(&option, true).rgba();
        const QRgb fill = PixelAt(image, 3, 3);
        // Without this check a button painted in one solid colour would pass all the comparisons
        // below.
        QVERIFY(fill != frame);
        // A 75 by 25 button has its outermost pixels at x 0 and 74 and at y 0 and 24.
        for (const QPoint& edge : {QPoint(0, 12), QPoint(74, 12), QPoint(37, 0), QPoint(37, 24)}) {
            QCOMPARE(PixelAt(image, edge.x(), edge.y()), frame);
        }
        // One step further in, at x 1 and 73 and y 1 and 23, the second line of a bevel would show
        // up.
        for (const QPoint& inside : {QPoint(1, 12), QPoint(73, 12), QPoint(5, 1), QPoint(5, 23)}) {
            QCOMPARE(PixelAt(image, inside.x(), inside.y()), fill);
        }
    }

    void realButtonStaysFlatAfterClickAndDisable() {
        QPushButton button(QStringLiteral("Ok"));
        button.resize(75, 25);
        button.show();
        QVERIFY(QTest::qWaitForWindowExposed(&button));
        QTest::mouseClick(&button, Qt::LeftButton);
        button.setFocus();
        // Enabled comes first, so that the button is grabbed after the click and the focus
        // request; disabling a widget takes its focus away.
        for (bool enabled : {true, false}) {
            button.setEnabled(enabled);
            const QImage image = button.grab().toImage();
            const QRgb fill = PixelAt(image, 3, 3);
            QCOMPARE(PixelAt(image, 1, 12), fill);
            QCOMPARE(PixelAt(image, 73, 12), fill);
            QCOMPARE(PixelAt(image, 10, 23), fill);
            QVERIFY(PixelAt(image, 0, 12) != fill);
            QVERIFY(PixelAt(image, 10, 24) != fill);
        }
    }

    void editHasSingleLine() {
        QLineEdit edit;
        edit.resize(120, 20);
        edit.show();
        QVERIFY(QTest::qWaitForWindowExposed(&edit));
        // The positions below count pixels of the grabbed image, which match widget coordinates
        // only at a device pixel ratio of 1.
        const QImage image = edit.grab().toImage();
        const QRgb base = edit.palette().color(QPalette::Base).rgba();
        QVERIFY(PixelAt(image, 0, 10) != base);
        QCOMPARE(PixelAt(image, 1, 10), base);
        QCOMPARE(PixelAt(image, 118, 10), base);
        QCOMPARE(PixelAt(image, 60, 1), base);
        QCOMPARE(PixelAt(image, 60, 18), base);
    }

    void comboHasSingleLine() {
        for (bool editable : {false, true}) {
            QComboBox combo;
            combo.setEditable(editable);
            combo.addItems({QStringLiteral("a"), QStringLiteral("b")});
            combo.resize(150, 22);
            combo.show();
            QVERIFY(QTest::qWaitForWindowExposed(&combo));
            const QImage image = combo.grab().toImage();
            // The reference pixel lies two rows below the top edge. In a box 22 pixels high, row
            // 21 is the bottom frame and row 20 the last one inside.
            const QRgb inside = PixelAt(image, 60, 2);
            QVERIFY(PixelAt(image, 60, 0) != inside);
            QCOMPARE(PixelAt(image, 1, 11), inside);
            QCOMPARE(PixelAt(image, 60, 20), inside);
        }
    }

    void checkBoxSquare_data() {
        QTest::addColumn<bool>("captionLeft");
        QTest::newRow("caption right") << false;
        QTest::newRow("caption left") << true;
    }

    // A caption on the left puts the flat square at the right end.
    void checkBoxSquare() {
        QFETCH(bool, captionLeft);
        QCheckBox box(QStringLiteral("Удалять файлы"));
        box.setLayoutDirection(captionLeft ? Qt::RightToLeft : Qt::LeftToRight);
        box.resize(160, 20);
        box.setChecked(true);
        QStyleOptionButton option;
        // initFrom copies the rectangle and layout direction of the widget into the option, and
        // the style places the square by them.
        option.initFrom(&box);
        const QRect square =
            QApplication::style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, &box);
        if (captionLeft) {
            // QRect::right() is the last column inside, 159 at most in a box 160 wide, so 158
            // still passes: one pixel of slack, as on the left.
            QVERIFY(square.right() >= box.width() - 2);
        } else {
            QVERIFY(square.left() <= 1);
        }

        // From here on the option describes the bare square, 13 by 13 at the origin, instead of
        // the whole check box.
        option.rect = QRect(0, 0, 13, 13);
        option.state = QStyle::State_Enabled | QStyle::State_On;
        const QImage image = Render(option.rect.size(), [&](QPainter* painter) {
            QApplication::style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &option, painter);
        });
        const QRgb frame = FlatStyle::FrameColour(&option, false).rgba();
        QCOMPARE(PixelAt(image, 0, 6), frame);
        QCOMPARE(PixelAt(image, 6, 0), frame);
        QCOMPARE(PixelAt(image, 1, 1), option.palette.color(QPalette::Base).rgba());
    }
};

VARNOLT_GUI_TEST(FlatStyleTest)
#include "test_flat_style.moc"
