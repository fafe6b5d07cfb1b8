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
#include "support/operator.h"

namespace varnolt {

class SenderSession;

// What a run needs of the settings, read when the run starts.
struct SendSettings {
    std::string Subject;
    std::string SenderAddress;
    std::string Password;
    std::string SmtpServer;
    std::string SmtpPort;
    bool RequireTls = false;
    // One sender process and one SMTP session for the whole run; else one per recipient.
    bool OneSession = true;
    std::string Unsubscribe;  // a mail address or an https link; empty: none
    PacingLimits Pacing;
};

// The run journals live here, below the working folder.
inline constexpr const char* kJournalFolder = "journal";
// The message of the last test send, in the working folder.
inline constexpr const char* kTestMessageFile = "Пробное письмо.eml";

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
                                             const AttachmentTable& attachments, bool batch = false);

// The first failing check of the settings and of the data, as the error box shows it;
// empty when everything is in place.
std::string SendingCheckError(const SendSettings& settings, const RecipientTable& recipients);

// What a run did, for the box at its end.
struct RunCounts {
    int sent = 0;      // the sender's log says Ok
    int failed = 0;    // anything else
    int notTried = 0;  // Ok rows the run did not send to (stopped, or unusable address)
    std::string Line() const;
};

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
    // kTestMessageFile and shows the log; the list is not touched.
    void SendTestMessage();

private:
    // The log of one send; stopped is set when Stop ended the sender.
    std::string SendOne(const SendCommandTemplate& command, const std::string& address,
                        bool& stopped);
    // The same over the run's one session, started on first use and again after the
    // sender ended.
    std::string SendInSession(const SendCommandTemplate& command, const std::string& address,
                              bool& stopped);
    // Waits as the pacing says, the window alive; false when Stop came first.
    bool WaitForPacing(SendPacer& pacer);

    RecipientTable& recipients_;
    AttachmentTable& attachments_;
    Operator& op_;
    MailingWindowPort& window_;
    SettingsSource settings_;
    std::unique_ptr<SenderSession> session_;
};

}  // namespace varnolt
