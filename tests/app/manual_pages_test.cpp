// The manual pages say what --help says: every line of the program's and the sender's
// --help stands in its page word for word, every option the page describes is one that
// --help knows, and the page names the program's version.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "app/service_command_line.h"
#include "program/lifecycle.h"
#include "support/program.h"
#include "support/text.h"
#include "testkit/files.h"

namespace varnolt {
namespace {

std::string ReadPage(const std::string& name) {
    return testkit::ReadWholeFile(std::string(VARNOLT_SOURCE_DIR) + "/docs/man/" + name);
}

// Blanks collapsed to one, none at the ends of a line.
std::string Squeeze(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == ' ' || c == '\t') {
            if (!out.empty() && out.back() != ' ' && out.back() != '\n') out.push_back(' ');
        } else {
            if (c == '\n' && !out.empty() && out.back() == ' ') out.pop_back();
            out.push_back(c);
        }
    }
    if (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The macro's arguments: words, or quoted groups that keep their blanks.
TextArray MacroArguments(std::string_view rest) {
    TextArray words;
    std::size_t at = 0;
    while (at < rest.size()) {
        while (at < rest.size() && rest[at] == ' ') ++at;
        if (at >= rest.size()) break;
        if (rest[at] == '"') {
            const std::size_t end = rest.find('"', at + 1);
            words.emplace_back(
                rest.substr(at + 1, end == std::string_view::npos ? end : end - at - 1));
            at = end == std::string_view::npos ? rest.size() : end + 1;
        } else {
            const std::size_t end = rest.find(' ', at);
            words.emplace_back(rest.substr(at, end == std::string_view::npos ? end : end - at));
            at = end == std::string_view::npos ? rest.size() : end;
        }
    }
    return words;
}

// The text a reader sees, one line per paragraph (every other request breaks it): text lines
// and the font macros' words, the escapes the pages use turned into their characters.
std::string PageText(const std::string& source) {
    std::string text;
    std::istringstream lines(source);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with(".\\\"")) continue;
        if (!line.starts_with(".")) {
            text += line + " ";
            continue;
        }
        const std::size_t blank = line.find(' ');
        const std::string macro = line.substr(1, blank == std::string::npos ? blank : blank - 1);
        const TextArray words = MacroArguments(
            blank == std::string::npos ? std::string_view() : std::string_view(line).substr(blank));
        if (macro == "B" || macro == "I") {
            for (const auto& word : words) text += word + " ";
        } else if (macro == "BR" || macro == "RB" || macro == "IR" || macro == "RI" ||
                   macro == "BI" || macro == "IB") {
            for (const auto& word : words) text += word;  // alternating fonts, no blanks between
            text += " ";
        } else {
            text += "\n";
        }
    }
    for (const auto& [from, to] : {std::pair<std::string_view, std::string_view>{"\\fB", ""},
                                   {"\\fI", ""},
                                   {"\\fR", ""},
                                   {"\\fP", ""},
                                   {"\\-", "-"},
                                   {"\\(dq", "\""},
                                   {"\\(aq", "'"},
                                   {"\\&", ""},
                                   {"\\%", ""},
                                   {"\\ ", " "},
                                   {"\\e", "\\"}})
        text = ReplaceAll(std::move(text), from, to);
    return Squeeze(text);
}

// The first word of each tag of a .TP list: the options and keywords the page describes.
TextArray DescribedOptions(const std::string& source) {
    TextArray options;
    std::istringstream lines(source);
    bool tagNext = false;
    for (std::string line; std::getline(lines, line);) {
        if (tagNext && !line.starts_with(".")) {
            std::string tag = PageText(line);
            tag = tag.substr(0, tag.find(' '));
            if (tag.ends_with(",")) tag.pop_back();
            options.push_back(tag);
        }
        tagNext = line == ".TP";
    }
    return options;
}

// Every help line is in the page; every option the page describes starts a help line.
void ExpectPageSaysHelp(const std::string& pageName, const TextArray& helpLines) {
    const std::string source = ReadPage(pageName);
    ASSERT_FALSE(source.empty()) << pageName;
    const std::string text = PageText(source);
    int compared = 0;
    for (const std::string& line : helpLines) {
        const std::string wanted = Squeeze(line);
        if (wanted.empty()) continue;
        ++compared;
        EXPECT_NE(text.find(wanted), std::string::npos)
            << pageName << " does not say the --help line:\n"
            << wanted;
    }
    EXPECT_GT(compared, 10) << pageName;
    const TextArray options = DescribedOptions(source);
    EXPECT_GT(options.size(), 10u) << pageName;
    for (const std::string& option : options) {
        if (option.find_first_not_of("0123456789") == std::string::npos) continue;  // exit codes
        bool known = false;
        for (const std::string& line : helpLines) {
            const std::string help = Squeeze(line);
            known = known || help.starts_with(option + " ") || help.starts_with(option + ",") ||
                    help == option;
        }
        EXPECT_TRUE(known) << pageName << " describes " << option << ", which --help does not know";
    }
    EXPECT_NE(source.find("\"Varnolt " + std::string(Program().ProgramVersion) + "\""),
              std::string::npos)
        << pageName << " names another version than " << Program().ProgramVersion;
}

TextArray SenderHelpLines() {
    TextArray lines;
    const std::string command = std::string(VARNOLT_BINARY_DIR) + "/bin/mailsend --help";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return lines;
    std::string out;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    if (pclose(pipe) != 0) return {};
    std::istringstream stream(out);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

class ManualPagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetProgramValues();
        InitProgramValues("/usr/bin/varnolt");
    }
    void TearDown() override { ResetProgramValues(); }
};

TEST_F(ManualPagesTest, TheProgramsPageSaysWhatHelpSays) {
    TextArray help = CommandLineHelpLines();
    ASSERT_EQ(help.front(), "varnolt  v " + Program().ProgramVersion + ":");
    help.erase(help.begin());  // the name and version, which the page's title carries
    ExpectPageSaysHelp("varnolt.1", help);
}

TEST_F(ManualPagesTest, TheSendersPageSaysWhatHelpSays) {
    const TextArray help = SenderHelpLines();
    ASSERT_GT(help.size(), 20u) << "mailsend --help printed too little";
    ExpectPageSaysHelp("mailsend.1", help);
}

// The comparison sees a changed word, a dropped line and an option the program lost.
TEST_F(ManualPagesTest, TheComparisonFindsWhatDiffers) {
    const std::string text = PageText(ReadPage("varnolt.1"));
    EXPECT_NE(text.find("--help - показывает эту справку."), std::string::npos) << text;
    EXPECT_EQ(text.find("--help - показывает свою справку."), std::string::npos);
    // A help line is not found across two paragraphs of the page.
    EXPECT_EQ(text.find("показывает эту справку. --version"), std::string::npos);

    TextArray help = CommandLineHelpLines();
    help.erase(help.begin());
    TextArray withoutVersion;
    for (const auto& line : help)
        if (!line.starts_with("--version")) withoutVersion.push_back(line);
    ::testing::TestPartResultArray failures;
    {
        ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        ExpectPageSaysHelp("varnolt.1", withoutVersion);
    }
    ASSERT_EQ(failures.size(), 1);
    EXPECT_NE(std::string(failures.GetTestPartResult(0).message()).find("describes --version"),
              std::string::npos)
        << failures.GetTestPartResult(0).message();
}

}  // namespace
}  // namespace varnolt
