// Edit masks of value cells, in the notation of the toolkit's line editors, so the grid can
// hand a condition's mask to its editor unchanged:
//   A a N n X x 9 0 D d # H h B b   one character each (upper case: required)
//   > <                             upper or lower case for the characters that follow
//   !                               no case change from here on
//   \                               the next character is a literal
//   ;c at the end                   c is the blank character (a space when absent)
// Every other character is a literal. A leading "!" is the other toolkit's reverse-direction
// mark and is dropped.
#pragma once

#include <string>
#include <string_view>

namespace varnolt {

// Lays text out by the mask: each placeholder takes the next character of text, each
// literal is written (and skipped in text when text has it there, so texts that already
// hold the literals come out the same). Text beyond the mask is dropped. When text runs
// out, pad fills the rest of the mask with spaces and literals; otherwise the layout ends.
std::string LayOutByMask(std::string_view mask, std::string_view text, bool pad);

// The mask's blank character (UTF-8), a space by default.
std::string MaskBlank(std::string_view mask);

}  // namespace varnolt
