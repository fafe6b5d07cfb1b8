// Reading delivery reports without a window, for scripts:
//   Varnolt --bounces PATH...
//   Varnolt --bounces imap
// Each PATH is a message file (.eml), a Maildir or other folder of message files, or an
// mbox file; "imap" is the whole folder of the mailbox in the settings, over IMAP. One line is
// printed for every recipient that bounced,
//   address TAB permanent|temporary TAB status TAB reason
// and nothing else goes to standard output; how many messages were read and the errors go
// to standard error. Only reads: the suppression list and the lists are left alone.
// Qt-free: main runs it before any application object exists.
#pragma once

#include <functional>
#include <iosfwd>
#include <optional>
#include <string_view>

#include "mailing/imap_mailbox.h"
#include "support/text.h"

namespace varnolt {

inline constexpr std::string_view kConsoleBouncesKeyword = "--bounces";

enum ConsoleBouncesExit : int {
    kConsoleBouncesRead = 0,        // every source was read (bounces found or not)
    kConsoleBouncesUnreadable = 1,  // a source could not be read; the others were
    kConsoleBouncesBadUsage = 2,    // no source named
};

// The lines --help prints about --bounces.
TextArray ConsoleBouncesHelpLines();

// arguments start with "--bounces"; `imapAccount` gives the mailbox for "imap". Answers a
// ConsoleBouncesExit code.
int RunConsoleBounces(const TextArray& arguments, std::ostream& out, std::ostream& err,
                      const std::function<ImapAccount()>& imapAccount);

// The mailbox of the stored settings.
ImapAccount StoredImapAccount();

// For main: the exit code when the first argument is --bounces, nothing otherwise.
std::optional<int> RunConsoleBouncesCommand(int argc, const char* const* argv);

}  // namespace varnolt
