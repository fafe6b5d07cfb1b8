// Substitution templates: placeholders in braces ({DATER}, {COUNTER}, {CON|prompt},
// {FAT|*.txt|title}, {file}) replaced by a computed value, an answer of the operator or
// the lines of a file. Failures go to the error latch; the caller decides what to show.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "support/operator.h"
#include "support/text.h"

namespace varnolt {

// The environment variable that names the folder of relative template files and of the
// counter file.
inline constexpr std::string_view kTemplateFolderVariable = "Kelder";
inline constexpr std::string_view kCounterFileName = "counter";
inline constexpr std::string_view kCounterInitialLine =
    "0;Счетчик номеров (последний считанный номер)";

// Files are read only this far: a template value or a list of arguments is small, and a
// larger file is refused rather than read into memory.
inline constexpr std::size_t kTemplateFileLimit = 1 << 20;
// Values may hold placeholders themselves; these bounds end a file that names itself.
inline constexpr int kMaxSubstitutions = 1000;
inline constexpr std::size_t kMaxExpandedText = 1 << 20;

// Replaces every placeholder outside double quotes, left to right, starting over from
// the front after each one (so a value may bring placeholders of its own). Clears the
// latch first; on a failure the latch holds its text and the result is the text as far
// as it was expanded, with the failing placeholder still in it. maxLines bounds the lines
// a file placeholder reads (0: all).
std::string ExpandTemplates(Operator& op, std::string_view text, int maxLines);

// The value of one placeholder (the text between the braces); empty with the latch set on
// failure. variable names the folder variable for relative files; stripSemicolonComments
// cuts file lines at ";" as well as at "//".
std::string ResolvePlaceholder(Operator& op, std::string_view placeholder, int maxLines,
                               std::string_view variable, bool stripSemicolonComments);

// The path to use for a template file. A path with a drive prefix ("X:...") is used as
// written, except that "T:" (either case) is removed: "T:data.txt" is data.txt in the
// current folder whatever the variable says. An absolute path is used as written. Any
// other path is joined to the variable's folder (nothing when it is unset or empty).
std::string ExpandPathWithEnv(std::string_view path, std::string_view variable);

// The next number of the counter file in the variable's folder, under an exclusive lock so
// that processes drawing at the same time never get the same number. Empty with the latch
// set when the file cannot be read or written.
std::string NextCounterValue(std::string_view variable);

// The first maxLines lines (0: all) of a text file, decoded by content (byte-order mark,
// else UTF-8, else the 866 or 1251 code page), at most kTemplateFileLimit bytes read.
// Nothing for a file that is missing, not a regular file, unreadable, larger than the
// limit before the lines are complete, binary (control characters) or invalid in the
// encoding its byte-order mark names.
std::optional<TextArray> ReadLimitedTextLines(const std::string& path, int maxLines);

// 8-bit text without a byte-order mark: 866 when its letters lie mostly in the 866 letter
// range 0x80..0xAF, else 1251; returned as UTF-8.
std::string DecodeEightBitText(std::string_view bytes);

}  // namespace varnolt
