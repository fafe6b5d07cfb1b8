/*
 * Prepares the process-wide values and work files at start and clears the work files away at exit.
 * The functions share state through Program(), Settings() and the error latch. In
 * SetStartupDefaults the sender's path has to be settled before PrepareWorkFiles runs, because an
 * absolute path there keeps the embedded sender from being written. CleanUpAtExit is the
 * counterpart: it spares files that unfinished runs still need and releases the address pattern
 * compiled at start.
 */
#include "program/lifecycle.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "mailing/address_check.h"
#include "mailing/send_journal.h"
#include "mailing/sending_run.h"
#include "platform/host_info.h"
#include "platform/user_paths.h"
#include "program/settings.h"
#include "support/error_latch.h"
#include "support/program.h"
#include "version.h"

namespace varnolt {

namespace fs = std::filesystem;

void InitProgramValues(std::string_view argv0) {
    ProgramValues& program = Program();
    program.ProgramVersion = std::string(kProgramVersion);
    program.ExitCode = 255;
    Formats().shortDateFormat = "DD.MM.YYYY";
    Formats().dateSeparator = '.';
    if (program.BrandName.empty()) program.BrandName = std::string(kBrandName);
    SetProgramPath(argv0);
    // Needs ProgramName, which SetProgramPath has just derived, so this line can't move above it.
    program.HelpFileName = program.ProgramName + ".help.htm";
}

const std::vector<EmbeddedFile>& EmbeddedWorkFiles() {
    static const std::vector<EmbeddedFile> files = {
        {"sender", "MAILSEND", kMailerFile},
        {"page", "HTM", kTemplatePageFile},
        {"help", "HELP", kHelpPageFile},
    };
    return files;
}

std::string InstalledSenderPath(std::string_view executableFolder) {
    if (executableFolder.empty()) return {};
    // The ".." is folded as text, without following links: "/usr/bin" becomes
    // "/usr/lib/varnolt/mailsend".
    const fs::path sender =
        (fs::path(executableFolder) / ".." / "lib" / "varnolt" / kMailerFile).lexically_normal();
    std::error_code ec;
    // A file this user can't execute counts as not installed, and the caller falls back to the
    // embedded copy.
    if (!fs::is_regular_file(sender, ec) || access(sender.c_str(), X_OK) != 0) return {};
    return sender.string();
}

// The answer is true on failure, so callers must not read it as success. It is false both after a
// write and when an existing file was left alone.
bool WriteEmbeddedFile(const EmbeddedFileReader& reader, std::string_view name,
                       std::string_view type, const std::string& fileName, bool overwrite) {
    SetError("");
    std::error_code ec;
    if (!overwrite && fs::exists(fileName, ec)) return false;
    // An empty reader is treated like a file the program doesn't carry; calling an empty
    // std::function would throw.
    const std::optional<std::string> bytes = reader ? reader(name, type) : std::nullopt;
    if (!bytes) return SetError(kWriteResourceError);
    std::ofstream out(fileName, std::ios::binary | std::ios::trunc);
    if (!out) return SetError(kWriteResourceError);
    out.write(bytes->data(), static_cast<std::streamsize>(bytes->size()));
    // Closing flushes the buffered bytes, so a full disk may show itself only here. That is why
    // the stream is tested again afterwards.
    out.close();
    if (!out) return SetError(kWriteResourceError);
    // The sender is run from here, so its copy must be executable.
    if (type == "MAILSEND") {
        fs::permissions(fileName,
                        fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec,
                        ec);
        if (ec) return SetError(kWriteResourceError);
    }
    return false;
}

void PrepareWorkFiles(Operator& op, const EmbeddedFileReader& reader) {
    op.ShowWaitWindow({"Подготовка данных...", "", "Подождите..."}, "");
    SetError("");
    // A failed file keeps its text in the latch while the next ones are still written.
    std::string failure;
    const bool ownSender = fs::path(Program().MailerFileName).is_absolute();
    for (const EmbeddedFile& file : EmbeddedWorkFiles()) {
        // With an installed sender the working folder gets no copy of its own, while the page and
        // the help file are still written.
        if (file.type == "MAILSEND" && ownSender) continue;
        if (WriteEmbeddedFile(reader, file.name, file.type, std::string(file.fileName), true))
            failure = ErrorLatch().ErrorText;
    }
    // WriteEmbeddedFile clears the latch on each call, so a later success would wipe out an
    // earlier failure. The remembered text is put back here; after several failures it is the last
    // one.
    if (!failure.empty()) SetError(failure);
    op.HideWaitWindow();
}

// Both branches set the same five fields, so nothing of an earlier sender, password or server
// survives when the rule doesn't apply.
void ApplyOrganisationRule(const OrganisationDefaults& defaults, std::string_view address) {
    SettingsValues& settings = Settings();
    if (OrganisationDefaultsApply(defaults, address)) {
        settings.Subject = defaults.Subject;
        settings.SenderAddress = defaults.Sender;
        settings.Password = defaults.Password;
        settings.SmtpServer = defaults.Server;
        settings.SmtpPort = defaults.Port;
    } else {
        settings.Subject = std::string(kOutsideSubject);
        settings.SenderAddress.clear();
        settings.Password.clear();
        settings.SmtpServer.clear();
        settings.SmtpPort.clear();
    }
}

void SetStartupDefaults(Operator& op, const EmbeddedFileReader& reader) {
    Settings().ClearFiles = true;
    // Installed, the packaged sender runs from where it is, whatever the working folder.
    const std::string installed = InstalledSenderPath(OwnExecutableFolder());
    // The bare name is relative to the working folder, where PrepareWorkFiles then writes the
    // embedded sender.
    Program().MailerFileName = installed.empty() ? std::string(kMailerFile) : installed;
    Program().MessagePageFile = "Text.htm";
    ApplyOrganisationRule(LoadOrganisationDefaults(), HostAddress(ComputerName()));
    CompileAddressPattern();
    PrepareWorkFiles(op, reader);
    std::error_code ec;
    // The error code overloads keep a failure here from throwing and stopping the start.
    if (!fs::is_directory("Files", ec)) fs::create_directory("Files", ec);
}

void CleanUpAtExit(const TextArray& attachmentCopies) {
    std::error_code ec;
    // A run that did not end is offered back at the next start with its page and files.
    const std::vector<std::string> needed = FilesOfUnfinishedRuns(kJournalFolder);
    // Names are compared as plain text, so a file is spared just when the journal spells its path
    // the same way as the caller does.
    auto remove = [&needed, &ec](const std::string& file) {
        if (std::find(needed.begin(), needed.end(), file) == needed.end()) fs::remove(file, ec);
    };
    remove(Program().MessagePageFile);
    // The sender's output and log are removed without asking the list of needed files; the
    // attachment copies go through the check.
    if (Settings().ClearFiles) {
        fs::remove(Program().SenderOutputFile(), ec);
        fs::remove(Program().SenderLogFile(), ec);
        for (const std::string& copy : attachmentCopies) remove(copy);
    }
    ReleaseAddressPattern();
}

}  // namespace varnolt
