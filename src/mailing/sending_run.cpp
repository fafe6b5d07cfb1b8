/*
 * Walks a recipient list row by row, hands each address to an external mail sender process, and
 * writes the sender's log back into the row as its comment. SendToRecipients finishes its checks
 * and questions first, then opens the journal, then paces, fills, checks, sends and records one
 * recipient at a time. The comment text links the parts: the senders return it, OutcomeOf
 * classifies it for the counters, and a later run reads it to see who has the message.
 * SendInSession keeps one sender in session_ across rows, while SendOne starts a process per
 * message. SendTestMessage reuses the same checks, command template and SendOne. A send is noted
 * in the journal before it starts and its outcome after, and the run ends as soon as either note
 * fails.
 */
#include "mailing/sending_run.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <thread>

#include "desktop/process_runner.h"
#include "mailing/personal_fields.h"
#include "mailing/personal_preview.h"
#include "mailing/personal_template.h"
#include "mailing/recipient_commands.h"
#include "mailing/send_journal.h"
#include "mailing/sender_session.h"
#include "mailing/suppression_list.h"
#include "support/error_latch.h"
#include "support/file_utils.h"
#include "support/program.h"
#include "support/text.h"

namespace varnolt {
namespace {

namespace fs = std::filesystem;

// Appended by SendingCheckError only to problems cured in the settings, not to a missing list,
// page or sender.
constexpr std::string_view kSettingsHint =
    "\r\n\r\nВыполните пункт меню \"Разное\" - \"Настройки\".";
// After the sender has ended, its log is given this long to appear.
constexpr auto kLogGrace = std::chrono::seconds(2);
// This ending and the next follow kUnknownOutcome, for sends whose fate cannot be told.
constexpr std::string_view kNoLogEnd = "the sender ended and left no log";
constexpr std::string_view kStoppedEnd = "stopped by the operator during the send";
// AttachmentChangedComment writes these two around the file name and ChangedAttachmentOf looks for
// the same two, so a log worded otherwise would not bring up the question about the changed file.
constexpr std::string_view kChangedStart = "Error: permanent: the attachment ";
constexpr std::string_view kChangedEnd = " changed during the run";

// An Ok row whose comment says the message went, or may have gone, to it.
bool HasTheMessage(std::string_view line) {
    // A status of "0" is also what the run requires before it sends, so a row with any other
    // status is not counted as already served, whatever its comment says.
    return ExtractTokenView(line, RecipientTable::ColStatus, "\t") == "0" &&
           OutcomeHasTheMessage(ExtractTokenView(line, RecipientTable::ColText, "\t"));
}

// A file as a run composed it: a rewrite between two recipients changes one of these.
struct FileStamp {
    std::string path;
    std::uintmax_t size = 0;
    fs::file_time_type modified{};
    bool operator==(const FileStamp&) const = default;
};

// Never throws: both looks report through ec, and a failed look still gives a stamp that can be
// compared.
FileStamp StampFile(const std::string& path) {
    std::error_code ec;
    FileStamp stamp{path, fs::file_size(path, ec), {}};
    // A missing file gets the largest size there is, so one of 1200 bytes that vanishes during the
    // run compares unequal. One that is missing at both looks compares equal.
    if (ec) stamp.size = static_cast<std::uintmax_t>(-1);
    stamp.modified = fs::last_write_time(path, ec);
    return stamp;
}

std::vector<FileStamp> StampFiles(const std::vector<std::string>& paths) {
    std::vector<FileStamp> stamps;
    for (const std::string& path : paths) stamps.push_back(StampFile(path));
    return stamps;
}

// The first file whose size or time differs from the stamp; empty when none.
std::string ChangedFile(const std::vector<FileStamp>& stamps) {
    // Looks at the disk afresh on each call and stops at the first mismatch, so the order of the
    // stamps decides which file is named. Only the file name is returned, since it goes into a
    // row's comment.
    for (const FileStamp& stamp : stamps)
        if (!(StampFile(stamp.path) == stamp)) return fs::path(stamp.path).filename().string();
    return {};
}

// What a run needs to give each recipient a message of their own: the templates, parsed
// once, and where the name and the personal files are among the fields.
class PersonalRun {
public:
    // Field positions are worked out once from the titles and later index the values read from
    // each row, so the titles must stand in the same order as the list's fields.
    PersonalRun(const std::string& subject, bool transliterate, const std::string& page,
                const std::vector<std::string>& titles, std::string listFolder)
        : subject_(PersonalTemplate::ForSubject(subject, titles, transliterate)),
          page_(PersonalTemplate::ForPage(page, titles)),
          titles_(titles),
          nameSlot_(FindFieldTitle(titles, kNameFieldTitle)),
          listFolder_(std::move(listFolder)) {
        // Several fields may name attachments; their positions are kept in ascending order, so the
        // files are attached in field order.
        for (std::size_t i = 0; i < titles.size(); ++i)
            if (IsAttachmentFieldTitle(titles[i])) attachmentSlots_.push_back(i);
    }

