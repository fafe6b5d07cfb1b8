// The pictures of the main toolbar, painted rather than loaded so they stay sharp at the
// toolbar's size, and the buttons that carry them.
#pragma once

#include <QPixmap>
#include <QString>

class QToolButton;
class QWidget;

namespace varnolt {

inline constexpr int kToolbarButtonSize = 60;
inline constexpr int kToolbarPictureSize = 52;

enum class ToolbarPicture { LoadList, LoadText, Attach, Send };

QPixmap PaintToolbarPicture(ToolbarPicture kind);
// Stop is grey while nothing runs and red while a command can be stopped.
QPixmap StopPicture(bool colour);

// A flat toolbar button showing `picture`, with `hint` as its tooltip.
QToolButton* MakePictureButton(QWidget* parent, const char* name, const QString& hint,
                               const QPixmap& picture);
// An empty gap of `width` pixels between toolbar buttons.
QWidget* ToolbarGap(QWidget* parent, int width);

}  // namespace varnolt
