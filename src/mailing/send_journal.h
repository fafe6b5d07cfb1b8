// The journal of a sending run: a file in the working folder that says, after a crash or
// a power cut, who was sent the message, who failed, and whose send was under way.
//
// A run writes, each record synced to disk before the call returns:
//   StartRun     the header: start time, subject, page and attachments' names, and the
//                list's rows (bookmark + address), so that the list can be restored;
//   NoteSending  before a send: this row is about to go;
//   NoteOutcome  after it: the outcome line ("Ok: ..." / "Error: ...") and the log text;
//   EndRun       the end record: the run is over, the journal stays as its record.
// After the end only "bounce" records follow: reports that came back later (NoteLaterBounces).
// A call that returns false could not write its record (the error latch says why): the
// run must then not send on, since a crash would lose who was sent.
//
// Each record is "<kind> <length> <crc32>\n" + <length> bytes + "\n", and its fields are
// "<length>:<bytes>\n" inside it, so a log with any bytes or line breaks is never taken
// for a record. A record cut short by a crash fails its length or checksum; reading
// stops there and ignores it: only the last record can be cut, since every one before
// it was synced.
//
// At start the program looks for runs that did not end (FindUnfinishedRuns), offers to
// restore one (ReadSendJournal gives its rows with their comments; a row whose send was
// under way gets kInFlightComment), then ends it with CloseUnfinishedRun whatever the
// person chose, so it is offered once. Ending a run keeps the newest kKeptSendJournals
// finished runs, and every run that sent in the last 24 hours (the day limit counts
// them: CountedSendsSince).
//
// Files are named "send-YYYYMMDD-HHMMSS-mmm-NN.journal" (start time, UTC), so the names
// sort by start. A run holds a lock on its file while it writes, so a second program
// in the same folder never takes a running run for a crashed one.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "mailing/send_pacing.h"

namespace varnolt {

// The first words of the comment of a send whose outcome nobody knows: the whole message
// went and no reply came, or the program stopped during the send.
inline constexpr std::string_view kUnknownOutcome =
    "Unknown: the server may have accepted the message: ";
// The comment of a row whose send was under way when the program stopped.
inline constexpr std::string_view kInFlightComment =
    "Unknown: the server may have accepted the message: the program stopped during this send";
// The same, as journals and lists of earlier versions have it.
inline constexpr std::string_view kOldInFlightComment =
    "Error: the program stopped during this send; the message may have been delivered";
inline constexpr int kKeptSendJournals = 10;

// A comment (or its first line) that says the recipient has, or may have, the message:
// an accepted send, or one whose outcome is unknown.
bool OutcomeHasTheMessage(std::string_view comment);

struct JournalListRow {
    int bookmark = 0;
    std::string address;
    // The comment of a row the run leaves as it is (it had the message before); empty for
    // the rows the run sends to.
    std::string keptComment;
    // The row's personal values, in the order of the run's field titles.
    std::vector<std::string> fields;
};

// An attachment as the list of attachments shows it.
struct JournalAttachment {
    std::string file;      // the file it was copied from
    std::string sendName;  // the copy in the attachment folder, the name recipients see
    std::string size;
};

// What the header of a run holds.
struct JournalRunInfo {
    std::string subject;
    std::string page;                      // the message page's file name
    std::vector<std::string> attachments;  // the copies that are sent
    std::vector<JournalListRow> rows;
    // What identifies the message: the same subject, page and attachments give the same.
    std::string messageDigest;
    std::vector<JournalAttachment> attachmentRows;
    // The list's personal field titles and the folder its attachments are found in.
    std::vector<std::string> fieldTitles;
    std::string listFolder;
};

// Writes the journal of one run. Destroyed without EndRun, the journal stays a run
// that did not end, as a crash leaves it.
class SendJournal {
public:
    using Clock = std::function<SendTime()>;
    // `folder` must exist; the clock is the system clock unless given.
    explicit SendJournal(std::string folder, Clock clock = {});
    ~SendJournal();
    SendJournal(const SendJournal&) = delete;
    SendJournal& operator=(const SendJournal&) = delete;

    bool StartRun(const JournalRunInfo& run);
    // Written and synced, together with the outcome before it: nothing goes to the
    // server before the journal on disk says so.
    bool NoteSending(int bookmark, std::string_view address);
    // `log` is what the row's comment gets; its first line is the outcome. Written at
    // once (a crash of the program keeps it) and synced with the next record: a power
    // cut in between leaves the send under way, whose outcome is then unknown.
    bool NoteOutcome(int bookmark, std::string_view address, std::string_view log);
    // Syncs what is written (before a long wait, say).
    bool Flush();
    // `summary` says how the run ended (the counts line, "stopped", ...). Prunes the folder.
    bool EndRun(std::string_view summary);

