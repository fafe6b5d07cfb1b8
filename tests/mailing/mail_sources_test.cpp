// Messages read from files: a Maildir, a folder of .eml files, an mbox, and what cannot be
// read.
#include "mailing/mail_sources.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testkit/isolated_home.h"

namespace varnolt {
namespace {

using testing_support::WriteText;

// Runs ReadMailSource on files below work_ and turns what its callback receives into strings that
// can be compared, in the order of arrival.
class MailSourcesTest : public testing_support::IsolatedHome {
protected:
    // Every message read, as "where: first line".
    std::vector<std::string> Read(const std::string& path, MailSourceResult* result = nullptr) {
        std::vector<std::string> seen;
        const MailSourceResult r =
            ReadMailSource(path, [&](std::string_view message, const std::string& where) {
                // Cuts work_ and the slash after it, so "box/new/1.host" is left of the full path;
                // a location outside work_ would not fit this. A message without a line break is
                // taken whole, because find then returns npos.
                seen.push_back(where.substr(work_.size() + 1) + ": " +
                               std::string(message.substr(0, message.find('\n'))));
            });
        if (result != nullptr) *result = r;
        return seen;
    }
};

// The expected order is new before cur, and by name within a folder: 1.host comes first although
// 2.host is written first. The count of 3 leaves out the tmp file and the hidden one.
TEST_F(MailSourcesTest, MaildirGivesNewAndCurButNotTmpOrHiddenFiles) {
    WriteText(work_ + "/box/new/2.host", "Subject: two\n\nx\n");
    WriteText(work_ + "/box/new/1.host", "Subject: one\n\nx\n");
    WriteText(work_ + "/box/cur/3.host:2,S", "Subject: three\n\nx\n");
    WriteText(work_ + "/box/tmp/4.host", "Subject: unfinished\n\nx\n");
    WriteText(work_ + "/box/cur/.hidden", "Subject: hidden\n\nx\n");
    MailSourceResult result;
    EXPECT_EQ(
        Read(work_ + "/box", &result),
        (std::vector<std::string>{"box/new/1.host: Subject: one", "box/new/2.host: Subject: two",
                                  "box/cur/3.host:2,S: Subject: three"}));
    EXPECT_TRUE(result.Ok());
    EXPECT_EQ(result.messages, 3);

    // Any other folder: its files.
    WriteText(work_ + "/saved/b.eml", "Subject: b\n\nx\n");
    WriteText(work_ + "/saved/a.eml", "Subject: a\n\nx\n");
    EXPECT_EQ(Read(work_ + "/saved"),
              (std::vector<std::string>{"saved/a.eml: Subject: a", "saved/b.eml: Subject: b"}));
}

// A separator is a "From " line at the start of the file or after a blank line, and it is not part
// of the message. A quoted ">From " loses its ">" on reading.
TEST_F(MailSourcesTest, MboxIsSplitAtItsSeparatorLines) {
    WriteText(work_ + "/inbox",
              "From MAILER-DAEMON  Mon Sep 20 19:29:27 2021\n"
              "Subject: first\n"
              "\n"
              "body line\n"
              ">From the quoted start of a line\n"
              "From inside a paragraph, not after a blank line\n"
              "\n"
              "From sender@example.com Tue Sep 21 10:00:00 2021\r\n"
              "Subject: second\r\n"
              "\r\n"
              "x\r\n");
    // Messages are numbered from 1 after the file name. The second one has CR LF line ends, which
    // are kept, hence the "\r" after its first line.
    EXPECT_EQ(Read(work_ + "/inbox"),
              (std::vector<std::string>{"inbox#1: Subject: first", "inbox#2: Subject: second\r"}));
    const std::vector<std::string> messages =
        SplitMbox(testing_support::ReadWholeFile(work_ + "/inbox"));
    ASSERT_EQ(messages.size(), 2u);
    // The blank line ahead of the next separator stays with the message before it, so the text
    // ends in two line breaks.
    EXPECT_EQ(messages[0],
              "Subject: first\n\nbody line\nFrom the quoted start of a line\n"
              "From inside a paragraph, not after a blank line\n\n");
}

TEST_F(MailSourcesTest, WhatCannotBeReadIsNamedAndTheRestIsRead) {
    MailSourceResult result;
    EXPECT_TRUE(Read(work_ + "/missing.eml", &result).empty());
    ASSERT_EQ(result.errors.size(), 1u);
    EXPECT_EQ(result.errors[0], "Файл '" + work_ + "/missing.eml' не найден!");

    WriteText(work_ + "/one.eml", "Subject: only\n\nx\n");
    // The same result object is used again: Read assigns it whole, so the error of the missing
    // file must not survive into the Ok check below.
    EXPECT_EQ(Read(work_ + "/one.eml", &result),
              (std::vector<std::string>{"one.eml: Subject: only"}));
    EXPECT_TRUE(result.Ok());
}

}  // namespace
}  // namespace varnolt