    // Nothing differs from one recipient to the next: the plain line goes.
    bool Active() const {
        // An attachment field counts by its title alone, even when the row's cell in it is empty.
        return subject_.Personal() || page_.Personal() || nameSlot_ >= 0 ||
               !attachmentSlots_.empty();
    }
    std::vector<std::string> Unknown() const { return UnknownPlaceholders(subject_, page_); }

    // What the row's recipient gets of their own; false with `refusal` set when a field the
    // templates take is empty.
    bool Fill(std::string_view row, sender::BatchRecipient& recipient, std::string& refusal) {
        // The slots index these values directly, so as many must be read as there are titles.
        ReadPersonalData(row, titles_.size(), data_);
        if (subject_.Personal()) {
            std::string text;
            if (!subject_.Fill(data_, text, refusal)) return false;
            recipient.subject = std::move(text);
        }
        if (page_.Personal()) {
            std::string text;
            // A refusal here may leave the subject already filled in, so a recipient that was
            // refused must not be sent.
            if (!page_.Fill(data_, text, refusal)) return false;
            recipient.page = std::move(text);
        }
        if (nameSlot_ >= 0) recipient.name = data_.values[static_cast<std::size_t>(nameSlot_)];
        for (std::size_t slot : attachmentSlots_) {
            const std::string value(data_.values[slot]);
            // An empty cell means this person has no such file, which is no reason to refuse.
            if (value.empty()) continue;
            // A relative path is taken from the list's folder, not the current one: "files/a.pdf"
            // with the folder "/data/lists" becomes "/data/lists/files/a.pdf", while "/tmp/a.pdf"
            // stays as it is.
            const fs::path path = fs::path(value).is_absolute()
                                      ? fs::path(value)
                                      : fs::path(listFolder_) / fs::path(value);
            recipient.attachments.push_back({path.string(), SendNameOf(path.filename().string())});
        }
        return true;
    }

private:
    PersonalTemplate subject_, page_;
    std::vector<std::string> titles_;
    // Negative when no field holds the name; Fill and Active test for that before using it.
    int nameSlot_ = -1;
    std::vector<std::size_t> attachmentSlots_;
    std::string listFolder_;
    // Scratch space for Fill, overwritten with each row.
    PersonalData data_;
};

}  // namespace

// The order of the tests matters: OutcomeHasTheMessage covers both messages that went and those
// that may have gone, so "Ok:" has to be picked out first for the rest to mean Unknown. Whatever
// matches neither is Failed.
SendOutcome OutcomeOf(std::string_view comment) {
    if (comment.starts_with("Ok:")) return SendOutcome::Accepted;
    if (OutcomeHasTheMessage(comment)) return SendOutcome::Unknown;
    return SendOutcome::Failed;
}

// With the reason "bounced" this gives "Skipped: on the suppression list (bounced)"; without one
// the brackets are left out too.
std::string SuppressedComment(std::string_view reason) {
    std::string comment = "Skipped: on the suppression list";
    if (!reason.empty()) comment += " (" + std::string(reason) + ")";
    return comment;
}

std::string AttachmentChangedComment(std::string_view name) {
    return std::string(kChangedStart) + std::string(name) + std::string(kChangedEnd);
}

// The reverse of AttachmentChangedComment: "Error: permanent: the attachment a.pdf changed during
// the run" gives "a.pdf", and any other comment gives an empty string. Only the first line is
// examined, because a sender's log may go on after it.
std::string ChangedAttachmentOf(std::string_view comment) {
    const std::string_view line = comment.substr(0, comment.find_first_of("\r\n"));
    if (!line.starts_with(kChangedStart) || !line.ends_with(kChangedEnd)) return {};
    return std::string(
        line.substr(kChangedStart.size(), line.size() - kChangedStart.size() - kChangedEnd.size()));
}

// Hashes the subject, the page and then each attachment's sent name and bytes, in that order.
// Folders do not enter the hash, but renaming or reordering attachments changes it. The result is
// empty when the library cannot start or a file cannot be read, so a partial message never gets a
// digest.
std::string MessageDigest(const std::string& subject, const std::string& pagePath,
                          const std::vector<std::string>& attachmentPaths) {
    // sodium_init returns 1 when the library was already set up, so only a negative value is a
    // failure.
    if (sodium_init() < 0) return {};
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES);
    // Each piece with its length, so that no two different messages feed the same bytes.
    auto add = [&state](std::string_view bytes) {
        // The pieces "ab" and "c" are fed as "2:ab1:c", but "a" and "bc" as "1:a2:bc"; without the
        // lengths both would be "abc".
        const std::string length = std::to_string(bytes.size()) + ":";
        crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(length.data()),
                                  length.size());
        crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(bytes.data()),
                                  bytes.size());
    };
    add(subject);
    std::string bytes;
    if (!ReadFileText(pagePath, bytes)) return {};
    add(bytes);
    for (const std::string& path : attachmentPaths) {
        if (!ReadFileText(path, bytes)) return {};
        add(SendNameOf(fs::path(path).filename().string()));
        add(bytes);
    }
    unsigned char hash[crypto_generichash_BYTES];
    crypto_generichash_final(&state, hash, sizeof hash);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    // High half first: the byte 0x3f becomes "3" and then "f".
    for (unsigned char b : hash) {
        text += kHex[b >> 4];
        text += kHex[b & 15];
    }
    return text;
}

