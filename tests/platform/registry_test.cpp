/*
 * Exercises a registry kept in text files: values must come back with the right type, and the file
 * must stay a readable export. Some tests go through ReadRegistryValue and WriteRegistryValue on
 * files below the fixture's folders; others parse text straight into a HiveDocument and look at
 * its health, keys and serialised form. That health decides what a write does first: a good hive
 * is simply rewritten, while a damaged or unreadable one is also copied aside. The closing tests
 * use child processes to check that writers wait for each other and that a killed one leaves a
 * whole file.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <filesystem>

#include "platform/registry_hive.h"
#include "testkit/isolated_home.h"

namespace varnolt {
namespace {

using namespace testing_support;
using Health = HiveDocument::Health;

// Adds the place of the current user's hive and a search for the copies set aside beside it. Tests
// that plant their own file write to UserHive() before the first registry call.
class RegistryTest : public IsolatedHome {
protected:
    std::string UserHive() const { return home_ + "/.config/varnolt/registry.reg"; }
    // The folder must exist by now, since directory_iterator throws on a missing one. The order of
    // the entries is not fixed, so tests check that there is exactly one copy before they use the
    // first.
    std::vector<std::string> BadCopies() const {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(home_ + "/.config/varnolt"))
            if (entry.path().filename().string().starts_with("registry.reg.bad-"))
                found.push_back(entry.path());
        return found;
    }
};

TEST_F(RegistryTest, ValuesOfEveryKindComeBackAsWritten) {
    const RegistryRoot cu = RegistryRoot::CurrentUser;
    // The text holds quotes and ends in a backslash. Written without escaping, that last backslash
    // would swallow the closing quote and spoil the line.
    WriteRegistryValue(cu, "Brenlow\\Varnolt", "TextHeader", "Тема \"x\" \\ end\\");
    WriteRegistryValue(cu, "Brenlow\\Varnolt", "AutoUpdate", 1);
    // A negative number is kept as its 32-bit pattern: -2 is stored as FFFFFFFE and reads back as
    // the unsigned value 0xFFFFFFFE.
    WriteRegistryValue(cu, "Brenlow\\Varnolt", "Minus", -2);
    // The length 3 is given because the data starts with a zero byte; a string built from the bare
    // literal would end there and be empty.
    WriteRegistryValue(cu, "Brenlow\\Varnolt", "PasAdress", Bytes{std::string("\0\1\xff", 3)});
    // Both kinds of line break must come back as they were, although the hive itself is a file
    // made of lines.
    WriteRegistryValue(cu, "Brenlow\\Varnolt", "Lines", "one\r\ntwo\nthree");
    // The empty name stands for the key's default value, which an export writes as @.
    WriteRegistryValue(cu, "Brenlow\\Varnolt", "", "default");
    WriteRegistryValue(cu, "Brenlow\\Varnolt", "Empty", "");

    EXPECT_EQ(ReadRegistryValue(cu, "Brenlow\\Varnolt", "TextHeader"),
              Variant(std::string("Тема \"x\" \\ end\\")));
    EXPECT_EQ(ReadRegistryValue(cu, "Brenlow\\Varnolt", "AutoUpdate"), Variant(1u));
    EXPECT_EQ(ReadRegistryValue(cu, "Brenlow\\Varnolt", "Minus"), Variant(0xFFFFFFFEu));
    EXPECT_EQ(ReadRegistryValue(cu, "Brenlow\\Varnolt", "PasAdress"),
              Variant(Bytes{std::string("\0\1\xff", 3)}));
    EXPECT_EQ(ReadRegistryValue(cu, "Brenlow\\Varnolt", "Lines"),
              Variant(std::string("one\r\ntwo\nthree")));
    EXPECT_EQ(ReadRegistryValue(cu, "Brenlow\\Varnolt", ""), Variant(std::string("default")));
    EXPECT_EQ(ReadRegistryValue(cu, "Brenlow\\Varnolt", "Empty"), Variant(std::string()));
    // Reading alone could not show this clearly: an empty string is a value, and its existence is
    // asked for separately.
    EXPECT_TRUE(RegistryValueExists(cu, "Brenlow\\Varnolt", "Empty"));

    // Keys and names ignore case, Latin and Cyrillic alike; the parent key exists too.
    EXPECT_EQ(ReadRegistryValue(cu, "BRENLOW\\varnolt", "textheader"),
              ReadRegistryValue(cu, "Brenlow\\Varnolt", "TextHeader"));
    WriteRegistryValue(cu, "Brenlow\\Varnolt", "Имя", "a");
    EXPECT_TRUE(RegistryValueExists(cu, "Brenlow\\Varnolt", "ИМЯ"));
    EXPECT_TRUE(RegistryKeyExists(cu, "Brenlow"));
    // An empty path means the root itself, which exists without a section of its own.
    EXPECT_TRUE(RegistryKeyExists(cu, ""));
    // A key is matched by whole names, so the first letters of Varnolt are not enough.
    EXPECT_FALSE(RegistryKeyExists(cu, "Brenlow\\Var"));

    // The file is an ordinary export, private to the user.
    const std::string text = ReadWholeFile(UserHive());
    EXPECT_TRUE(text.starts_with("Windows Registry Editor Version 5.00\n"));
    // Writing to Brenlow\Varnolt also gave the parent a section header of its own.
    EXPECT_NE(text.find("[HKEY_CURRENT_USER\\Brenlow]\n"), std::string::npos);
    EXPECT_NE(text.find("\"AutoUpdate\"=dword:00000001\n"), std::string::npos);
    EXPECT_NE(text.find("\"PasAdress\"=hex:00,01,ff\n"), std::string::npos);
    EXPECT_NE(text.find("\"TextHeader\"=\"Тема \\\"x\\\" \\\\ end\\\\\"\n"), std::string::npos);
    struct stat info {};
    ASSERT_EQ(stat(UserHive().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(RegistryTest, MissingThingsReadEmpty) {
    // No hive file has been written at this point, so a missing file counts as an empty registry
    // and not as an error.
    EXPECT_EQ(ReadRegistryValue(RegistryRoot::CurrentUser, "Brenlow\\Varnolt", "X"), Variant());
    EXPECT_FALSE(RegistryKeyExists(RegistryRoot::CurrentUser, "Brenlow"));
    EXPECT_FALSE(RegistryValueExists(RegistryRoot::LocalMachine, "SOFTWARE", ""));
    WriteRegistryValue(RegistryRoot::CurrentUser, "Brenlow\\Varnolt", "Bin", Bytes{});
    // A binary value of no bytes is empty, but it exists.
    EXPECT_EQ(ReadRegistryValue(RegistryRoot::CurrentUser, "Brenlow\\Varnolt", "Bin"), Variant());
    EXPECT_TRUE(RegistryValueExists(RegistryRoot::CurrentUser, "Brenlow\\Varnolt", "Bin"));
}

TEST_F(RegistryTest, ParsesExportsAsRegeditWritesThem) {
    // The sample gathers what an export may contain: a byte order mark, CRLF line ends, a comment,
    // a default value, a hex list continued on the next line after a backslash, typed hex lists
    // and a dword with fewer than eight digits.
    const std::string text =
        "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n\r\n"
        "; comment\r\n"
        "[HKEY_CURRENT_USER\\A\\B]\r\n"
        "@=\"def\"\r\n"
        "\"Wrapped\"=hex:01,02,\\\r\n  03,04\r\n"
        "\"Expand\"=hex(2):25,00,41,00,25,00,00,00\r\n"
        "\"Multi\"=hex(7):41,00,00,00,00,00\r\n"
        "\"Small\"=dword:1f\r\n";
    const HiveDocument doc = HiveDocument::Parse(text);
    ASSERT_EQ(doc.HiveHealth(), Health::Good);
    EXPECT_EQ(doc.FindValue("HKEY_CURRENT_USER\\A\\B", "")->data, "def");
    EXPECT_EQ(doc.FindValue("HKEY_CURRENT_USER\\A\\B", "Wrapped")->data, "\1\2\3\4");
    // The hex(2) bytes are UTF-16 with the low byte first: 25 00, 41 00, 25 00 give %A%, and the
    // closing 00 00 is dropped from the text.
    EXPECT_EQ(doc.FindValue("HKEY_CURRENT_USER\\A\\B", "Expand")->data, "%A%");
    EXPECT_EQ(doc.FindValue("HKEY_CURRENT_USER\\A\\B", "Multi")->type, 7u);
    // A dword is held as four bytes, lowest first, so 1f becomes 1F 00 00 00. The length 4 keeps
    // the zero bytes in the expected string.
    EXPECT_EQ(doc.FindValue("HKEY_CURRENT_USER\\A\\B", "Small")->data,
              std::string("\x1f\0\0\0", 4));
    // There is no section for A alone; it exists because A\B lies below it.
    EXPECT_TRUE(doc.KeyExists("HKEY_CURRENT_USER\\A"));
    // What is written reads back the same.
    const HiveDocument again = HiveDocument::Parse(doc.Serialize());
    ASSERT_EQ(again.HiveHealth(), Health::Good);
    // The first output need not equal the input, which had CRLF and a wrapped line. Writing it,
    // reading it and writing it again must change nothing more.
    EXPECT_EQ(again.Serialize(), doc.Serialize());
    EXPECT_EQ(again.FindValue("HKEY_CURRENT_USER\\A\\B", "Expand")->type, kRegExpandString);

    struct Case {
        const char* text;
        Health health;
    };
    // Unreadable is the answer when the first line is no known header, even if good sections
    // follow it. Damaged covers the empty text and a good header followed by something that cannot
    // be accepted, such as a value before any key, a nine-digit dword, a bad hex digit or a
    // section that asks for a key's deletion.
    const Case cases[] = {
        {"", Health::Damaged},
        {"garbage\n[HKEY_CURRENT_USER\\A]\n\"x\"=\"1\"\n", Health::Unreadable},
        {"\x7f\x45\x4c\x46\x02\x01", Health::Unreadable},
        {"REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"x\"=\"1\"\n", Health::Good},
        {"Windows Registry Editor Version 5.00\n\"x\"=\"1\"\n", Health::Damaged},
        {"Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\A]\n\"x\"=\"unterminated\n",
         Health::Damaged},
        {"Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\A]\n\"x\"=dword:123456789\n",
         Health::Damaged},
        {"Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\A]\n\"x\"=hex:0g\n",
         Health::Damaged},
        {"Windows Registry Editor Version 5.00\n[-HKEY_CURRENT_USER\\A]\n", Health::Damaged},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HiveDocument::Parse(c.text).HiveHealth(), c.health) << c.text;
}

TEST_F(RegistryTest, EmptyOrTruncatedHiveIsDamagedNeverAGoodEmptyOne) {
    // What a power loss leaves: an empty file, or one cut inside its last line.
    const std::string good =
        "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Brenlow\\Varnolt]\n"
        "\"SmtpIp\"=\"mail.example\"\n\"SmtpTls\"=dword:00000001\n";
    // Cutting five characters leaves dword:0000, which could pass for a short but valid number.
    // Cutting one removes just the final line break. The missing line break is therefore what
    // gives a truncated file away, and a hive must end with one.
    const std::string cuts[] = {"", "   \n", good.substr(0, good.size() - 5),
                                good.substr(0, good.size() - 1)};
    for (const std::string& cut : cuts)
        EXPECT_EQ(HiveDocument::Parse(cut).HiveHealth(), Health::Damaged) << cut;
    EXPECT_EQ(HiveDocument::Parse(good).HiveHealth(), Health::Good);
    // A header with its line break and no keys is a good hive; emptiness is damage just when the
    // header is missing too.
    EXPECT_EQ(HiveDocument::Parse("REGEDIT4\r\n").HiveHealth(), Health::Good);

    // The empty file is kept aside before the first write replaces it.
    WriteText(UserHive(), "", 0600);
    ::testing::internal::CaptureStderr();
    WriteRegistryValue(RegistryRoot::CurrentUser, "Brenlow\\Varnolt", "SmtpPort", "25");
    const std::string said = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(BadCopies().size(), 1u);
    EXPECT_EQ(ReadWholeFile(BadCopies()[0]), "");
    // The person is told on stderr which file was in trouble.
    EXPECT_NE(said.find(UserHive()), std::string::npos) << said;
    EXPECT_EQ(HiveDocument::Parse(ReadWholeFile(UserHive())).HiveHealth(), Health::Good);
}

TEST_F(RegistryTest, CommentsSurviveARewrite) {
    WriteText(UserHive(),
              "Windows Registry Editor Version 5.00\r\n\r\n"
              "; written by the installer\r\n"
              "[HKEY_CURRENT_USER\\Brenlow\\Varnolt]\r\n"
              "\"SmtpIp\"=\"mail.example\"\r\n"
              ";the port of the relay\r\n"
              "\"SmtpPort\"=\"25\"\r\n"
              "\r\n"
              "; grid layout below\r\n"
              "[HKEY_CURRENT_USER\\Brenlow\\Varnolt\\Grid]\r\n"
              "\"Width\"=dword:00000010\r\n"
              "; the end\r\n",
              0600);
    // One write changes a value that has a comment above it, the other adds a value that is not
    // there yet, so both ways of editing a section are covered.
    WriteRegistryValue(RegistryRoot::CurrentUser, "Brenlow\\Varnolt", "SmtpPort", "587");
    WriteRegistryValue(RegistryRoot::CurrentUser, "Brenlow\\Varnolt", "ClearFiles", 0);
    const std::string text = ReadWholeFile(UserHive());
    EXPECT_TRUE(BadCopies().empty());
    // Each comment stays where it was: before the same key or value, in the same order.
    const std::vector<std::string> order = {
        "; written by the installer\n[HKEY_CURRENT_USER\\Brenlow\\Varnolt]\n",
        "\"SmtpIp\"=\"mail.example\"\n;the port of the relay\n\"SmtpPort\"=\"587\"\n",
        "\"ClearFiles\"=dword:00000000\n",
        "; grid layout below\n[HKEY_CURRENT_USER\\Brenlow\\Varnolt\\Grid]\n",
        "\"Width\"=dword:00000010\n; the end\n"};
    std::size_t at = 0;
    // Each search starts where the previous part ended, so a part that is present but out of order
    // fails as well.
    for (const std::string& part : order) {
        const std::size_t found = text.find(part, at);
        ASSERT_NE(found, std::string::npos) << part << "\nin:\n" << text;
        at = found + part.size();
    }
    // Comments are no values, and the file reads back the same after another rewrite.
    const HiveDocument doc = HiveDocument::Parse(text);
    EXPECT_EQ(doc.Serialize(), text);
    // The three are SmtpIp, SmtpPort and ClearFiles; a comment taken for a value would raise the
    // count.
    EXPECT_EQ(doc.Keys()[0].values.size(), 3u);
}

TEST_F(RegistryTest, Utf16ExportWithByteOrderMarkIsRead) {
    // The last character of TextHeader lies above U+FFFF, so the UTF-16 form needs a surrogate
    // pair for it.
    const std::string export8 =
        "Windows Registry Editor Version 5.00\r\n\r\n"
        "[HKEY_CURRENT_USER\\Brenlow\\Varnolt]\r\n"
        "\"TextHeader\"=\"Тема 𝄞\"\r\n"
        "\"SmtpTls\"=dword:00000001\r\n";
    // The two bytes FF FE mark UTF-16 with the low byte first, and the units appended below must
    // follow that order.
    std::string export16 = "\xFF\xFE";
    for (std::size_t i = 0; i < export8.size();) {
        // The cast matters where char is signed: a byte from 0x80 up would otherwise turn into a
        // huge code point.
        char32_t cp = static_cast<unsigned char>(export8[i]);
        std::size_t len = 1;
        // The first byte tells the length of the UTF-8 sequence, and the mask strips the length
        // bits. The tests run from the highest range down, because a byte such as F0 would also
        // pass the lower ones.
        if (cp >= 0xF0) {
            cp &= 0x07, len = 4;
        } else if (cp >= 0xE0) {
            cp &= 0x0F, len = 3;
        } else if (cp >= 0xC0) {
            cp &= 0x1F, len = 2;
        }
        // Each following byte adds six bits. For Т, the bytes D0 A2 give 10 hex from the first,
        // then 400 + 22 = 422, which is U+0422.
        for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (export8[i + k] & 0x3F);
        i += len;
        auto unit = [&](char32_t u) {
            export16.push_back(static_cast<char>(u & 0xFF));
            export16.push_back(static_cast<char>(u >> 8));
        };
        // A code point this large is split in two after taking off 0x10000. For U+1D11E the rest
        // is D11E: its upper bits, 34, give D834 and its lower ten bits, 11E, give DD1E.
        if (cp >= 0x10000) {
            unit(0xD800 + ((cp - 0x10000) >> 10));
            unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            unit(cp);
        }
    }
    WriteText(UserHive(), export16, 0600);
    EXPECT_EQ(ReadRegistryValue(RegistryRoot::CurrentUser, "Brenlow\\Varnolt", "TextHeader"),
              Variant(std::string("Тема 𝄞")));
    EXPECT_EQ(ReadRegistryValue(RegistryRoot::CurrentUser, "Brenlow\\Varnolt", "SmtpTls"),
              Variant(1u));
    // The next write keeps both values, as UTF-8, with nothing set aside.
    WriteRegistryValue(RegistryRoot::CurrentUser, "Brenlow\\Varnolt", "SmtpPort", "25");
    EXPECT_TRUE(BadCopies().empty());
    EXPECT_NE(ReadWholeFile(UserHive()).find("\"TextHeader\"=\"Тема 𝄞\"\n"), std::string::npos);
    // A UTF-16 file cut in the middle of a character is damaged, not good.
    EXPECT_EQ(HiveDocument::Parse(export16.substr(0, export16.size() - 1)).HiveHealth(),
              Health::Damaged);
}

TEST_F(RegistryTest, FileModeSurvivesAWrite) {
    // Two of the modes are wider than the 0600 a new hive gets, so a write that made the file anew
    // with that default would show up here.
    for (const mode_t mode : {0640u, 0664u, 0600u}) {
        WriteText(UserHive(), "Windows Registry Editor Version 5.00\n", mode);
        WriteRegistryValue(RegistryRoot::CurrentUser, "Brenlow\\Varnolt", "Mode", 1);
        struct stat info {};
        ASSERT_EQ(stat(UserHive().c_str(), &info), 0);
        // The mask 07777 takes in the setuid, setgid and sticky bits as well, so none of those may
        // appear either.
        EXPECT_EQ(info.st_mode & 07777, mode);
    }
}

TEST_F(RegistryTest, ValueNamedTwiceTheLastWinsAndSurvivesTheNextWrite) {
    WriteText(UserHive(),
              "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Brenlow\\Varnolt]\n"
              "\"SmtpIp\"=\"first.example\"\n"
              "\"SmtpPort\"=\"25\"\n"
              "\"SMTPIP\"=\"last.example\"\n",
              0600);
    // Names ignore case, so SmtpIp and SMTPIP are one value and the later line decides.
    EXPECT_EQ(ReadRegistryValue(RegistryRoot::CurrentUser, "Brenlow\\Varnolt", "SmtpIp"),
              Variant(std::string("last.example")));
    WriteRegistryValue(RegistryRoot::CurrentUser, "Brenlow\\Varnolt", "ClearFiles", 1);
    EXPECT_EQ(ReadRegistryValue(RegistryRoot::CurrentUser, "Brenlow\\Varnolt", "SmtpIp"),
              Variant(std::string("last.example")));
    const std::string text = ReadWholeFile(UserHive());
    EXPECT_EQ(text.find("first.example"), std::string::npos);
    // The first and the last place of the name are the same, so it stands there once. The text is
    // lowered because either spelling may be the one that is kept.
    EXPECT_EQ(AsciiLowerText(text).find("\"smtpip\""), AsciiLowerText(text).rfind("\"smtpip\""));
}

// The tests run as root, for whom file modes open everything: a folder and a socket stand
// in for a settings file the process cannot read (reading a folder fails; opening a
// socket fails).
TEST_F(RegistryTest, HiveThatCannotBeReadRefusesTheWriteAndStaysAsItIs) {
    std::filesystem::create_directories(UserHive() + "/inside");
    // A hive that exists but cannot be read is not treated like a missing one: going on as if it
    // were empty would lose the settings in it.
    EXPECT_THROW(WriteRegistryValue(RegistryRoot::CurrentUser, "Brenlow\\Varnolt", "X", 1),
                 RegistryError);
    EXPECT_TRUE(std::filesystem::is_directory(UserHive() + "/inside"));
    // The folder has to go, as bind creates the socket file itself and fails if the path is taken.
    std::filesystem::remove_all(UserHive());

    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path is a short fixed array. The strict comparison leaves room for the closing zero that
    // the copy below includes.
    ASSERT_LT(UserHive().size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, UserHive().c_str(), UserHive().size() + 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    EXPECT_THROW(WriteRegistryValue(RegistryRoot::CurrentUser, "Brenlow\\Varnolt", "X", 1),
                 RegistryError);
    struct stat info {};
    ASSERT_EQ(lstat(UserHive().c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_TRUE(BadCopies().empty());
    // A refused write must not leave a temporary file next to the hive.
    EXPECT_FALSE(Exists(UserHive() + ".tmp"));
    close(listener);
}

TEST_F(RegistryTest, SubKeysAreFoundByWholeNames) {
    // This document lives in memory alone. Its keys share beginnings on purpose: A B, AB and
    // AB\Deep all start with A, yet A is no key.
    HiveDocument doc;
    doc.SetValue("HKEY_CURRENT_USER\\Soft\\A B", {"x", kRegString, "1"});
    doc.SetValue("HKEY_CURRENT_USER\\Soft\\AB\\Deep", {"y", kRegString, "2"});
    doc.SetValue("HKEY_CURRENT_USER\\Soft\\Ж\\Ёлка", {"z", kRegString, "3"});
    struct Case {
        const char* path;
        bool exists;
        bool subKeys;
    };
    // The paths try letter case, names cut short, and doubled or trailing backslashes, which are
    // ignored. Ё is worth its own row: its small letter is 50 hex further on (0401 to 0451), while
    // Ж and most Russian letters move by 20 hex.
    const Case cases[] = {
        {"HKEY_CURRENT_USER\\Soft", true, true},
        {"HKEY_CURRENT_USER\\Soft\\A", false, false},
        {"HKEY_CURRENT_USER\\Soft\\a b", true, false},
        {"HKEY_CURRENT_USER\\soft\\ab", true, true},
        {"HKEY_CURRENT_USER\\Soft\\AB\\Dee", false, false},
        {"HKEY_CURRENT_USER\\Soft\\ж", true, true},
        {"HKEY_CURRENT_USER\\Soft\\Ж\\ЁЛКА", true, false},
        {"HKEY_CURRENT_USER\\Soft\\\\AB\\", true, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(doc.KeyExists(c.path), c.exists) << c.path;
        EXPECT_EQ(doc.HasSubKeys(c.path), c.subKeys) << c.path;
    }
    EXPECT_EQ(doc.FindValue("HKEY_CURRENT_USER\\SOFT\\ж\\ёлка", "Z")->data, "3");
    // Removing a path that is just the beginning of other names reports false and must leave those
    // keys alone, as the last check shows for A B.
    EXPECT_FALSE(doc.RemoveKey("HKEY_CURRENT_USER\\Soft\\A"));
    EXPECT_TRUE(doc.RemoveKey("HKEY_CURRENT_USER\\Soft\\AB\\DEEP"));
    EXPECT_TRUE(doc.KeyExists("HKEY_CURRENT_USER\\Soft\\AB"));  // listed on its own
    EXPECT_FALSE(doc.HasSubKeys("HKEY_CURRENT_USER\\Soft\\AB"));
    EXPECT_EQ(doc.FindValue("HKEY_CURRENT_USER\\Soft\\AB\\Deep", "y"), nullptr);
    EXPECT_EQ(doc.FindValue("HKEY_CURRENT_USER\\Soft\\A B", "X")->data, "1");
}

TEST_F(RegistryTest, DamagedHiveKeepsItsGoodValuesAndACopy) {
    WriteText(UserHive(),
              "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Brenlow\\Varnolt]\n"
              "\"SmtpIp\"=\"mail.example\"\n"
              "!!! garbage line !!!\n"
              "\"SmtpPort\"=\"25\"\n",
              0600);
    // SmtpPort stands after the bad line, so reading goes on past the damage instead of stopping
    // there.
    EXPECT_EQ(ReadRegistryValue(RegistryRoot::CurrentUser, "Brenlow\\Varnolt", "SmtpPort"),
              Variant(std::string("25")));
    WriteRegistryValue(RegistryRoot::CurrentUser, "Brenlow\\Varnolt", "ClearFiles", 0);
    const auto copies = BadCopies();
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_NE(ReadWholeFile(copies[0]).find("garbage line"), std::string::npos);
    // The rewritten hive drops the bad line and is good again; the line lives on in the copy
    // alone.
    EXPECT_EQ(HiveDocument::Parse(ReadWholeFile(UserHive())).HiveHealth(), Health::Good);
    EXPECT_EQ(ReadRegistryValue(RegistryRoot::CurrentUser, "Brenlow\\Varnolt", "SmtpIp"),
              Variant(std::string("mail.example")));
    EXPECT_EQ(ReadRegistryValue(RegistryRoot::CurrentUser, "Brenlow\\Varnolt", "ClearFiles"),
              Variant(0u));
}

TEST_F(RegistryTest, UnreadableHiveReadsEmptyAndIsSetAsideOnWrite) {
    // The length 36 counts the leading zero byte and leaves out the literal's own closing zero.
    // The copy is checked against the same size later.
    WriteText(UserHive(), std::string("\0\1binary junk\n[HKEY_CURRENT_USER\\A]\n", 36), 0600);
    EXPECT_EQ(ReadRegistryValue(RegistryRoot::CurrentUser, "A", ""), Variant());
    // The section line for A is well formed, but nothing is taken from a file whose beginning is
    // not a known header.
    EXPECT_FALSE(RegistryKeyExists(RegistryRoot::CurrentUser, "A"));
    WriteRegistryValue(RegistryRoot::CurrentUser, "Brenlow\\Varnolt", "Update", "/srv/upd");
    ASSERT_EQ(BadCopies().size(), 1u);
    EXPECT_EQ(ReadWholeFile(BadCopies()[0]).size(), 36u);
    EXPECT_EQ(ReadRegistryValue(RegistryRoot::CurrentUser, "Brenlow\\Varnolt", "Update"),
              Variant(std::string("/srv/upd")));
}

TEST_F(RegistryTest, RefusedWritesThrowAndChangeNothing) {
    // Line breaks in names would break the file; they are refused with a clear error.
    EXPECT_THROW(WriteRegistryValue(RegistryRoot::CurrentUser, "A\nB", "x", 1), RegistryError);
    EXPECT_THROW(WriteRegistryValue(RegistryRoot::CurrentUser, "A", "x\ny", 1), RegistryError);
    // The root itself takes no values; at least one key name is needed.
    EXPECT_THROW(WriteRegistryValue(RegistryRoot::CurrentUser, "", "x", 1), RegistryError);
    // The names are refused before anything reaches the disk, so not even an empty hive appears.
    EXPECT_FALSE(Exists(UserHive()));
    // A hive whose folder cannot exist (works even for root, unlike file modes).
    WriteText(root_ + "/etc/blocker", "not a folder");
    Set("VARNOLT_SYSTEM_HIVE", root_ + "/etc/blocker/registry.reg");
    // EXPECT_THROW would check the type alone; catching the error by hand lets the test look at
    // its text too.
    try {
        WriteRegistryValue(RegistryRoot::ClassesRoot, "CLSID\\{X}", "", "x");
        FAIL() << "the write was not refused";
    } catch (const RegistryError& error) {
        EXPECT_NE(std::string(error.what()).find("Ошибка записи в реестр"), std::string::npos);
    }
}

TEST_F(RegistryTest, SystemHiveHoldsMachineAndClassesRoots) {
    // Both roots share this one file, told apart by the root name at the start of each section.
    WriteText(root_ + "/etc/registry.reg",
              "Windows Registry Editor Version 5.00\n\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\X]\n@=\"machine\"\n\n"
              "[HKEY_CLASSES_ROOT\\X]\n@=\"classes\"\n");
    EXPECT_EQ(ReadRegistryValue(RegistryRoot::LocalMachine, "SOFTWARE\\X", ""),
              Variant(std::string("machine")));
    EXPECT_EQ(ReadRegistryValue(RegistryRoot::ClassesRoot, "X", ""),
              Variant(std::string("classes")));
    // The key X exists under the classes root, yet the current user's root must not see it.
    EXPECT_EQ(ReadRegistryValue(RegistryRoot::CurrentUser, "X", ""), Variant());
    // A key with sub-keys is not deleted; an empty one is; a missing one reports false.
    WriteRegistryValue(RegistryRoot::ClassesRoot, "X\\Sub", "", "s");
    // Sub-keys have to be deleted first, from the deepest upwards; the calls below follow that
    // order.
    EXPECT_THROW(DeleteRegistryKey(RegistryRoot::ClassesRoot, "X"), RegistryError);
    EXPECT_TRUE(DeleteRegistryKey(RegistryRoot::ClassesRoot, "X\\Sub"));
    EXPECT_TRUE(DeleteRegistryKey(RegistryRoot::ClassesRoot, "X"));
    EXPECT_FALSE(DeleteRegistryKey(RegistryRoot::ClassesRoot, "X"));
    // Deleting classes keys rewrites the shared file, and the machine's section must survive it.
    EXPECT_EQ(ReadRegistryValue(RegistryRoot::LocalMachine, "SOFTWARE\\X", ""),
              Variant(std::string("machine")));
}

TEST_F(RegistryTest, TwoProcessesWritingAtOnceLoseNothing) {
    constexpr int kEach = 60;
    // The inner lambda copies the prefix, because it runs after the call that made it has
    // returned.
    auto writer = [](const char* prefix) {
        return [prefix] {
            for (int i = 0; i < kEach; ++i)
                WriteRegistryValue(RegistryRoot::CurrentUser, "Brenlow\\Race",
                                   std::string(prefix) + std::to_string(i), i);
            return 0;
        };
    };
    // Both children are started before either is waited for, so that their writes overlap. Each
    // write loads the hive, changes it and saves it; without a lock held over all three steps, one
    // process would save over the other's new value.
    const pid_t a = ForkChild(writer("a"));
    const pid_t b = ForkChild(writer("b"));
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    EXPECT_EQ(WaitChild(a), 0);
    EXPECT_EQ(WaitChild(b), 0);
    const HiveDocument doc = RegistryHive(UserHive()).Load();
    ASSERT_EQ(doc.HiveHealth(), Health::Good);
    // All 120 names, a0 to a59 and b0 to b59, must be there; a single lost update leaves a gap.
    for (const char* prefix : {"a", "b"})
        for (int i = 0; i < kEach; ++i)
            EXPECT_NE(doc.FindValue("HKEY_CURRENT_USER\\Brenlow\\Race",
                                    std::string(prefix) + std::to_string(i)),
                      nullptr)
                << prefix << i;
}

TEST_F(RegistryTest, KilledWriterLeavesAValidHive) {
    // This value is written before any child starts, so later rounds can tell a hive that was kept
    // from one that was begun anew.
    WriteRegistryValue(RegistryRoot::CurrentUser, "Brenlow\\Varnolt", "Keep", "kept");
    for (int round = 0; round < 6; ++round) {
        // The child writes until it is killed. Its names repeat after 300, which stops the file
        // from growing without end, and the long values make each save take longer.
        const pid_t child = ForkChild([] {
            for (int i = 0;; ++i)
                WriteRegistryValue(RegistryRoot::CurrentUser, "Brenlow\\Spin",
                                   "v" + std::to_string(i % 300), std::string(200, 'x'));
            return 0;
        });
        ASSERT_GT(child, 0);
        // The wait grows from 15 to 70 milliseconds over the six rounds, so the kill lands at
        // different moments of the child's work.
        std::this_thread::sleep_for(std::chrono::milliseconds(15 + 11 * round));
        kill(child, SIGKILL);
        // The result 137, which is 128 + 9, shows that the child was still writing when the signal
        // came and had not ended by an error of its own.
        EXPECT_EQ(WaitChild(child), 128 + SIGKILL);
        const HiveDocument doc = HiveDocument::Parse(ReadWholeFile(UserHive()));
        // Damaged would mean a half-written file had taken the hive's place. The old or the new
        // content are both fine, as long as it is whole.
        ASSERT_EQ(doc.HiveHealth(), Health::Good) << "round " << round;
        ASSERT_NE(doc.FindValue("HKEY_CURRENT_USER\\Brenlow\\Varnolt", "Keep"), nullptr);
    }
    // The lock went with the killed process: the next write goes through.
    WriteRegistryValue(RegistryRoot::CurrentUser, "Brenlow\\Varnolt", "After", 7);
    EXPECT_EQ(ReadRegistryValue(RegistryRoot::CurrentUser, "Brenlow\\Varnolt", "After"),
              Variant(7u));
}

}  // namespace
}  // namespace varnolt
