/*
 * Collects bounce reports from the sources named on the command line and prints one tab-separated
 * line per address, with errors and totals on the error stream. RunConsoleBouncesCommand
 * recognises the keyword and passes the arguments on to RunConsoleBounces, which feeds the
 * messages of every source into one shared BounceFindings. Addresses are therefore printed only
 * after the last source has been read. A source that fails does not stop the others; it only
 * changes the exit code.
 */
#include "app/console_bounces.h"

#include <iostream>
#include <ostream>
#include <string>
#include <vector>

#include "mailing/bounce_check.h"
#include "mailing/bounce_reader.h"
#include "mailing/mail_sources.h"
#include "mailing/suppression_list.h"
#include "program/send_settings.h"
#include "program/settings.h"

namespace varnolt {

namespace {

constexpr std::string_view kBouncesUsage =
    "Varnolt --bounces ПУТЬ... (файлы писем .eml, папки Maildir или с письмами, файлы mbox)\n"
    "Varnolt --bounces imap (папка входящей почты из настроек)";

}  // namespace

TextArray ConsoleBouncesHelpLines() {
    return {
        "",
        "--bounces [путь]... - читает отказы (сообщения о недоставке) из файлов писем, папок "
        "Maildir и файлов mbox и выводит по строке на адрес: адрес, permanent или temporary, "
        "код состояния, причина (через табуляцию); --bounces imap - то же для всех писем папки "
        "входящей почты из настроек (IMAP через TLS), письма только читаются.",
        "    Код выхода: 0 - все прочитано, 1 - что-то не удалось прочитать, 2 - не указано, "
        "откуда читать.",
    };
}

// The account is taken from Settings(), so LoadSettings has to run first; the window state it
// fills is dropped here.
ImapAccount StoredImapAccount() {
    WindowSettingsState state;
    LoadSettings(state);
    return ImapAccountOf(Settings());
}

// The first argument is the keyword itself and sources start at index 1. The account comes through
// a function so that it is fetched only when "imap" is among the sources.
int RunConsoleBounces(const TextArray& arguments, std::ostream& out, std::ostream& err,
                      const std::function<ImapAccount()>& imapAccount) {
    if (arguments.size() < 2) {
        err << "Не указано, откуда читать отказы.\n" << kBouncesUsage << '\n';
        return kConsoleBouncesBadUsage;
    }
    // One line per address: a later report that the address failed for good outweighs an
    // earlier one that it was only delayed.
    BounceFindings findings;
    bool unreadable = false;
    const auto take = [&](std::string_view message, const std::string&) {
        findings.Take(message, false);
    };
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        // Only the exact word selects the mail server; a folder of that name can still be given as
        // ./imap.
        if (arguments[i] == "imap") {
            const ImapAccount account = imapAccount();
            if (account.host.empty()) {
                err << "В настройках не указан сервер входящей почты (IMAP).\n";
                unreadable = true;
                continue;
            }
            const ImapReadResult result = ReadImapFolder(account, {}, take);
            if (!result.Ok()) err << result.error << '\n';
            unreadable = unreadable || !result.Ok();
            continue;
        }
        const MailSourceResult result = ReadMailSource(arguments[i], take);
        for (const std::string& error : result.errors) err << error << '\n';
        // Once set, the flag stays set, whatever later sources return. Messages taken before an
        // error remain in the findings and are still printed.
        unreadable = unreadable || !result.Ok();
    }
    const std::vector<BouncedRecipient>& bounced = findings.bounced;
    for (const BouncedRecipient& r : bounced) {
        out << r.address << '\t' << BounceKindName(r.kind) << '\t' << r.status << '\t' << r.reason
            << '\n';
    }
    // Flushed before the totals go to the other stream, so on a shared terminal the addresses come
    // first.
    out.flush();
    err << "Прочитано писем: " << findings.messages << ", отказов среди них: " << findings.reports
        << ", адресов: " << bounced.size() << ".\n";
    return unreadable ? kConsoleBouncesUnreadable : kConsoleBouncesRead;
}

// An empty result means the command line is not for this command; otherwise the value is the exit
// code.
std::optional<int> RunConsoleBouncesCommand(int argc, const char* const* argv) {
    if (argc < 2 || argv[1] == nullptr || argv[1] != kConsoleBouncesKeyword) return std::nullopt;
    TextArray arguments;
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i] != nullptr ? argv[i] : "");
    return RunConsoleBounces(arguments, std::cout, std::cerr, StoredImapAccount);
}

}  // namespace varnolt