    // The file, once StartRun succeeded.
    const std::string& Path() const { return path_; }

private:
    bool Append(std::string_view kind, const std::string& body, bool sync);
    bool Fail(std::string_view what, int error);

    std::string folder_;
    Clock clock_;
    std::string path_;
    int fd_ = -1;
    std::uint64_t size_ = 0;  // bytes of whole records written
    bool unsynced_ = false;
};

// Kept: the run left the row as it was (it had the message before the run).
enum class JournalRowState { NotSent, InFlight, Done, Kept };

struct JournalRow {
    int bookmark = 0;
    std::string address;
    std::string comment;  // the log; kInFlightComment; the kept comment; empty when not sent
    std::string outcome;  // the first line of the comment, read even without the logs
    JournalRowState state = JournalRowState::NotSent;
    SendTime at;                      // of its last record
    std::vector<std::string> fields;  // personal values, as the run listed them
    // The comment a delivery report that came back after the run gave the row
    // ("Error: permanent: bounced: ..."); empty when none did. The outcome stays as the
    // run had it.
    std::string bounce;

    // The recipient has, or may have, this run's message.
    bool HasTheMessage() const;
};

struct JournalContents {
    std::string path;
    bool started = false;  // the header was read whole
    SendTime startedAt;
    std::string subject;
    std::string page;
    std::vector<std::string> attachments;
    std::string messageDigest;  // empty in journals of earlier versions
    std::vector<JournalAttachment> attachmentRows;
    std::vector<std::string> fieldTitles;  // empty in journals of earlier versions
    std::string listFolder;
    // The list in its order with the outcomes applied; rows met only in send records
    // (none in a sound journal) follow.
    std::vector<JournalRow> rows;
    bool ended = false;
    SendTime endedAt;
    std::string summary;
    std::uint64_t wholeBytes = 0;    // the part read: every record whole
    std::uint64_t ignoredBytes = 0;  // a cut-off record at the end
    // Sends the day limit counts: accepted ("Ok"), and under way when the program stopped.
    std::vector<SendTime> countedSends;
};

// The run's journal read back; nullopt with the error latch set when the file cannot be
// read or is not a journal. A cut-off record at the end is ignored, never an error.
// Without the logs each row keeps only its outcome line, which is what a report needs: the
// logs of a long run take far more memory than the rest.
std::optional<JournalContents> ReadSendJournal(const std::string& path, bool withLogs = true);

// Counts of a run's rows, as a box or a report shows them.
struct JournalCounts {
    int sent = 0;     // Ok
    int unknown = 0;  // Unknown, or under way when the program stopped
    int failed = 0;   // Error
    int notSent = 0;  // the run never came to them
    int kept = 0;     // had the message before the run
};
JournalCounts CountJournalRows(const JournalContents& run);

// Runs of the folder that did not end and that no run is writing, newest first.
// Journals cut off inside their header are left out: nothing was sent from them.
std::vector<std::string> FindUnfinishedRuns(const std::string& folder);
// Runs that ended, newest first: the record.
std::vector<std::string> FinishedRuns(const std::string& folder);
// Ends a run that did not end: cuts off a torn last record and appends the end record.
// False with the error latch set when the file is not a journal, is being written by a
// run, or cannot be written.
bool CloseUnfinishedRun(const std::string& path, std::string_view summary, SendTime now);

// The message an earlier run sent, found by its digest.
struct EarlierSends {
    // Lower-cased address -> the outcome line that says it has, or may have, the message.
    std::unordered_map<std::string, std::string> addresses;
    std::vector<std::string> runs;            // every journal with such a row, newest first
    std::vector<JournalContents> unfinished;  // runs of that message that did not end
};
EarlierSends FindEarlierSends(const std::string& folder, std::string_view messageDigest);

// A delivery report read after the runs: whose, and the comment it gives the row.
struct LaterBounce {
    std::string address;
    std::string comment;
};
// Notes each report in the newest finished run of the folder whose row of that mailbox the
// server took, as a record after the run's end (a later report of the same row replaces
// the earlier one). Answers how many rows were noted; a journal that cannot be written is
// passed over and the error latch says why.
int NoteLaterBounces(const std::string& folder, const std::vector<LaterBounce>& bounces,
                     SendTime now);

// The page and attachment copies that runs which did not end still need to be restored.
std::vector<std::string> FilesOfUnfinishedRuns(const std::string& folder);

// The times of counted sends at or after `since`, over every journal of the folder.
std::vector<SendTime> CountedSendsSince(const std::string& folder, SendTime since);
// Removes finished runs beyond the newest `keep`, except those with a counted send in the
// 24 hours before `now`, and files cut off inside their header that no run writes.
// Unfinished runs are never removed.
void PruneSendJournals(const std::string& folder, int keep, SendTime now);

}  // namespace varnolt
