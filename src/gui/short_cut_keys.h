// Short cuts as a condition stores them (a virtual-key code in the low byte and the
// kShortCut* modifier bits, see filter/condition_list.h), matched against Qt's key events.
#pragma once

#include <QKeyEvent>
#include <cstdint>

namespace varnolt {

// The Qt key of a virtual-key code, for the keys a short cut sensibly uses: digits,
// letters, F1..F24, Enter, Space and the cursor and editing keys; 0 for any other.
int QtKeyOfVirtualKey(int virtualKey);

// The modifiers a short cut tells apart: Shift, Ctrl and Alt.
Qt::KeyboardModifiers ShortCutModifiers(const QKeyEvent& event);

// The event is the stored short cut's key with exactly its modifiers.
bool MatchesShortCut(const QKeyEvent& event, std::uint16_t shortCut);

}  // namespace varnolt
