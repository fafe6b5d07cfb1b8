/*
 * Compares a stored short cut with a Qt key event. MatchesShortCut splits the 16-bit value into
 * key code and modifier bits, translates the code through QtKeyOfVirtualKey and compares the
 * modifiers with what ShortCutModifiers leaves of the event's.
 */
#include "gui/short_cut_keys.h"

#include "filter/condition_list.h"

namespace varnolt {

int QtKeyOfVirtualKey(int virtualKey) {
    const int vk = virtualKey;
    // Both sides number these three ranges consecutively, so an offset is enough: 0x43 gives
    // Qt::Key_A + 2, which is Qt::Key_C.
    if (vk >= 0x30 && vk <= 0x39) return Qt::Key_0 + (vk - 0x30);
    if (vk >= 0x41 && vk <= 0x5A) return Qt::Key_A + (vk - 0x41);
    if (vk >= 0x70 && vk <= 0x87) return Qt::Key_F1 + (vk - 0x70);
    switch (vk) {
        case 0x0D:
            return Qt::Key_Return;
        case 0x20:
            return Qt::Key_Space;
        case 0x21:
            return Qt::Key_PageUp;
        case 0x22:
            return Qt::Key_PageDown;
        case 0x23:
            return Qt::Key_End;
        case 0x24:
            return Qt::Key_Home;
        case 0x25:
            return Qt::Key_Left;
        case 0x26:
            return Qt::Key_Up;
        case 0x27:
            return Qt::Key_Right;
        case 0x28:
            return Qt::Key_Down;
        case 0x2D:
            return Qt::Key_Insert;
        case 0x2E:
            return Qt::Key_Delete;
        default:
            return 0;
    }
}

Qt::KeyboardModifiers ShortCutModifiers(const QKeyEvent& event) {
    return event.modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
}

bool MatchesShortCut(const QKeyEvent& event, std::uint16_t shortCut) {
    const int key = QtKeyOfVirtualKey(shortCut & 0xFF);
    // An untranslatable code must not match, not even an event whose own key() is 0.
    if (key == 0 || event.key() != key) return false;
    Qt::KeyboardModifiers wanted;
    if (shortCut & kShortCutShift) wanted |= Qt::ShiftModifier;
    if (shortCut & kShortCutCtrl) wanted |= Qt::ControlModifier;
    if (shortCut & kShortCutAlt) wanted |= Qt::AltModifier;
    // Equality, not a subset test: a stored Ctrl+F5 does not answer to Ctrl+Shift+F5.
    return ShortCutModifiers(event) == wanted;
}

}  // namespace varnolt
