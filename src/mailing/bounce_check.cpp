/*
 * Sorts incoming messages into delivery reports, unsubscribe requests and the rest, then carries
 * the outcome into the recipient table and the suppression list. Take is called once per message
 * and merges what it finds into the lists of BounceFindings; ApplyBounceFindings runs after the
 * last of them, since it works from the merged lists. The reading positions of mailboxes live
 * apart in ImapCheckpoints, a map in memory that reaches the disk through Save. Load has to come
 * before Set and Save, or the positions already in the file are lost.
 */
#include "mailing/bounce_check.h"

#include <filesystem>
#include <unordered_map>

#include "mailing/mail_message.h"
#include "mailing/recipient_table.h"
#include "mailing/suppression_list.h"
#include "platform/user_paths.h"
#include "support/file_utils.h"
#include "support/text.h"

namespace varnolt {

namespace {

using mail::DecodeHeaderText;
using mail::Headers;
using mail::SplitHeaderAndBody;

// Automatic messages never unsubscribe anyone (RFC 3834).
bool IsAutomatic(const Headers& headers) {
    const std::string submitted = AsciiLowerText(TrimText(headers.Get("Auto-Submitted")));
    if (!submitted.empty() && submitted != "no") return true;
    const std::string precedence = AsciiLowerText(TrimText(headers.Get("Precedence")));
    return precedence == "bulk" || precedence == "junk" || precedence == "list" ||
           headers.Has("X-Autoreply") || headers.Has("X-Autorespond");
}

// The address of a From value: inside angle brackets when there are any.
std::string AddressOf(std::string_view from) {
    const std::size_t open = from.rfind('<');
    if (open != std::string_view::npos) {
        const std::size_t close = from.find('>', open);
        if (close != std::string_view::npos) from = from.substr(open + 1, close - open - 1);
    }
    std::string address = TrimText(from);
    // A list of bare addresses fails on its comma, and text without an '@' between two non-empty
    // sides fails too; the empty answer makes Take drop the request.
    const std::size_t at = address.rfind('@');
    if (at == std::string::npos || at == 0 || at + 1 == address.size() ||
        address.find_first_of(" \t,;\"") != std::string::npos)
        return {};
    return address;
}

}  // namespace

void BounceFindings::Take(std::string_view message, bool takeUnsubscribes) {
    ++messages;
    const BounceReport report = ReadBounce(message);
    if (report.IsBounce()) {
        ++reports;
        for (const BouncedRecipient& recipient : report.recipients) {
            bool known = false;
            for (BouncedRecipient& seen : bounced) {
                if (!SameMailbox(seen.address, recipient.address)) continue;
                known = true;
                // The whole entry is replaced, so status and reason stay those of the permanent
                // failure; a delay read later leaves it as it is.
                if (seen.kind == BounceKind::Temporary && recipient.kind == BounceKind::Permanent)
                    seen = recipient;
                break;
            }
            if (!known) bounced.push_back(recipient);
        }
        return;
    }
    if (!takeUnsubscribes) return;
    std::string sender = UnsubscribeRequestSender(message);
    if (sender.empty()) return;
    for (const std::string& seen : unsubscribed) {
        if (SameMailbox(seen, sender)) return;
    }
    unsubscribed.push_back(std::move(sender));
}

std::string BouncedComment(const BouncedRecipient& recipient) {
    std::string comment = recipient.kind == BounceKind::Permanent ? "Error: permanent: bounced:"
                                                                  : "Error: temporary: delayed:";
    if (!recipient.status.empty()) comment += " " + recipient.status;
    if (!recipient.reason.empty()) comment += " " + recipient.reason;
    return comment;
}

std::string UnsubscribeRequestSender(std::string_view message) {
    const auto [head, body] = SplitHeaderAndBody(message);
    const Headers headers = Headers::Parse(head);
    if (IsAutomatic(headers)) return {};
    std::string subject = AsciiLowerText(TrimText(DecodeHeaderText(headers.Get("Subject"))));
    // Each pass cuts through the first colon, so stacked prefixes fall one by one: "Re: Fwd:
    // Unsubscribe" becomes "fwd: unsubscribe", then "unsubscribe". What is left has to match
    // exactly.
    while (subject.starts_with("re:") || subject.starts_with("fwd:") ||
           subject.starts_with("fw:")) {
        subject = AsciiLowerText(TrimText(subject.substr(subject.find(':') + 1)));
    }
    if (subject != "unsubscribe") return {};
    const std::string_view from =
        headers.Has("Reply-To") ? headers.Get("Reply-To") : headers.Get("From");
    return AddressOf(DecodeHeaderText(from));
}

BounceEffect ApplyBounceFindings(const BounceFindings& findings, RecipientTable& table,
                                 SuppressionList* list) {
    BounceEffect effect;
    if (!findings.bounced.empty()) {
        // The map points into findings.bounced, which stays unchanged here. One lookup per row
        // then serves a table in which the same mailbox may stand on several rows.
        std::unordered_map<std::string, const BouncedRecipient*> byMailbox;
        for (const BouncedRecipient& recipient : findings.bounced)
            byMailbox.emplace(MailboxKey(recipient.address), &recipient);
        RecordStore& data = table.Data();
        const auto& lines = data.Lines();
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const auto found = byMailbox.find(
                MailboxKey(ExtractTokenView(lines[i], RecipientTable::ColMail, "\t")));
            if (found == byMailbox.end()) continue;
            const std::string comment = BouncedComment(*found->second);
            // A row that already bears this very comment is neither written nor counted, so
            // reading the same report twice marks nothing new.
            if (ExtractTokenView(lines[i], RecipientTable::ColText, "\t") == comment) continue;
            data.SetCellByBookmark(static_cast<int>(i) + 1, RecipientTable::ColText, comment);
            ++effect.marked;
        }
    }
    if (list == nullptr) return effect;
    for (const BouncedRecipient& recipient : findings.bounced) {
        if (recipient.kind != BounceKind::Permanent) continue;
        // With 5.1.1 and "User unknown" the reason reads "bounced 5.1.1: User unknown"; with
        // neither, the trim leaves plain "bounced".
        const std::string reason =
            TrimText("bounced " + recipient.status + (recipient.reason.empty() ? "" : ": ") +
                     recipient.reason);
        effect.suppressed += list->Add(recipient.address, reason);
    }
    for (const std::string& address : findings.unsubscribed)
        effect.unsubscribed += list->Add(address, "unsubscribed");
    return effect;
}

