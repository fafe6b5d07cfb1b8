// Start-up and shut-down of the program: the process-wide values, the start-up defaults
// (organisation rule, address pattern, work files) and the clean-up at exit. The window
// side (wait window, single instance, main window, event loop) is in lifecycle_qt.h.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "program/organisation_defaults.h"
#include "support/operator.h"
#include "support/text.h"

namespace varnolt {

inline constexpr std::string_view kApplicationTitle = "Рассылка почты";
inline constexpr std::string_view kBrandName = "Brenlow";
inline constexpr std::string_view kOutsideSubject = "Information from Kelder";
inline constexpr std::string_view kTemplatePageFile = "Varnolt.htm";
inline constexpr std::string_view kHelpPageFile = "Varnolt.help.htm";
// The embedded SMTP sender, written beside the work files and started once per recipient.
inline constexpr std::string_view kMailerFile = "mailsend";
inline constexpr std::string_view kWriteResourceError = "Ошибка записи ресурса...";

// Version, exit code, date format, BrandName (when still empty), ProgramPath,
// ProgramName and the help file name, in this order. argv0 is the command line's entry 0.
void InitProgramValues(std::string_view argv0);

// The bytes of an embedded file by name and type, or nothing when the program carries
// no such file. The GUI reads them from the Qt resources; tests pass their own.
using EmbeddedFileReader =
    std::function<std::optional<std::string>(std::string_view name, std::string_view type)>;

// One embedded file and the work file it becomes.
struct EmbeddedFile {
    std::string_view name;
    std::string_view type;
    std::string_view fileName;
};

// The embedded files written at every start, in order: the sender (MAILSEND/sender), the
// template page and the help page.
const std::vector<EmbeddedFile>& EmbeddedWorkFiles();

// The sender a package installed beside the program: <prefix>/bin/varnolt runs
// <prefix>/lib/varnolt/mailsend. Empty when there is none (a build run from its tree),
// and the program then writes its own copy into the working folder.
std::string InstalledSenderPath(std::string_view executableFolder);

// Clears the latch; when overwrite is off and the file exists, does nothing (false).
// Otherwise writes the bytes, creating or replacing the file. Any failure sets
// "Ошибка записи ресурса..." and answers true.
bool WriteEmbeddedFile(const EmbeddedFileReader& reader, std::string_view name,
                       std::string_view type, const std::string& fileName, bool overwrite);

// Wait window, latch cleared, every embedded work file written with overwrite on, wait
// window hidden. A failure stays in the latch and is not shown. The sender is not written
// when MailerFileName is a path of its own (the installed one).
void PrepareWorkFiles(Operator& op, const EmbeddedFileReader& reader);

// Subject, sender, password, server and port by the organisation rule: the organisation's
// values when the address contains its network prefix anywhere, else the outside subject
// and nothing else.
void ApplyOrganisationRule(const OrganisationDefaults& defaults, std::string_view address);

// The start-up defaults: ClearFiles on, mailer and message page names (the installed
// sender when there is one), the organisation rule for this computer's address, the
// compiled address pattern, the work files and the folder "Files".
void SetStartupDefaults(Operator& op, const EmbeddedFileReader& reader);

// Removes the work files of a run: the message page always; with ClearFiles on also the
// sender's output and log files and the attachment copies (paths relative to the working
// directory, "Files/" + send name). Failures are ignored. Releases the address pattern.
void CleanUpAtExit(const TextArray& attachmentCopies);

}  // namespace varnolt
