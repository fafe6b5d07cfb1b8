#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>

#include "isolated_home.h"
#include "platform/registry_hive.h"

namespace varnolt {
namespace {

using namespace testing_support;
using Health = HiveDocument::Health;

class RegistryTest : public IsolatedHome {
protected:
    std::string UserHive() const { return home_ + "/.config/varnolt/registry.reg"; }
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
    WriteRegistryValue(cu, "Brenlow\\Varnolt", "TextHeader", "Тема \"x\" \\ end\\");
    WriteRegistryValue(cu, "Brenlow\\Varnolt", "AutoUpdate", 1);
    WriteRegistryValue(cu, "Brenlow\\Varnolt", "Minus", -2);
    WriteRegistryValue(cu, "Brenlow\\Varnolt", "PasAdress", Bytes{std::string("\0\1\xff", 3)});
    WriteRegistryValue(cu, "Brenlow\\Varnolt", "Lines", "one\r\ntwo\nthree");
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
    EXPECT_TRUE(RegistryValueExists(cu, "Brenlow\\Varnolt", "Empty"));

    // Keys and names ignore case, Latin and Cyrillic alike; the parent key exists too.
    EXPECT_EQ(ReadRegistryValue(cu, "BRENLOW\\varnolt", "textheader"),
              ReadRegistryValue(cu, "Brenlow\\Varnolt", "TextHeader"));
    WriteRegistryValue(cu, "Brenlow\\Varnolt", "Имя", "a");
    EXPECT_TRUE(RegistryValueExists(cu, "Brenlow\\Varnolt", "ИМЯ"));
    EXPECT_TRUE(RegistryKeyExists(cu, "Brenlow"));
    EXPECT_TRUE(RegistryKeyExists(cu, ""));
    EXPECT_FALSE(RegistryKeyExists(cu, "Brenlow\\Var"));

