// The program's flat look: a proxy over Fusion that draws buttons, edits, memos, combo
// boxes and check boxes with one thin frame line instead of a raised or sunken bevel,
// in every state (normal, focused, pressed, disabled).
#pragma once

#include <QProxyStyle>

namespace varnolt {

class FlatStyle : public QProxyStyle {
    Q_OBJECT
public:
    FlatStyle();

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                            QPainter* painter, const QWidget* widget = nullptr) const override;
    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;

    // Colour of the single frame line for a control in the given state.
    static QColor FrameColour(const QStyleOption* option, bool showFocus);
};

// Makes the flat look the application's style (once; later calls do nothing).
void InstallFlatStyle();

}  // namespace varnolt