std::string BounceCheckSummary(const BounceFindings& findings, const BounceEffect& effect) {
    return "Прочитано писем: " + std::to_string(findings.messages) +
           ", отказов среди них: " + std::to_string(findings.reports) +
           ".\r\nОтмечено строк списка: " + std::to_string(effect.marked) +
           ".\r\nДобавлено в список \"Не отправлять этим адресам\": " +
           std::to_string(effect.suppressed + effect.unsubscribed) +
           (effect.unsubscribed > 0 ? " (отписались: " + std::to_string(effect.unsubscribed) + ")"
                                    : std::string()) +
           ".";
}

// Without a configuration folder the path is empty: Load then succeeds with no positions, while
// Save fails and sets the error.
std::string ImapCheckpoints::DefaultPath() {
    const std::string folder = ConfigFolder();
    return folder.empty() ? std::string() : folder + "/imap-checked.txt";
}

ImapCheckpoints::ImapCheckpoints(std::string path) : path_(std::move(path)) {}

ImapCheckpoint ImapCheckpoints::Get(const std::string& mailboxKey) const {
    const auto found = checkpoints_.find(mailboxKey);
    return found == checkpoints_.end() ? ImapCheckpoint{} : found->second;
}

void ImapCheckpoints::Set(const std::string& mailboxKey, const ImapCheckpoint& checkpoint) {
    checkpoints_[mailboxKey] = checkpoint;
}

// Memory is emptied first, so a failed read leaves no positions; a Save after that would replace
// the file without the ones it held.
bool ImapCheckpoints::Load() {
    error_.clear();
    checkpoints_.clear();
    std::error_code ec;
    if (path_.empty() || !std::filesystem::exists(path_, ec)) return true;
    std::string text;
    if (!ReadFileText(path_, text)) {
        error_ = "Файл '" + path_ + "' не удалось прочитать!";
        return false;
    }
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        const std::string_view line = std::string_view(text).substr(pos, end - pos);
        pos = end + 1;
        // The split is at the last tab, so a key may hold tabs itself; lines without one are
        // passed over.
        const std::size_t tab = line.rfind('\t');
        if (tab == std::string_view::npos) continue;
        const ImapCheckpoint checkpoint = ImapCheckpoint::FromText(line.substr(tab + 1));
        if (checkpoint.uidValidity != 0)
            checkpoints_[std::string(line.substr(0, tab))] = checkpoint;
    }
    return true;
}

bool ImapCheckpoints::Save() {
    error_.clear();
    std::string text;
    for (const auto& [key, checkpoint] : checkpoints_)
        text += key + "\t" + checkpoint.ToText() + "\n";
    const std::size_t slash = path_.find_last_of('/');
    // The order of the tests matters: the folder has to exist before the file is written, and for
    // a file directly under "/" there is none to make. Mode 0600 keeps the file to its owner.
    if (path_.empty() ||
        (slash != std::string::npos && slash > 0 && !MakeFolders(path_.substr(0, slash))) ||
        !ReplaceFileContents(path_, text, 0600)) {
        error_ = "Файл '" + path_ + "' не удалось записать!";
        return false;
    }
    return true;
}

}  // namespace varnolt