// Works on a copy, so one template serves the whole run. A batch template has an index past the
// end, which leaves its arguments untouched.
std::vector<std::string> SendCommandTemplate::ArgumentsFor(const std::string& address) const {
    std::vector<std::string> args = arguments;
    if (addressIndex < args.size()) args[addressIndex] = address;
    return args;
}

// Lays out the full list for a single message with login, then cuts it down by position. The cuts
// rely on the exact order below, so an argument added or moved near the front means recounting the
// indexes.
SendCommandTemplate BuildSendCommandTemplate(const SendSettings& settings,
                                             const AttachmentTable& attachments, bool batch) {
    const ProgramValues& program = Program();
    SendCommandTemplate command;
    // The full path of the same file that SendingCheckError looks for by its bare name in the
    // current folder.
    command.program = (fs::current_path() / program.MailerFileName).string();
    auto& a = command.arguments;
    // The empty second item is the place for the address. SendTestMessage finds the page argument
    // by its whole text, suffix included, so a change to its form has to be made there as well.
    a = {"-to",
         "",
         "-user",
         settings.SenderAddress,
         "-from",
         settings.SenderAddress,
         "-auth",
         "-smtp",
         settings.SmtpServer,
         "-port",
         settings.SmtpPort,
         "-sub",
         settings.Subject,
         "+cc",
         "+bc",
         "-q",
         "-related",
         "-separate",
         ";",
         "-attach",
         program.MessagePageFile + ";text/html;i"};
    command.addressIndex = 1;
    if (!settings.Login) {
        // A relay without login: no user, no password, no AUTH.
        a.erase(a.begin() + 6);
        // Drops -user and its value from positions 2 and 3. This comes after the erase at 6,
        // because done first it would have moved -auth to position 4.
        a.erase(a.begin() + 2, a.begin() + 4);
    }
    // In a batch the addresses arrive on standard input, so -to and its value give way to -batch.
    // This follows the login cuts, whose positions count from the untouched front of the list.
    if (batch) {
        a.erase(a.begin(), a.begin() + 2);
        a.insert(a.begin(), "-batch");
        command.addressIndex = std::string::npos;
    }
    if (!settings.Unsubscribe.empty()) {
        a.push_back("-unsubscribe");
        a.push_back(settings.Unsubscribe);
    }
    for (const std::string& copy : attachments.CopyPaths()) {
        a.push_back("-attach");
        a.push_back(copy);
    }
    // SendOne deletes this same file before a send and reads it afterwards.
    a.push_back("-log");
    a.push_back(program.SenderLogFile());
    if (settings.RequireTls) a.push_back("-starttls");
    // The password goes through the environment and not the arguments, which a process listing can
    // show to other users.
    if (settings.Login) command.environment = {{"SMTP_USER_PASS", settings.Password}};
    return command;
}

// Returns the first problem found, worded for the operator, or an empty string when sending may
// start. Settings come first, then the list and the files. An empty pageFile stands for the
// program's own page.
std::string SendingCheckError(const SendSettings& settings, const RecipientTable& recipients,
                              const std::string& pageFile) {
    std::string error;
    if (settings.Subject.empty())
        error = "Не указана тема сообщения...";
    else if (settings.SenderAddress.empty())
        error = "Не указан адрес исходящей почты...";
    else if (settings.Login && settings.Password.empty())
        error = "Не указан пароль исходящей почты...";
    else if (settings.SmtpServer.empty())
        error = "Не указан Ip-адрес исходящей почты...";
    if (!error.empty()) return error + std::string(kSettingsHint);

    const ProgramValues& program = Program();
    std::error_code ec;
    if (recipients.Data().RecordCount() == 0) return "Не указаны получатели...";
    // With ec given, a look that fails counts as a missing file instead of throwing.
    if (!fs::exists(pageFile.empty() ? program.MessagePageFile : pageFile, ec))
        return "Не указан текст сообщения...";
    if (!fs::exists(program.MailerFileName, ec))
        return "Не найден почтовый модуль...\r\n\r\nПерезапустите программу.";
    return {};
}

SendingRun::SendingRun(RecipientTable& recipients, AttachmentTable& attachments, Operator& op,
                       MailingWindowPort& window, SettingsSource settings)
    : recipients_(recipients),
      attachments_(attachments),
      op_(op),
      window_(window),
      settings_(std::move(settings)) {}

// Defined where SenderSession is a complete type, which destroying session_ needs.
SendingRun::~SendingRun() = default;

