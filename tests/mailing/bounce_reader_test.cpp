/*
 * Checks how ReadBounce turns the raw text of a message into failed recipients, each with kind,
 * status and reason, and the id of the message that was returned. A corpus on disk is measured
 * first: expected.tsv gives the answers, Compare describes each difference, and the share read
 * right must reach a limit, while a single false alarm fails the test. The focused cases after it
 * carry their messages in the source and pin exact results for one format or rule at a time.
 * FindStatusCode is tested on its own at the end.
 */
#include "mailing/bounce_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/text.h"
#include "testkit/files.h"

namespace varnolt {
namespace {

// Ends in a slash because file names are appended to it directly.
const std::string kCorpus = std::string(VARNOLT_FIXTURES_DIR) + "/bounces/";

std::string ReadCorpusFile(const std::string& name) {
    return testkit::ReadWholeFile(kCorpus + name);
}

// One recipient as expected.tsv lists it. The kind stays text so that it can be compared with
// BounceKindName and can also hold "?", which has no BounceKind to stand for it.
struct Expected {
    std::string address;
    std::string kind;    // "permanent", "temporary", or "?" when the report does not say
    std::string status;  // "" when the report gives none
};

struct CorpusCase {
    std::string file;
    std::vector<Expected> recipients;  // empty: not a bounce
};

// expected.tsv: file TAB "address kind status; ..." ("-" for an empty status; a lone "-"
// for a message that is no bounce).
std::vector<CorpusCase> LoadExpectations() {
    std::vector<CorpusCase> cases;
    std::ifstream in(kCorpus + "expected.tsv");
    std::string line;
    while (std::getline(in, line)) {
        // Blank lines and lines starting with "#" are skipped. Each other line must hold a tab,
        // since the split below does not check for it.
        if (line.empty() || line.front() == '#') continue;
        const std::size_t tab = line.find('\t');
        CorpusCase c{line.substr(0, tab), {}};
        const std::string list = line.substr(tab + 1);
        if (list != "-") {
            std::size_t pos = 0;
            // Cuts the list at "; ". For "a@x ? -; b@x ? -", 16 characters long, the first piece
            // ends at 7 and the next starts at 9; that one runs to 16, pos becomes 18 and the loop
            // ends. The last piece has no separator, so its end is set to the size.
            while (pos <= list.size()) {
                std::size_t end = list.find("; ", pos);
                if (end == std::string::npos) end = list.size();
                std::istringstream fields(list.substr(pos, end - pos));
                Expected e;
                // Fields are split at blanks, so none can be empty in the file; that is why "-" is
                // written for a missing status and cleared on the next line.
                fields >> e.address >> e.kind >> e.status;
                if (e.status == "-") e.status.clear();
                c.recipients.push_back(e);
                pos = end + 2;
            }
        }
        cases.push_back(std::move(c));
    }
    return cases;
}

// Used for comparing only; messages print the addresses as they were. The parameter is unsigned
// char because tolower is undefined for negative values, which bytes of UTF-8 text can be where
// char is signed.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Empty when the report was read right; else what differs.
std::string Compare(const CorpusCase& expected, const BounceReport& got) {
    // Works in two stages: first the sets of addresses must agree, and only then are status and
    // kind compared recipient by recipient. With differing addresses the second stage would have
    // nothing to pair up.
    std::ostringstream diff;
    std::vector<std::string> want;
    std::vector<std::string> have;
    for (const Expected& e : expected.recipients) want.push_back(Lower(e.address));
    for (const BouncedRecipient& r : got.recipients) have.push_back(Lower(r.address));
    // Sorting makes the order of the recipients irrelevant. Duplicates still count: an address
    // reported twice but expected once makes the lists differ in length.
    std::sort(want.begin(), want.end());
    std::sort(have.begin(), have.end());
    if (want != have) {
        diff << "recipients: want [";
        for (const auto& a : want) diff << a << ' ';
        diff << "] got [";
        for (const BouncedRecipient& r : got.recipients)
            diff << r.address << ' ' << BounceKindName(r.kind) << ' ' << r.status << " | ";
        diff << "]";
        return diff.str();
    }
    for (const Expected& e : expected.recipients) {
        // Always finds something, because the lower-cased lists were equal above; so found is used
        // without a check against end().
        const auto found = std::find_if(
            got.recipients.begin(), got.recipients.end(),
            [&](const BouncedRecipient& r) { return Lower(r.address) == Lower(e.address); });
        // An empty expected status means it is not checked, so whatever the reader found there
        // passes.
        if (!e.status.empty() && found->status != e.status)
            diff << e.address << ": status " << found->status << ", want " << e.status << "; ";
        // In the same way "?" accepts any kind.
        if (e.kind != "?" && BounceKindName(found->kind) != e.kind)
            diff << e.address << ": " << BounceKindName(found->kind) << ", want " << e.kind << "; ";
    }
    return diff.str();
}

// The corpus: real reports of many servers and real messages that are no reports (see
// fixtures/bounces/README.md). The reader must read nearly all reports right and must
// never take one of the others for a report.
TEST(BounceReaderCorpus, FindsTheFailedRecipientsOfRealReports) {
    const std::vector<CorpusCase> cases = LoadExpectations();
    // A file that fails to open gives an empty list and no error, so without this the loop would
    // run over nothing. It also catches an expectations file that was cut short.
    ASSERT_GT(cases.size(), 400u);
    int bounces = 0;
    int right = 0;
    int negatives = 0;
    std::vector<std::string> wrong;
    for (const CorpusCase& c : cases) {
        const std::string bytes = ReadCorpusFile(c.file);
        // An empty read says nothing about the reader, so it ends the test instead of being
        // counted as a misread report.
        ASSERT_FALSE(bytes.empty()) << c.file;
        const BounceReport report = ReadBounce(bytes);
        // The two sorts of message are judged differently. Each ordinary message taken for a
        // report fails the test by itself, while misread reports are collected and only their
        // share counts.
        if (c.recipients.empty()) {
            ++negatives;
            // The streamed text is evaluated only when the check fails, so front() is not called
            // for a message correctly read as no bounce.
            EXPECT_FALSE(report.IsBounce()) << c.file << " is no delivery report, read as one for "
                                            << report.recipients.front().address;
            continue;
        }
        ++bounces;
        const std::string diff = Compare(c, report);
        if (diff.empty()) {
            ++right;
        } else {
            wrong.push_back(c.file + ": " + diff);
        }
    }
    // 100.0 comes first so that the division is not done in integers. With 400 reports, 380 read
    // right give 95.0 and pass; 379 give 94.75 and fail.
    const double share = 100.0 * right / bounces;
    std::cout << "bounce corpus: " << right << " of " << bounces << " reports read right (" << share
              << " %), " << negatives << " other messages\n";
    // The misread reports are printed even when the share is high enough, so a change that swaps
    // one misreading for another can be seen in the output.
    for (const std::string& w : wrong) std::cout << "  " << w << '\n';
    EXPECT_GE(share, 95.0);
}

// --- focused cases ---

std::string Crlf(std::string_view text) {
    // Puts a carriage return before each line feed without looking at what precedes it, so the
    // input must have bare line feeds; CR LF would come out as CR CR LF.
    std::string out;
    for (const char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// A standard report with two recipients: one refused, one still being tried.
constexpr std::string_view kTwoRecipientReport =
    "From: MAILER-DAEMON@mx.example.org (Mail Delivery System)\n"
    "To: sender@example.com\n"
    "Subject: Undelivered Mail Returned to Sender\n"
    "Message-ID: <report-1@mx.example.org>\n"
    "MIME-Version: 1.0\n"
    "Content-Type: multipart/report; report-type=delivery-status;\n"
    "\tboundary=\"B1\"\n"
    "\n"
    "--B1\n"
    "Content-Type: text/plain\n"
    "\n"
    "I'm sorry to have to inform you that your message could not be delivered.\n"
    "\n"
    "--B1\n"
    "Content-Type: message/delivery-status\n"
    "\n"
    "Reporting-MTA: dns; mx.example.org\n"
    "\n"
    "Final-Recipient: rfc822; forwarded@elsewhere.example.net\n"
    "Original-Recipient: rfc822;anna@example.net\n"
    "Action: failed\n"
    "Status: 5.0.0\n"
    "Diagnostic-Code: smtp; 550 5.1.1 <anna@example.net>: Recipient address\n"
    "    rejected: User unknown\n"
    "\n"
    "Final-Recipient: rfc822; boris@example.org\n"
    "Action: delayed\n"
    "Status: 4.4.1\n"
    "Diagnostic-Code: X-Postfix; connect to mx.example.org: Connection timed out\n"
    "\n"
    "Final-Recipient: rfc822; vera@example.org\n"
    "Action: delivered\n"
    "Status: 2.0.0\n"
    "\n"
    "--B1\n"
    "Content-Type: text/rfc822-headers\n"
    "\n"
    "From: sender@example.com\n"
    "To: anna@example.net, boris@example.org, vera@example.org\n"
    "Message-ID: <run-42.7@varnolt.example.com>\n"
    "\n"
    "--B1--\n";

TEST(BounceReader, StandardReportGivesEachFailedRecipientWithItsOutcome) {
    // The same report is read with bare line feeds and with CR LF as mail has on the wire, and
    // both must give identical results.
    for (const std::string& message :
         {std::string(kTwoRecipientReport), Crlf(kTwoRecipientReport)}) {
        const BounceReport report = ReadBounce(message);
        // The report has three recipient blocks, and the delivered one must not be listed. An
        // ASSERT is used because the checks below index both entries.
        ASSERT_EQ(report.recipients.size(), 2u);
        // The address we sent to, not the one it was forwarded to; the exact code of the
        // reply in place of the generic 5.0.0.
        EXPECT_EQ(report.recipients[0].address, "anna@example.net");
        EXPECT_EQ(report.recipients[0].kind, BounceKind::Permanent);
        EXPECT_EQ(report.recipients[0].status, "5.1.1");
        // The "smtp;" before the reply is dropped, and the folded second line is joined with a
        // single space in place of the line break and its indent.
        EXPECT_EQ(report.recipients[0].reason,
                  "550 5.1.1 <anna@example.net>: Recipient address rejected: User unknown");
        // Delayed is temporary; the delivered one is no bounce.
        EXPECT_EQ(report.recipients[1].address, "boris@example.org");
        EXPECT_EQ(report.recipients[1].kind, BounceKind::Temporary);
        EXPECT_EQ(report.recipients[1].status, "4.4.1");
        EXPECT_EQ(report.originalMessageId, "<run-42.7@varnolt.example.com>");
    }
}

TEST(BounceReader, PlainTextReportsOfCommonServers) {
    struct Case {
        const char* what;
        std::string message;
        std::vector<std::string> expected;  // "address kind status"
        // Text that has to occur somewhere in the reason of the first recipient; the reasons of
        // others are not checked.
        const char* reasonPart;
        // Empty where the report quotes no headers of the original message.
        const char* messageId;
    };
    // Each case puts the reply in a different place relative to the address: indented below it, on
    // the following lines, a paragraph further down, or on the same line. In the first one the
    // reply outweighs the general wording: the text speaks of a permanent error, yet boris has 452
    // 4.2.2 and is temporary. The last one expects the reason in UTF-8, although the message
    // carries KOI8-R in quoted-printable.
    const std::vector<Case> cases = {
        {"Exim, two addresses and the returned copy",
         "From: Mail Delivery System <Mailer-Daemon@mx.example.org>\n"
         "To: sender@example.com\n"
         "Subject: Mail delivery failed: returning message to sender\n"
         "Auto-Submitted: auto-replied\n"
         "\n"
         "This message was created automatically by mail delivery software.\n\n"
         "A message that you sent could not be delivered to one or more of its\n"
         "recipients. This is a permanent error. The following address(es) failed:\n\n"
         "  anna@example.net\n"
         "    SMTP error from remote mail server after RCPT TO:<anna@example.net>:\n"
         "    host mx.example.net [192.0.2.1]: 550 5.1.1 User unknown\n"
         "  boris@example.net\n"
         "    SMTP error from remote mail server after RCPT TO:<boris@example.net>:\n"
         "    host mx.example.net [192.0.2.1]: 452 4.2.2 Mailbox full\n\n"
         "------ This is a copy of the message, including all the headers. ------\n\n"
         "Return-path: <sender@example.com>\n"
         "From: sender@example.com\n"
         "Message-Id: <exim-copy@example.com>\n\n"
         "Hello\n",
         {"anna@example.net permanent 5.1.1", "boris@example.net temporary 4.2.2"},
         "550 5.1.1 User unknown",
         "<exim-copy@example.com>"},
        {"qmail, the reply on the lines below the address",
         "From: MAILER-DAEMON@mail.example.org\n"
         "Subject: failure notice\n"
         "\n"
         "Hi. This is the qmail-send program at mail.example.org.\n"
         "I'm afraid I wasn't able to deliver your message to the following addresses.\n"
         "This is a permanent error; I've given up. Sorry it didn't work out.\n\n"
         "<gleb@example.ru>:\n"
         "192.0.2.7 does not like recipient.\n"
         "Remote host said: 550 Unknown user (#5.1.1)\n\n"
         "--- Below this line is a copy of the message.\n\n"
         "Message-ID: <q-1@example.com>\n"
         "To: gleb@example.ru\n\n"
         "text\n",
         {"gleb@example.ru permanent 5.1.1"},
         "Remote host said: 550 Unknown user",
         "<q-1@example.com>"},
        {"Gmail, the reply a paragraph below the address",
         "From: Mail Delivery Subsystem <mailer-daemon@googlemail.com>\n"
         "Subject: Delivery Status Notification (Failure)\n"
         "\n"
         "Delivery to the following recipient failed permanently:\n\n"
         "     dina@example.com\n\n"
         "Technical details of permanent failure:\n"
         "Google tried to deliver your message, but it was rejected by the server.\n\n"
         "The error that the other server returned was:\n"
         "550 5.2.1 The email account that you tried to reach is disabled.\n",
         {"dina@example.com permanent 5.2.1"},
         "account that you tried to reach is disabled",
         ""},
        {"Exim's delay warning",
         "From: Mail Delivery System <Mailer-Daemon@mx.example.org>\n"
         "Subject: Warning: message 1abcDE-0001 delayed 24 hours\n"
         "\n"
         "This message was created automatically by mail delivery software.\n"
         "A message that you sent has not yet been delivered to one or more of its\n"
         "recipients after more than 24 hours on the queue on mx.example.org.\n\n"
         "  egor@example.com\n"
         "    Delay reason: connection refused\n\n"
         "No action is required on your part. Delivery attempts will continue.\n",
         {"egor@example.com temporary "},
         "Delay reason: connection refused",
         ""},
        {"an address of the .рф zone, in UTF-8",
         "From: mailer-daemon@mail.example.ru\n"
         "Subject: =?utf-8?B?0J3QtdC00L7RgdGC0LDQstC70LXQvdC90L7QtSDRgdC+0L7QsdGJ0LXQvdC40LU=?=\n"
         "Content-Type: text/plain; charset=utf-8\n"
         "Content-Transfer-Encoding: 8bit\n"
         "\n"
         "Сообщение не было доставлено.\n\n"
         "<иван@почта.рф>: host mx.почта.рф said: 550 5.1.1 Нет такого пользователя\n",
         {"иван@почта.рф permanent 5.1.1"},
         "Нет такого пользователя",
         ""},
        {"Russian words in KOI8-R, the address beside the reply",
         "From: mailer-daemon@mail.example.ru\n"
         "Subject: =?koi8-r?B?7sXEz9PUwdfMxc7Oz8Ug08/Pwt3FzsnF?=\n"
         "Content-Type: text/plain; charset=koi8-r\n"
         "Content-Transfer-Encoding: quoted-printable\n"
         "\n"
         "=F3=CF=CF=C2=DD=C5=CE=C9=C5 =CE=C5 =C4=CF=D3=D4=C1=D7=CC=C5=CE=CF.\n\n"
         "<zoya@example.ru>: 550 5.7.1 =F0=CF=DE=D4=CF=D7=D9=CA =D1=DD=C9=CB "
         "=D0=C5=D2=C5=D0=CF=CC=CE=C5=CE\n",
         {"zoya@example.ru permanent 5.7.1"},
         "550 5.7.1 Почтовый ящик переполнен",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const BounceReport report = ReadBounce(c.message);
        std::vector<std::string> got;
        // Builds the same "address kind status" form as the expectations. Without a status the
        // blank still follows the kind, which is why the delay warning expects "temporary " with a
        // blank at the end.
        for (const BouncedRecipient& r : report.recipients)
            got.push_back(r.address + " " + std::string(BounceKindName(r.kind)) + " " + r.status);
        // Whole lists are compared, so a surplus recipient fails, and so does a changed order.
        EXPECT_EQ(got, c.expected);
        // Guards the front() calls below. The comparison above is only an EXPECT, so an empty
        // result gets this far.
        ASSERT_FALSE(report.recipients.empty());
        EXPECT_NE(report.recipients.front().reason.find(c.reasonPart), std::string::npos)
            << report.recipients.front().reason;
        EXPECT_EQ(report.originalMessageId, c.messageId);
    }
}

// Each message but the last has something a report also has: a subject, an address on its own
// line, a quoted 550 reply or a Final-Recipient field. None of these alone may be enough. The
// report with "Action: delivered" shows that even a well-formed delivery report is no bounce when
// nobody failed.
TEST(BounceReader, MessagesThatAreNoBounces) {
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"an out-of-office reply that quotes a report's subject and lists an address",
         "From: Anna <anna@example.net>\n"
         "Subject: Automatic reply: Undeliverable: September news\n"
         "Auto-Submitted: auto-replied\n"
         "\n"
         "I am out of the office until Monday. In urgent cases write to\n\n"
         "boris@example.net\n"},
        {"a person writing about a message that could not be delivered",
         "From: Anna <anna@example.net>\n"
         "Subject: Question about the list\n"
         "\n"
         "My message could not be delivered to:\n\n"
         "boris@example.net\n\n"
         "Could you check the address?\n"},
        {"a reply to a report",
         "From: Anna <anna@example.net>\n"
         "Subject: Re: Undelivered Mail Returned to Sender\n"
         "\n"
         "> <boris@example.net>: host mx said: 550 5.1.1 User unknown\n"
         "Thanks, fixed.\n"},
        {"a report that every recipient got the message",
         "From: MAILER-DAEMON@mx.example.org\n"
         "Subject: Successful Mail Delivery Report\n"
         "Content-Type: multipart/report; report-type=delivery-status; boundary=\"X\"\n"
         "\n"
         "--X\n"
         "Content-Type: message/delivery-status\n"
         "\n"
         "Final-Recipient: rfc822; anna@example.net\n"
         "Action: delivered\n"
         "Status: 2.0.0\n"
         "--X--\n"},
        {"a read receipt",
         "From: anna@example.net\n"
         "Subject: Read: September news\n"
         "Content-Type: multipart/report; report-type=disposition-notification; "
         "boundary=\"R\"\n"
         "\n"
         "--R\n"
         "Content-Type: text/plain\n\n"
         "The message sent to anna@example.net was displayed.\n"
         "--R\n"
         "Content-Type: message/disposition-notification\n\n"
         "Final-Recipient: rfc822; anna@example.net\n"
         "Disposition: manual-action/MDN-sent-manually; displayed\n"
         "--R--\n"},
        {"nothing that looks like mail", std::string("\x01\x02 not a message @ all\n\n\n")},
    };
    for (const auto& [what, message] : cases) {
        EXPECT_FALSE(ReadBounce(message).IsBounce()) << what;
    }
}

// Parts nested far deeper than any report, and a boundary that never closes, are read as
// far as sense goes and end.
TEST(BounceReader, DeepOrBrokenStructureEnds) {
    // Each turn of the loop ends the current headers by declaring a multipart and opens its first
    // part, so the next turn's headers belong to that part. This nests 300 levels, none of them
    // closed, with the address at the bottom.
    std::string deep = "From: MAILER-DAEMON@x.example\nSubject: failure notice\n";
    for (int i = 0; i < 300; ++i)
        deep += "Content-Type: multipart/mixed; boundary=\"b" + std::to_string(i) + "\"\n\n--b" +
                std::to_string(i) + "\n";
    deep += "Content-Type: text/plain\n\n<lost@example.com>: 550 5.1.1 unknown\n";
    EXPECT_NO_THROW(ReadBounce(deep));

    // Here the closing "--Q--" is absent and the text stops right after the Status line, as in a
    // message cut off on the way. The recipient fields are complete by then and must still be
    // read.
    const std::string open =
        "From: MAILER-DAEMON@x.example\nSubject: Undelivered Mail\n"
        "Content-Type: multipart/report; report-type=delivery-status; boundary=\"Q\"\n\n"
        "--Q\nContent-Type: message/delivery-status\n\n"
        "Final-Recipient: rfc822; cut@example.com\nAction: failed\nStatus: 5.2.2\n";
    const BounceReport report = ReadBounce(open);
    ASSERT_EQ(report.recipients.size(), 1u);
    EXPECT_EQ(report.recipients[0].address, "cut@example.com");
    EXPECT_EQ(report.recipients[0].status, "5.2.2");
}

// The code must stand alone in the text. In "25.1.1" the 5 follows a digit and in "5.1.1a" a
// letter follows, so neither counts, and no code may be taken from within an IP address or a
// version number. A full stop, bracket, "#" or hyphen beside the code is allowed, and the last
// number may have two digits, as in 5.7.26. A first digit of 3 is refused.
TEST(BounceReader, StatusCodeInText) {
    const std::vector<std::pair<std::string_view, std::string_view>> cases = {
        {"550 5.1.1 <a@b.example>... User unknown", "5.1.1"},
        {"Remote host said: 550 Unknown user (#5.5.0)", "5.5.0"},
        {"smtp;550-5.7.26 Unauthenticated", "5.7.26"},
        {"Status: 4.4.7.", "4.4.7"},
        {"host mx [192.0.2.153]: refused", ""},
        {"(Exim 4.72) and sendmail 8.12.8/8.12.8", ""},
        {"id 25.1.1 and 5.1.1a", ""},
        {"3.1.1 is no class", ""},
    };
    // An empty expected status means that no code may be found in the text.
    for (const auto& [text, status] : cases) EXPECT_EQ(FindStatusCode(text), status) << text;
}

}  // namespace
}  // namespace varnolt
