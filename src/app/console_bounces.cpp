#include "app/console_bounces.h"

#include <iostream>
#include <ostream>
#include <string>
#include <vector>

#include "mailing/bounce_reader.h"
#include "mailing/mail_sources.h"
#include "mailing/suppression_list.h"

namespace varnolt {

namespace {

constexpr std::string_view kUsage =
    "Varnolt --bounces ПУТЬ... (файлы писем .eml, папки Maildir или с письмами, файлы mbox)";

}  // namespace

TextArray ConsoleBouncesHelpLines() {
    return {
        "",
        "--bounces [путь]... - читает отказы (сообщения о недоставке) из файлов писем, папок "
        "Maildir и файлов mbox и выводит по строке на адрес: адрес, permanent или temporary, "
        "код состояния, причина (через табуляцию).",
        "    Код выхода: 0 - все прочитано, 1 - что-то не удалось прочитать, 2 - не указано, "
        "откуда читать.",
    };
}

int RunConsoleBounces(const TextArray& arguments, std::ostream& out, std::ostream& err) {
    if (arguments.size() < 2) {
        err << "Не указано, откуда читать отказы.\n" << kUsage << '\n';
        return kConsoleBouncesBadUsage;
    }
    // One line per address: a later report that the address failed for good outweighs an
    // earlier one that it was only delayed.
    std::vector<BouncedRecipient> bounced;
    int messages = 0;
    int reports = 0;
    bool unreadable = false;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const MailSourceResult result =
            ReadMailSource(arguments[i], [&](std::string_view message, const std::string&) {
                const BounceReport report = ReadBounce(message);
                if (report.IsBounce()) ++reports;
                for (const BouncedRecipient& recipient : report.recipients) {
                    bool known = false;
                    for (BouncedRecipient& seen : bounced) {
                        if (!SameMailbox(seen.address, recipient.address)) continue;
                        known = true;
                        if (seen.kind == BounceKind::Temporary &&
                            recipient.kind == BounceKind::Permanent)
                            seen = recipient;
                        break;
                    }
                    if (!known) bounced.push_back(recipient);
                }
            });
        messages += result.messages;
        for (const std::string& error : result.errors) err << error << '\n';
        unreadable = unreadable || !result.Ok();
    }
    for (const BouncedRecipient& r : bounced) {
        out << r.address << '\t' << BounceKindName(r.kind) << '\t' << r.status << '\t' << r.reason
            << '\n';
    }
    out.flush();
    err << "Прочитано писем: " << messages << ", отказов среди них: " << reports
        << ", адресов: " << bounced.size() << ".\n";
    return unreadable ? kConsoleBouncesUnreadable : kConsoleBouncesRead;
}

std::optional<int> RunConsoleBouncesCommand(int argc, const char* const* argv) {
    if (argc < 2 || argv[1] == nullptr || argv[1] != kConsoleBouncesKeyword) return std::nullopt;
    TextArray arguments;
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i] != nullptr ? argv[i] : "");
    return RunConsoleBounces(arguments, std::cout, std::cerr);
}

}  // namespace varnolt