// Until the journal has started, each early return leaves the rows as they were. After that the
// loop is left only by break, so that the closing steps run on every path: the session ends, the
// journal is closed, and the window leaves its busy state.
void SendingRun::SendToRecipients() {
    const ExclusiveCommand exclusive(window_);
    if (exclusive.Refused()) return;

    RecordStore& data = recipients_.Data();
    window_.ShowRecipientsTab();
    if (data.RecordCount() > 0) data.SetRecordNumber(1);
    SetError("");

    // Taken once, so settings changed while the run is going do not affect it.
    const SendSettings settings = settings_();
    const std::string error = SendingCheckError(settings, recipients_);
    if (!error.empty()) {
        SetError(error);
        op_.ShowMessageBox(MessageKind::Error, ErrorLatch().ErrorText);
        return;
    }
    // Placeholders are read before anything else is asked: a name no field has stops the
    // run while nothing has been sent.
    std::string pageBytes;
    ReadFileText(Program().MessagePageFile, pageBytes);
    PersonalRun own(settings.Subject, settings.SubjectTranslit, pageBytes,
                    recipients_.FieldTitles(), recipients_.ListFolder());
    if (const std::vector<std::string> unknown = own.Unknown(); !unknown.empty()) {
        op_.ShowMessageBox(MessageKind::Error, UnknownPlaceholdersMessage(unknown));
        return;
    }
    if (attachments_.Data().RecordCount() == 0 &&
        op_.AskQuestion(false, "Отправлять без вложенных файлов?") != AnswerYes)
        return;
    // Rows whose own file is missing are told so and left out; the person learns how many
    // before the run starts.
    std::map<int, std::string> missingFiles;
    // Keyed by bookmark, and emplace keeps the first problem of a row, so the number in the
    // question below counts recipients and not files.
    for (auto& problem :
         FindMissingPersonalAttachments(data, recipients_.FieldTitles(), recipients_.ListFolder()))
        missingFiles.emplace(problem.bookmark, std::move(problem.comment));
    if (!missingFiles.empty() &&
        op_.AskQuestion(
            false, "Не найдены личные вложения адресатов: " + std::to_string(missingFiles.size()) +
                       ".\r\nИм сообщение не будет отправлено. Продолжить рассылку?") != AnswerYes)
        return;
    // Those who bounced for good or asked to be left alone: a list that cannot be read
    // stops the run rather than mail them.
    SuppressionList suppression;
    if (!suppression.Load()) {
        op_.ShowMessageBox(MessageKind::Error, suppression.Error());
        return;
    }

    const int count = data.RecordCount();
    // Rows that have the message already (a restored run, a run sent before) are sent it
    // again only when the person says so.
    std::vector<bool> hasMessage(static_cast<std::size_t>(count));
    int alreadySent = 0;
    for (int row = 0; row < count; ++row) {
        // These flags are indexed by position in the view, and the bookmarks further down are
        // collected in the same order, so the rows must not be reordered in between.
        hasMessage[static_cast<std::size_t>(row)] = HasTheMessage(data.ViewLine(row));
        alreadySent += hasMessage[static_cast<std::size_t>(row)];
    }
    bool skipSent = false;
    if (alreadySent > 0) {
        // Yes skips the flagged rows, No sends to everyone again, and Cancel leaves before the
        // journal or any row is touched.
        const int answer = op_.AskQuestion(
            true, "Сообщение уже отправлено (или могло быть отправлено) адресатам списка: " +
                      std::to_string(alreadySent) +
                      ".\r\nОтправить только тем, кому оно ещё не отправлялось?\r\n\r\n"
                      "Да - только им, Нет - всем заново.");
        if (answer == AnswerCancel) return;
        skipSent = answer == AnswerYes;
    }
    const std::vector<bool> skipped =
        skipSent ? hasMessage : std::vector<bool>(hasMessage.size(), false);

    // The journal first: a run whose sends cannot be recorded does not start. It holds the
    // whole list as the run finds it, so that a restore gives every row back.
    std::error_code ec;
    fs::create_directories(kJournalFolder, ec);
    SendJournal journal(kJournalFolder);
    const TextArray copies = attachments_.CopyPaths();
    {
        JournalRunInfo info;
        info.subject = settings.Subject;
        info.page = Program().MessagePageFile;
        info.attachments = copies;
        // Covers what all recipients share, with the placeholders still unfilled; files of one
        // person's own are not part of it.
        info.messageDigest = MessageDigest(settings.Subject, Program().MessagePageFile, copies);
        for (int row = 0; row < attachments_.Data().RecordCount(); ++row) {
            const std::string_view line = attachments_.Data().ViewLine(row);
            info.attachmentRows.push_back({ExtractToken(line, AttachmentTable::ColFile, "\t"),
                                           ExtractToken(line, AttachmentTable::ColOut, "\t"),
                                           ExtractToken(line, AttachmentTable::ColSize, "\t")});
        }
        info.fieldTitles = recipients_.FieldTitles();
        info.listFolder = recipients_.ListFolder();
        const auto& lines = data.Lines();
        PersonalData personal;
        // Goes through the stored lines, not the view. The number given to each is its index plus
        // one, which is the row's bookmark.
        for (std::size_t i = 0; i < lines.size(); ++i) {
            JournalListRow listed{
                static_cast<int>(i) + 1, ExtractToken(lines[i], RecipientTable::ColMail, "\t"), {}};
            ReadPersonalData(lines[i], info.fieldTitles.size(), personal);
            // One filled field is enough to record them all, empty ones included, so each value
            // keeps its position under the titles. A row with none records no fields.
            if (std::any_of(personal.values.begin(), personal.values.end(),
                            [](std::string_view v) { return !v.empty(); }))
                listed.fields.assign(personal.values.begin(), personal.values.end());
            info.rows.push_back(std::move(listed));
        }
        for (int row = 0; row < count; ++row) {
            if (!skipped[static_cast<std::size_t>(row)]) continue;
            // The loop counts view rows while info.rows is in stored order, so the bookmark, less
            // one, finds the matching entry.
            info.rows[static_cast<std::size_t>(data.Bookmark(row) - 1)].keptComment =
                ExtractToken(data.ViewLine(row), RecipientTable::ColText, "\t");
        }
        if (!journal.StartRun(info)) {
            op_.ShowMessageBox(MessageKind::Error, ErrorLatch().ErrorText);
            return;
        }
    }
    const SendTime now = SendClock::now();
    // The last 24 hours are read back from the journals, so sends of earlier runs use up the
    // limits too. Without limits that reading is skipped.
    SendPacer pacer(settings.Pacing,
                    settings.Pacing.Unlimited()
                        ? std::vector<SendTime>()
                        : CountedSendsSince(kJournalFolder, now - std::chrono::hours(24)));
    window_.BusyMode(true);
    window_.ShowProgressBar(count);
    // Rows are written by bookmark: the operator may move around the grid meanwhile.
    std::vector<int> bookmarks(static_cast<std::size_t>(count));
    // Each row ends in exactly one of these counters, so together they add up to the length of the
    // list.
    RunCounts counts;
    for (int row = 0; row < count; ++row) {
        bookmarks[static_cast<std::size_t>(row)] = data.Bookmark(row);
        // Old comments are cleared only now that the journal has started; had it refused, the
        // table would still show them.
        if (!skipped[static_cast<std::size_t>(row)])
            data.SelectRow(row).SelectColumn(RecipientTable::ColText).SetCell("");
        else
            ++counts.skipped;
    }
    window_.RecipientsChanged();

    const bool oneSession = settings.OneSession;
    const SendCommandTemplate command =
        BuildSendCommandTemplate(settings, attachments_, oneSession);
    // The page and the attachments as composed: one rewritten during the run must not go
    // out cut short or mixed.
    std::vector<std::string> composed = copies;
    // The page goes first, so when several files have changed it is the one named.
    composed.insert(composed.begin(), Program().MessagePageFile);
    // Taken before the first sender starts, so a rewrite while it composes shows up at the next
    // recipient's check.
    std::vector<FileStamp> stamps = StampFiles(composed);
    std::string journalError;
    // The current row follows the run until the operator puts it somewhere else.
    int followedRecNo = data.RecordNumber();
    // Bookmarks count from 1. One out of range gives an empty line, whose status is not "0", so
    // that row is counted as not tried.
    auto lineOf = [&data](int bookmark) -> std::string_view {
        const auto& lines = data.Lines();
        return bookmark > 0 && bookmark <= static_cast<int>(lines.size())
                   ? std::string_view(lines[static_cast<std::size_t>(bookmark - 1)])
                   : std::string_view();
    };
    // Declared outside the loop because the closing steps count every row from here on as not
    // tried. A break after the row has been counted must therefore advance it first, and a break
    // before that must not.
    int row = 0;
    bool stopAfterChange = false;
    for (; row < count; ++row) {
        const int bookmark = bookmarks[static_cast<std::size_t>(row)];
        // A copy: while the message goes out the window may rewrite rows, and that may
        // move every row's text.
        const std::string line(lineOf(bookmark));
        bool stopped = false;
        if (skipped[static_cast<std::size_t>(row)]) {
            // sent before: left as it is
        } else if (ExtractTokenView(line, RecipientTable::ColStatus, "\t") == "0") {
            const std::string address = ExtractToken(line, RecipientTable::ColMail, "\t");
            // An address with a quote or a percent sign never reaches the sender.
            if (address.find_first_of("\"%") != std::string::npos) {
                ++counts.notTried;
            } else {
                // A current row that differs from the last one set here means the operator has
                // moved it, and following stops.
                if (data.RecordNumber() == followedRecNo) {
                    const int visible = data.RowOfBookmark(bookmark);
                    // The row may be out of view, which gives a negative number. View rows count
                    // from 0 and record numbers from 1, so row 4 becomes record 5.
                    if (visible >= 0) data.SetRecordNumber(visible + 1);
                    followedRecNo = data.RecordNumber();
                }
                // Checked before pacing, so a suppressed address neither waits nor uses up a send.
                const SuppressedAddress* barred =
                    suppression.Entries().empty() ? nullptr : suppression.Find(address);
                if (barred != nullptr) {
                    const std::string log = SuppressedComment(barred->reason);
                    data.SetCellByBookmark(bookmark, RecipientTable::ColText, log);
                    ++counts.suppressed;
                    window_.RecipientsChanged();
                    if (!journal.NoteOutcome(bookmark, address, log)) {
                        journalError = ErrorLatch().ErrorText;
                        // The row is already counted as suppressed, so the closing count must
                        // start after it.
                        ++row;
                        break;
                    }
                    window_.SetProgressPosition(row + 1);
                    continue;
                }
                // Stopped while waiting: this recipient is in no counter yet, so row stays and the
                // closing count takes it as not tried.
                if (!WaitForPacing(pacer, journal)) break;
                std::string log;
                sender::BatchRecipient recipient;
                recipient.to = address;
                // From here a non-empty log means the message is withheld and says why. A missing
                // file is looked at before the templates are filled.
                if (auto missing = missingFiles.find(bookmark); missing != missingFiles.end()) {
                    log = missing->second;
                } else if (own.Active()) {
                    // The return value is not needed: a refusal puts its text in log, and that is
                    // what the next test looks at.
                    own.Fill(line, recipient, log);
                }
                if (!log.empty()) {
                    // Not sent: the row says why.
                } else if (const std::string changed = ChangedFile(stamps); !changed.empty()) {
                    // Nothing half-made goes out: this recipient gets nothing.
                    log = AttachmentChangedComment(changed);
                } else {
                    // Noted ahead of the send, so that a crash in between still leaves a record
                    // that this address was under way. If it cannot be noted the message is not
                    // sent, and row stays so that it counts as not tried.
                    if (!journal.NoteSending(bookmark, address)) {
                        journalError = ErrorLatch().ErrorText;
                        break;
                    }
                    log = oneSession ? SendInSession(command, recipient, stopped)
                                     : SendOne(command, address, stopped, &recipient);
                    // Failed attempts count towards the pace as well, timed from when the attempt
                    // ended; messages withheld above do not.
                    pacer.Sent(SendClock::now());
                }
                data.SetCellByBookmark(bookmark, RecipientTable::ColText, log);
                switch (OutcomeOf(log)) {
                    case SendOutcome::Accepted:
                        ++counts.sent;
                        break;
                    case SendOutcome::Unknown:
                        ++counts.unknown;
                        break;
                    case SendOutcome::Failed:
                        ++counts.failed;
                        break;
                }
                window_.RecipientsChanged();
                if (!journal.NoteOutcome(bookmark, address, log)) {
                    journalError = ErrorLatch().ErrorText;
                    // The row has its outcome and its counter, so it must not be counted again.
                    ++row;
                    break;
                }
                // The comment may come from the stamp check above or from the sender itself; both
                // are handled alike. After a stop the run is ending anyway, so nothing is asked.
                if (const std::string changed = ChangedAttachmentOf(log);
                    !changed.empty() && !stopped) {
                    // The sender composed the old file: a new one starts with the new.
                    if (session_) {
                        session_->Finish();
                        session_.reset();
                    }
                    if (op_.AskQuestion(
                            false, "Файл " + changed + " изменился во время рассылки: адресату " +
                                       address +
                                       " сообщение не отправлено.\r\n\r\n"
                                       "Продолжить рассылку с изменённым файлом?") != AnswerYes) {
                        stopAfterChange = true;
                    } else {
                        // The new state becomes the reference, otherwise every later recipient
                        // would be refused for the same change. The recipient just refused is not
                        // tried again in this run.
                        stamps = StampFiles(composed);
                    }
                }
            }
        } else {
            ++counts.notTried;  // an invalid or empty address
        }
        window_.SetProgressPosition(row + 1);
        // Looked at only after the row has been recorded, so a stop does not lose the outcome of
        // the message in hand.
        if (stopped || stopAfterChange || op_.StopRequested()) {
            ++row;
            break;
        }
    }
    if (session_) {
        session_->Finish();
        session_.reset();
    }
    // Rows the walk never reached.
    for (; row < count; ++row)
        if (!skipped[static_cast<std::size_t>(row)]) ++counts.notTried;
    // Comes after the remaining rows are counted, because the line written to the journal includes
    // them.
    journal.EndRun(counts.Line());
    data.RecalcFooters();
    window_.ShowRunStatus("");
    window_.RecipientsChanged();
    window_.HideProgressBar();
    window_.BusyMode(false);
    // A journal failure replaces the normal closing message, but the counts are shown in both.
    if (!journalError.empty()) {
        op_.ShowMessageBox(MessageKind::Error,
                           "Рассылка остановлена: " + journalError + "\r\n" + counts.Line());
        return;
    }
    op_.ShowMessageBox(MessageKind::Information, "Рассылка закончена.\r\n" + counts.Line());
}

