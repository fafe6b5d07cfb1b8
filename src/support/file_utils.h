// Shared file operations. Bytes are read and written as they are; callers decode.
// None of these throws or sets the error latch; failure shows in the result.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/operator.h"
#include "support/text.h"

namespace varnolt {

// Reads up to size bytes, again after an interruption; at *offset, which it advances, when
// given. The count read, or -1 on error.
ssize_t ReadRetrying(int fd, char* buffer, std::size_t size, off_t* offset = nullptr);
// The text after the last "/", "\\" or ":".
std::string_view LastPathComponent(std::string_view path);

// 0 ordinary name, 1 serial (AUX, COM1..4), 2 printer (PRN, LPT1..4), 3 console (CON),
// 4 null device (NUL); judged on the file-name part only, without regard to case. Only
// Windows has such devices: everywhere else every name is an ordinary one (0).
int DeviceNameKind(std::string_view path);

// The file's bytes; false with `text` untouched when the file is missing or unreadable.
bool ReadFileText(const std::string& path, std::string& text);

// Lines split at CR, LF or CR LF, without their breaks; maxLines <= 0 reads all.
// With showProgress a bad name or a missing file is shown in an error box and the
// progress window is driven through `op` (Cancel gives none).
std::optional<TextArray> LoadTextLines(Operator& op, const std::string& path, int maxLines,
                                       bool showProgress);
// The same checks, errors and progress window, with the file's bytes whole: for a large
// list, one block of text instead of a string a line.
std::optional<std::string> LoadTextBytes(Operator& op, const std::string& path, bool showProgress);

// Writes each line followed by CR LF. On Windows "CON" shows the lines in the text
// viewer and "NUL" writes nothing and succeeds. With `ask` an existing file is
// overwritten only after Yes.
bool SaveTextLines(Operator& op, const std::string& path, const TextArray& lines, bool ask,
                   bool showProgress);

bool AppendTextToFile(const std::string& path, std::string_view text, bool lineBreak);
// Deletes the file when present, then writes the text and one CR LF.
bool RewriteTextFile(const std::string& path, std::string_view text);

// Copies into a temporary file beside the target and renames it over the target only
// when the whole source was copied; a read-only target is replaced, and a failed copy
// leaves the old target as it was.
bool CopyFileOver(const std::string& source, const std::string& target);

// Writes the file whole or not at all: the data goes to a temporary file beside it, which
// is synced and renamed over it, so a crash leaves the old file or the new one. mode is
// that of the new file.
bool ReplaceFileContents(const std::string& path, std::string_view data, unsigned mode = 0644);

// Writes all of `data`, again after an interruption. 0, or the errno of the failure (also
// left in errno; EIO when the descriptor takes nothing).
int WriteAll(int fd, std::string_view data);
// Makes the folder's entries (a file made or renamed in it) durable. 0, or the errno of
// the failure; a file system that cannot sync a folder (EINVAL) orders its renames itself.
int SyncFolder(const std::string& folder);
// The folder of a path: "." for a bare name, "/" for an entry at the root.
std::string ParentFolder(const std::string& path);

// The path may hold the wildcards * and ?; the first matching ordinary file counts
// (names starting with "." and anything but regular files are skipped). 0 when none.
// Local last-write time in days since 1899-12-30, whole seconds as the fraction.
double FileDateTime(const std::string& path);
std::int64_t FileSizeOf(const std::string& path);

// "DD.MM.YYYY hh:mm:ss" for the current moment, in the short date format of Formats().
std::string CurrentDateTimeCaption();

}  // namespace varnolt
