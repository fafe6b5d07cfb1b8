// A sending run in a working folder of its own: the real sender beside a message page,
// a recipient table, attachments, a scripted operator and window.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "mailing/attachments.h"
#include "mailing/fake_window.h"
#include "mailing/recipient_table.h"
#include "mailing/sending_run.h"
#include "sender_harness.h"
#include "support/program.h"
#include "support/text.h"
#include "testkit/fake_operator.h"

namespace varnolt::sender_test {

// Moves the process into a fresh folder and resets the program values before each test, so every
// run starts from the same page, sender copy and settings. The folder change comes first because
// the page, the sender and Files are created under relative names; TearDown goes back while work_
// still exists. The window works on the recipient table's own data, so a filter applied through it
// also decides which rows the next run walks.
class SendingRunE2E : public ::testing::Test {
protected:
    void SetUp() override {
        old_ = fs::current_path();
        fs::current_path(work_.Path());
        fs::create_directories("Files");
        fs::copy_file(MailsendPath(), "mailsend");
        ResetProgramValues();
        Program().ProgramName = "Varnolt";
        WriteFile("Text.htm",
                  "<html><head><meta "
                  "charset=\"utf-8\"></head><body><h2>Здравствуйте!</h2></body></html>\r\n");
        window_.table = &recipients_.Data();
    }
    void TearDown() override { fs::current_path(old_); }

    // The server is on the loopback address and the port goes in as text; passing false for
    // oneSession gives one sender process per message.
    SendSettings Settings(int port, bool oneSession = true) const {
        SendSettings settings{"Pismo % 100",        kUser, kPassword, "127.0.0.1",
                              std::to_string(port), false};
        settings.OneSession = oneSession;
        return settings;
    }
    void Add(std::initializer_list<const char*> addresses) {
        for (const char* a : addresses) recipients_.AddRecipient(a);
    }
    // Reads the stored line rather than the filtered view, so row numbers stay the same while a
    // filter hides rows.
    std::string Comment(int row) const {
        return ExtractToken(recipients_.Data().Lines()[static_cast<std::size_t>(row)], 3, "\t");
    }

    TempDir work_;
    fs::path old_;
    RecipientTable recipients_;
    AttachmentTable attachments_;
    testkit::FakeOperator op_;
    testkit::FakeWindow window_;
};

}  // namespace varnolt::sender_test