// Sends one message to an address typed in, filled with the current recipient's data. The journal,
// the pacer and the rows of the list are left alone.
void SendingRun::SendTestMessage() {
    // Held from the first question: the send must not start beside a run.
    const ExclusiveCommand exclusive(window_);
    if (exclusive.Refused()) return;
    const SendSettings settings = settings_();
    const std::string address =
        op_.EnterValue("Пробное письмо: адрес получателя", 254, settings.SenderAddress);
    if (address.empty()) return;
    // The same checks as a run, except that the list may be empty.
    RecipientTable one;
    // A table of one row, so that the address goes through the same validation as the list's; a
    // status other than "0" is a rejected address.
    one.AddRecipient(address);
    std::string error = SendingCheckError(settings, one);
    if (error.empty() && one.Data().CellAt(0, RecipientTable::ColStatus) != "0") {
        error = "Неверный адрес для пробного письма: " + address;
    }
    if (!error.empty()) {
        op_.ShowMessageBox(MessageKind::Error, error);
        return;
    }
    // The current recipient's own version; the filled page goes beside the page, so its
    // pictures are found as the page's are.
    const std::string pageFile = Program().MessagePageFile;
    std::string page;
    if (!ReadFileText(pageFile, page)) page.clear();
    const PersonalMessage message = FillForRecipient(
        recipients_, recipients_.CurrentRow(), settings.Subject, settings.SubjectTranslit, page);
    if (!message.problem.empty()) {
        op_.ShowMessageBox(MessageKind::Error, message.problem);
        return;
    }
    SendSettings filled = settings;
    filled.Subject = message.subject;
    std::error_code ec;
    const std::string eml = (fs::current_path(ec) / kTestMessageFile).string();
    // An old copy must go first: whether the file exists after the send is what tells if this
    // message was saved.
    fs::remove(eml, ec);
    SendCommandTemplate command = BuildSendCommandTemplate(filled, attachments_, false);
    const fs::path filledPage = fs::path(pageFile).parent_path() / kTestPageFile;
    // A page without personal parts comes back unchanged and is sent from its own file, with no
    // temporary one.
    if (message.page != page) {
        if (!ReplaceFileContents(filledPage.string(), message.page)) {
            op_.ShowMessageBox(MessageKind::Error,
                               "Файл '" + filledPage.string() + "' не удалось записать!");
            return;
        }
        for (std::string& argument : command.arguments) {
            // Has to equal the argument made by BuildSendCommandTemplate to the letter, or the
            // unfilled page would go out.
            if (argument == pageFile + ";text/html;i")
                argument = filledPage.string() + ";text/html;i";
        }
    }
    command.arguments.push_back("-save");
    command.arguments.push_back(eml);
    window_.BusyMode(true);
    bool stopped = false;
    // No recipient record is passed, since the filled subject and page are already in the command.
    const std::string log = SendOne(command, address, stopped);
    window_.BusyMode(false);
    if (message.page != page) fs::remove(filledPage, ec);

    TextArray lines = SplitTextLines(log);
    lines.push_back("");
    const bool saved = fs::exists(eml, ec);
    switch (OutcomeOf(log)) {
        case SendOutcome::Accepted:
            lines.push_back(saved ? "Отправленное письмо сохранено: " + eml
                                  : "Письмо отправлено, но не сохранено.");
            break;
        case SendOutcome::Unknown:
            lines.push_back(saved
                                ? "Неизвестно, принял ли сервер письмо. Его копия сохранена: " + eml
                                : "Неизвестно, принял ли сервер письмо. Копия не сохранена.");
            break;
        case SendOutcome::Failed:
            lines.push_back(saved ? "Письмо не отправлено. Его копия сохранена: " + eml
                                  : "Письмо не отправлено и не сохранено.");
            break;
    }
    op_.ShowText("Пробное письмо: " + address, lines, false);
}

