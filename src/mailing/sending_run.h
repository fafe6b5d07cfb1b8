// The sending run: checks that everything is in place, then runs the sender once for
// every visible recipient row with status Ok and stores its log as the row's comment.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mailing/attachments.h"
#include "mailing/mailing_window_port.h"
#include "mailing/recipient_table.h"
#include "mailing/send_pacing.h"
#include "sender/batch_protocol.h"
#include "support/operator.h"

namespace varnolt {

class SenderSession;
class SendJournal;

// What a run needs of the settings, read when the run starts.
struct SendSettings {
    std::string Subject;
    std::string SenderAddress;
    std::string Password;
    std::string SmtpServer;
    std::string SmtpPort;
    bool RequireTls = false;
    // The server wants a login (user and password); off for a relay that takes mail
    // without one.
    bool Login = true;
    // One sender process and one SMTP session for the whole run; else one per recipient.
    bool OneSession = true;
    std::string Unsubscribe;  // a mail address or an https link; empty: none
    PacingLimits Pacing;
    // The subject was transliterated when saved: the values filled into it are too.
    bool SubjectTranslit = true;
};

// The run journals live here, below the working folder.
inline constexpr const char* kJournalFolder = "journal";
// The message of the last test send, in the working folder.
inline constexpr const char* kTestMessageFile = "Пробное письмо.eml";
// The page filled for the test send's recipient, beside the page while it is sent.
inline constexpr const char* kTestPageFile = "Пробное письмо.htm";

// The sender's argument vector for one run, with the recipient left open. Built once per
// run, so settings or attachments changed during the run do not affect it. The password
// travels in the environment, never on the command line.
struct SendCommandTemplate {
    std::string program;  // the sender in the working directory
    std::vector<std::string> arguments;
    std::size_t addressIndex = 0;  // the argument that receives the address
    std::vector<std::pair<std::string, std::string>> environment;

    std::vector<std::string> ArgumentsFor(const std::string& address) const;
};

// With batch, the sender reads the recipients from its input (no address argument).
SendCommandTemplate BuildSendCommandTemplate(const SendSettings& settings,
                                             const AttachmentTable& attachments,
                                             bool batch = false);

// The first failing check of the settings and of the data, as the error box shows it;
// empty when everything is in place. The page is the working folder's unless given.
std::string SendingCheckError(const SendSettings& settings, const RecipientTable& recipients,
                              const std::string& pageFile = {});

// What a run did, for the box at its end.
struct RunCounts {
    int sent = 0;        // the sender's log says Ok
    int unknown = 0;     // Unknown: the server may have accepted the message
    int failed = 0;      // Error
    int notTried = 0;    // rows the run did not send to (stopped, unusable or invalid address)
    int skipped = 0;     // rows left as they were: they had the message before
    int suppressed = 0;  // rows whose address is on the suppression list
    std::string Line() const;
};

// The outcome of a comment (its first line): accepted, unknown, failed.
enum class SendOutcome { Accepted, Unknown, Failed };
SendOutcome OutcomeOf(std::string_view comment);

// What identifies a message: the subject, the page's bytes and each attachment's send name
// and bytes. Hex text; empty when a file cannot be read.
std::string MessageDigest(const std::string& subject, const std::string& pagePath,
                          const std::vector<std::string>& attachmentPaths);

// The comment of a row the run leaves out because its address is on the suppression list.
std::string SuppressedComment(std::string_view reason);

// The comment of a recipient whose attachment changed on disk during the run.
std::string AttachmentChangedComment(std::string_view name);
// The name in such a comment (the sender's or ours); empty for any other comment.
std::string ChangedAttachmentOf(std::string_view comment);

// The sender's log as a recipient's comment: the log's first line is its outcome
// ("Ok: ..." or "Error: ..."), which the grid shows; tabs become blanks.
std::string CommentOfLog(std::string text);

class SendingRun {
public:
    using SettingsSource = std::function<SendSettings()>;
    SendingRun(RecipientTable& recipients, AttachmentTable& attachments, Operator& op,
               MailingWindowPort& window, SettingsSource settings);
    ~SendingRun();
    // The toolbar command "Отправить сообщение адресатам".
    void SendToRecipients();
    // "Отправить пробное письмо": asks for one address (the sender's own offered), sends
    // the prepared message there the one-process way, keeps the exact message in
    // kTestMessageFile and shows the log; the list is not touched. The subject and the page
    // are filled for the current recipient, as that recipient would get them.
    void SendTestMessage();

private:
    // The log of one send; stopped is set when Stop ended the sender. What `own` has of
    // their own goes to the sender in a file of its own (-personal) for this one send.
    std::string SendOne(const SendCommandTemplate& command, const std::string& address,
                        bool& stopped, const sender::BatchRecipient* own = nullptr);
    // The same over the run's one session, started on first use and again after the
    // sender ended.
    std::string SendInSession(const SendCommandTemplate& command,
                              const sender::BatchRecipient& recipient, bool& stopped);
    // Waits as the pacing says, the window alive; false when Stop came first.
    bool WaitForPacing(SendPacer& pacer, SendJournal& journal);

    RecipientTable& recipients_;
    AttachmentTable& attachments_;
    Operator& op_;
    MailingWindowPort& window_;
    SettingsSource settings_;
    std::unique_ptr<SenderSession> session_;
};

}  // namespace varnolt