    // The file is an ordinary export, private to the user.
    const std::string text = ReadText(UserHive());
    EXPECT_TRUE(text.starts_with("Windows Registry Editor Version 5.00\n"));
    EXPECT_NE(text.find("[HKEY_CURRENT_USER\\Brenlow]\n"), std::string::npos);
    EXPECT_NE(text.find("\"AutoUpdate\"=dword:00000001\n"), std::string::npos);
    EXPECT_NE(text.find("\"PasAdress\"=hex:00,01,ff\n"), std::string::npos);
    EXPECT_NE(text.find("\"TextHeader\"=\"Тема \\\"x\\\" \\\\ end\\\\\"\n"), std::string::npos);
    struct stat info {};
    ASSERT_EQ(stat(UserHive().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(RegistryTest, MissingThingsReadEmpty) {
    EXPECT_EQ(ReadRegistryValue(RegistryRoot::CurrentUser, "Brenlow\\Varnolt", "X"), Variant());
    EXPECT_FALSE(RegistryKeyExists(RegistryRoot::CurrentUser, "Brenlow"));
    EXPECT_FALSE(RegistryValueExists(RegistryRoot::LocalMachine, "SOFTWARE", ""));
    WriteRegistryValue(RegistryRoot::CurrentUser, "Brenlow\\Varnolt", "Bin", Bytes{});
    // A binary value of no bytes is empty, but it exists.
    EXPECT_EQ(ReadRegistryValue(RegistryRoot::CurrentUser, "Brenlow\\Varnolt", "Bin"), Variant());
    EXPECT_TRUE(RegistryValueExists(RegistryRoot::CurrentUser, "Brenlow\\Varnolt", "Bin"));
}

TEST_F(RegistryTest, ParsesExportsAsRegeditWritesThem) {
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
    EXPECT_EQ(doc.FindValue("HKEY_CURRENT_USER\\A\\B", "Expand")->data, "%A%");
    EXPECT_EQ(doc.FindValue("HKEY_CURRENT_USER\\A\\B", "Multi")->type, 7u);
    EXPECT_EQ(doc.FindValue("HKEY_CURRENT_USER\\A\\B", "Small")->data,
              std::string("\x1f\0\0\0", 4));
    EXPECT_TRUE(doc.KeyExists("HKEY_CURRENT_USER\\A"));
    // What is written reads back the same.
    const HiveDocument again = HiveDocument::Parse(doc.Serialize());
    ASSERT_EQ(again.HiveHealth(), Health::Good);
    EXPECT_EQ(again.Serialize(), doc.Serialize());
    EXPECT_EQ(again.FindValue("HKEY_CURRENT_USER\\A\\B", "Expand")->type, kRegExpandString);

    struct Case {
        const char* text;
        Health health;
    };
    const Case cases[] = {
        {"", Health::Good},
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
    for (const auto& c : cases) EXPECT_EQ(HiveDocument::Parse(c.text).HiveHealth(), c.health) << c.text;
}

TEST_F(RegistryTest, DamagedHiveKeepsItsGoodValuesAndACopy) {
    WriteText(UserHive(),
              "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Brenlow\\Varnolt]\n"
              "\"SmtpIp\"=\"mail.example\"\n"
              "!!! garbage line !!!\n"
              "\"SmtpPort\"=\"25\"\n",
              0600);
    EXPECT_EQ(ReadRegistryValue(RegistryRoot::CurrentUser, "Brenlow\\Varnolt", "SmtpPort"),
              Variant(std::string("25")));
    WriteRegistryValue(RegistryRoot::CurrentUser, "Brenlow\\Varnolt", "ClearFiles", 0);
    const auto copies = BadCopies();
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_NE(ReadText(copies[0]).find("garbage line"), std::string::npos);
    EXPECT_EQ(HiveDocument::Parse(ReadText(UserHive())).HiveHealth(), Health::Good);
    EXPECT_EQ(ReadRegistryValue(RegistryRoot::CurrentUser, "Brenlow\\Varnolt", "SmtpIp"),
              Variant(std::string("mail.example")));
    EXPECT_EQ(ReadRegistryValue(RegistryRoot::CurrentUser, "Brenlow\\Varnolt", "ClearFiles"),
              Variant(0u));
}

TEST_F(RegistryTest, UnreadableHiveReadsEmptyAndIsSetAsideOnWrite) {
    WriteText(UserHive(), std::string("\0\1binary junk\n[HKEY_CURRENT_USER\\A]\n", 36), 0600);
    EXPECT_EQ(ReadRegistryValue(RegistryRoot::CurrentUser, "A", ""), Variant());
    EXPECT_FALSE(RegistryKeyExists(RegistryRoot::CurrentUser, "A"));
    WriteRegistryValue(RegistryRoot::CurrentUser, "Brenlow\\Varnolt", "Update", "/srv/upd");
    ASSERT_EQ(BadCopies().size(), 1u);
    EXPECT_EQ(ReadText(BadCopies()[0]).size(), 36u);
    EXPECT_EQ(ReadRegistryValue(RegistryRoot::CurrentUser, "Brenlow\\Varnolt", "Update"),
              Variant(std::string("/srv/upd")));
}

TEST_F(RegistryTest, RefusedWritesThrowAndChangeNothing) {
    // Line breaks in names would break the file; they are refused with a clear error.
    EXPECT_THROW(WriteRegistryValue(RegistryRoot::CurrentUser, "A\nB", "x", 1), RegistryError);
    EXPECT_THROW(WriteRegistryValue(RegistryRoot::CurrentUser, "A", "x\ny", 1), RegistryError);
    EXPECT_THROW(WriteRegistryValue(RegistryRoot::CurrentUser, "", "x", 1), RegistryError);
    EXPECT_FALSE(Exists(UserHive()));
    // A hive whose folder cannot exist (works even for root, unlike file modes).
    WriteText(root_ + "/etc/blocker", "not a folder");
    Set("VARNOLT_SYSTEM_HIVE", root_ + "/etc/blocker/registry.reg");
    try {
        WriteRegistryValue(RegistryRoot::ClassesRoot, "CLSID\\{X}", "", "x");
        FAIL() << "the write was not refused";
    } catch (const RegistryError& error) {
        EXPECT_NE(std::string(error.what()).find("Ошибка записи в реестр"), std::string::npos);
    }
}

TEST_F(RegistryTest, SystemHiveHoldsMachineAndClassesRoots) {
    WriteText(root_ + "/etc/registry.reg",
              "Windows Registry Editor Version 5.00\n\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\X]\n@=\"machine\"\n\n"
              "[HKEY_CLASSES_ROOT\\X]\n@=\"classes\"\n");
    EXPECT_EQ(ReadRegistryValue(RegistryRoot::LocalMachine, "SOFTWARE\\X", ""),
              Variant(std::string("machine")));
    EXPECT_EQ(ReadRegistryValue(RegistryRoot::ClassesRoot, "X", ""),
              Variant(std::string("classes")));
    EXPECT_EQ(ReadRegistryValue(RegistryRoot::CurrentUser, "X", ""), Variant());
    // A key with sub-keys is not deleted; an empty one is; a missing one reports false.
    WriteRegistryValue(RegistryRoot::ClassesRoot, "X\\Sub", "", "s");
    EXPECT_THROW(DeleteRegistryKey(RegistryRoot::ClassesRoot, "X"), RegistryError);
    EXPECT_TRUE(DeleteRegistryKey(RegistryRoot::ClassesRoot, "X\\Sub"));
    EXPECT_TRUE(DeleteRegistryKey(RegistryRoot::ClassesRoot, "X"));
    EXPECT_FALSE(DeleteRegistryKey(RegistryRoot::ClassesRoot, "X"));
    EXPECT_EQ(ReadRegistryValue(RegistryRoot::LocalMachine, "SOFTWARE\\X", ""),
              Variant(std::string("machine")));
}

TEST_F(RegistryTest, TwoProcessesWritingAtOnceLoseNothing) {
    constexpr int kEach = 60;
    auto writer = [](const char* prefix) {
        return [prefix] {
            for (int i = 0; i < kEach; ++i)
                WriteRegistryValue(RegistryRoot::CurrentUser, "Brenlow\\Race",
                                   std::string(prefix) + std::to_string(i), i);
            return 0;
        };
    };
    const pid_t a = ForkChild(writer("a"));
    const pid_t b = ForkChild(writer("b"));
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    EXPECT_EQ(WaitChild(a), 0);
    EXPECT_EQ(WaitChild(b), 0);
    const HiveDocument doc = RegistryHive(UserHive()).Load();
    ASSERT_EQ(doc.HiveHealth(), Health::Good);
    for (const char* prefix : {"a", "b"})
        for (int i = 0; i < kEach; ++i)
            EXPECT_NE(doc.FindValue("HKEY_CURRENT_USER\\Brenlow\\Race",
                                    std::string(prefix) + std::to_string(i)),
                      nullptr)
                << prefix << i;
}

TEST_F(RegistryTest, KilledWriterLeavesAValidHive) {
    WriteRegistryValue(RegistryRoot::CurrentUser, "Brenlow\\Varnolt", "Keep", "kept");
    for (int round = 0; round < 6; ++round) {
        const pid_t child = ForkChild([] {
            for (int i = 0;; ++i)
                WriteRegistryValue(RegistryRoot::CurrentUser, "Brenlow\\Spin",
                                   "v" + std::to_string(i % 300), std::string(200, 'x'));
            return 0;
        });
        ASSERT_GT(child, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(15 + 11 * round));
        kill(child, SIGKILL);
        EXPECT_EQ(WaitChild(child), 128 + SIGKILL);
        const HiveDocument doc = HiveDocument::Parse(ReadText(UserHive()));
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