// Returns true when the next send is due, and false when the operator stops the wait. The pacer is
// asked again with the current time on each turn, so no wait is carried over from an old answer.
bool SendingRun::WaitForPacing(SendPacer& pacer, SendJournal& journal) {
    for (PacingWait wait = pacer.Next(SendClock::now()); !wait.Ready();
         wait = pacer.Next(SendClock::now())) {
        // The last outcome reaches the disk now, not after the wait.
        journal.Flush();
        window_.ShowRunStatus(PacingWaitCaption(wait, SendClock::now()));
        op_.ProcessPendingEvents();
        if (op_.StopRequested()) {
            window_.ShowRunStatus("");
            return false;
        }
        // A wait of three seconds is slept in slices of at most 50 milliseconds, so the window
        // keeps responding and a stop is noticed soon.
        std::this_thread::sleep_for(
            std::min<SendClock::duration>(wait.wait, std::chrono::milliseconds(50)));
    }
    window_.ShowRunStatus("");
    return true;
}

// Starts the sender at the first recipient and keeps it for the next ones as long as it returns
// results. After a stop or an early end the session is dropped, and the call still returns a
// comment for the row.
std::string SendingRun::SendInSession(const SendCommandTemplate& command,
                                      const sender::BatchRecipient& recipient, bool& stopped) {
    if (!session_) {
        session_ = std::make_unique<SenderSession>();
        std::string why;
        // A sender that did not start is not kept, so the next recipient tries again.
        if (!session_->Start(command.program, command.arguments, command.environment, why)) {
            session_.reset();
            return "Error: temporary: the sender could not be started: " + why;
        }
    }
    sender::BatchResult result;
    std::string why;
    // The window's events are handled through the first callback while the sender works, which is
    // also how a press of stop can reach the second.
    const SenderSession::Outcome outcome = session_->Send(
        recipient, result, [this] { op_.ProcessPendingEvents(); },
        [this] { return op_.StopRequested(); }, why);
    switch (outcome) {
        case SenderSession::Outcome::Result:
            return CommentOfLog(DecodeIncomingText(result.log));
        case SenderSession::Outcome::Stopped:
            // Tells the caller to leave its loop once this row has been recorded.
            stopped = true;
            session_.reset();
            // Killed without a word: it may have been past the end of the message.
            return result.log.empty() ? std::string(kUnknownOutcome) + std::string(kStoppedEnd)
                                      : CommentOfLog(DecodeIncomingText(result.log));
        case SenderSession::Outcome::Ended:
        default:
            // The next recipient starts a new sender.
            session_.reset();
            return "Error: temporary: " + why;
    }
}

// Runs one sender process for one message and returns its log as the comment. When own holds more
// than an address, it goes through a record file that exists only for the length of the run. A
// null own is allowed and means nothing personal.
std::string SendingRun::SendOne(const SendCommandTemplate& command, const std::string& address,
                                bool& stopped, const sender::BatchRecipient* own) {
    const ProgramValues& program = Program();
    const std::string log = program.SenderLogFile();
    std::error_code ec;
    // A log left by the previous send would otherwise be read as the result of this one.
    fs::remove(log, ec);

    ProgramRun run;
    run.program = command.program;
    run.arguments = command.ArgumentsFor(address);
    run.environment = command.environment;
    run.outputFile = program.SenderOutputFile();
    const std::string recordFile = program.SenderRecordFile();
    const bool personal = own != nullptr && !sender::IsPlainRecipient(*own);
    if (personal) {
        // Only for this one send, so not synced; it holds the person's data, so it is
        // readable by us alone.
        fs::remove(recordFile, ec);
        // With O_EXCL the open succeeds only if it creates the file, so the mode 0600 applies to
        // it and nothing already at that path is written to.
        const int fd = ::open(recordFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        bool written = fd >= 0 && WriteAll(fd, sender::FormatBatchRecord(*own)) == 0;
        // A write error may show up only at close, so its result counts too. close stands first in
        // the condition so that it runs even when writing failed.
        if (fd >= 0) written = ::close(fd) == 0 && written;
        if (!written) {
            fs::remove(recordFile, ec);
            return "Error: temporary: cannot write " + recordFile;
        }
        run.arguments.push_back("-personal");
        run.arguments.push_back(recordFile);
    }
    const ProgramRunResult result = RunAndWait(run, op_, [this] { return op_.StopRequested(); });
    // Removed before any of the results is looked at, so no return below can leave it behind.
    if (personal) fs::remove(recordFile, ec);
    std::string text;
    if (result.stopped) {
        stopped = true;
        // The sender's own word on where the stop found it, when it had time to write it.
        if (fs::exists(log, ec) && ReadFileText(log, text) && !text.empty())
            return CommentOfLog(DecodeIncomingText(text));
        return std::string(kUnknownOutcome) + std::string(kStoppedEnd);
    }
    if (!result.started)
        return "Error: temporary: the sender could not be started: " +
               std::string(std::strerror(result.error));

    // The sender writes its log before it ends; a log that is still missing is given a
    // short grace, not the hours a slow file system could never need.
    const auto deadline = std::chrono::steady_clock::now() + kLogGrace;
    // A log that is already there costs no wait. Otherwise the loop looks every 20 milliseconds
    // until the grace ends or the operator stops.
    while (!fs::exists(log, ec) && std::chrono::steady_clock::now() < deadline &&
           !op_.StopRequested()) {
        op_.ProcessPendingEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The sender did run, so the message may have gone; a missing or unreadable log is reported as
    // unknown and not as an error.
    if (!fs::exists(log, ec) || !ReadFileText(log, text))
        return std::string(kUnknownOutcome) + std::string(kNoLogEnd);
    return CommentOfLog(DecodeIncomingText(text));
}

// Line breaks are kept: ChangedAttachmentOf needs the end of the first line, and the test message
// shows the log line by line.
std::string CommentOfLog(std::string text) {
    // A tab would split the recipient's row into columns.
    for (char& c : text)
        if (c == '\t') c = ' ';
    return text;
}

// Sent, failed and not tried are shown even at zero, the others only when they occurred. With 3
// sent and 1 failed it reads "Отправлено: 3, с ошибкой: 1, не отправлялось: 0."
std::string RunCounts::Line() const {
    std::string line = "Отправлено: " + std::to_string(sent);
    if (unknown > 0) line += ", исход неизвестен: " + std::to_string(unknown);
    line +=
        ", с ошибкой: " + std::to_string(failed) + ", не отправлялось: " + std::to_string(notTried);
    if (skipped > 0) line += ", пропущено (уже получили): " + std::to_string(skipped);
    if (suppressed > 0)
        line += ", пропущено (не отправлять этим адресам): " + std::to_string(suppressed);
    return line + ".";
}

}  // namespace varnolt
