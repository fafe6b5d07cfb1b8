/*
 * Checks the desktop entries that are written, read back and deleted, the folders that hold them,
 * version texts read from executables, class keys in the registry hive, and pages handed to
 * xdg-open. Expected paths are built from home_, work_ and root_ of the isolated home, to which
 * the fixture adds a Desktop folder. Shortcuts go round trip: a create or save call writes a
 * .desktop file and ReadShortcut parses it again. Steps inside a test build on each other through
 * user-dirs.dirs, the environment and files left by earlier steps, so their order matters.
 */
#include "desktop/shortcuts.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "desktop/app_class.h"
#include "desktop/process_runner.h"
#include "desktop/shell_open.h"
#include "platform/registry_hive.h"
#include "platform/version_info.h"
#include "testkit/isolated_home.h"
#include "version.h"

namespace varnolt {
namespace {

using namespace testing_support;

// The desktop folder has to exist before a test body runs, because SpecialFolderPath answers an
// empty text for a desktop that is missing.
class ShortcutsTest : public IsolatedHome {
protected:
    void SetUp() override {
        IsolatedHome::SetUp();
        desktop_ = home_ + "/Desktop";
        std::filesystem::create_directories(desktop_);
    }
    // Stays at $HOME/Desktop even when a test points user-dirs.dirs elsewhere, so it is the
    // default place and not necessarily the desktop in use.
    std::string desktop_;
};

// The test rewrites user-dirs.dirs and asks again within one process, so the answer has to follow
// the file and cannot be one remembered from the first call.
TEST_F(ShortcutsTest, SpecialFolders) {
    EXPECT_EQ(SpecialFolderPath(kFolderDesktop), desktop_);
    // The user's own desktop folder from user-dirs.dirs.
    std::filesystem::create_directories(home_ + "/Рабочий стол");
    // The value is given relative to $HOME and must come back with the home path filled in; the
    // line starting with # has to be passed over.
    WriteText(home_ + "/.config/user-dirs.dirs",
              "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Рабочий стол\"\n");
    EXPECT_EQ(SpecialFolderPath(kFolderDesktop), home_ + "/Рабочий стол");
    // A desktop folder that does not exist is no desktop to list or delete from.
    WriteText(home_ + "/.config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Стол\"\n");
    EXPECT_EQ(SpecialFolderPath(kFolderDesktop), "");
    // DesktopFolder names the configured folder whether or not it is there, while
    // SpecialFolderPath answers only for one that exists.
    EXPECT_EQ(DesktopFolder(), home_ + "/Стол");
    EXPECT_FALSE(DeleteDesktopShortcut("X"));
    // The service keywords make no desktop folder of their own.
    EXPECT_FALSE(CreateDesktopShortcut("/bin/true", "X", "", "", ""));
    // The last argument decides whether a missing desktop is made. With false the call fails and
    // the error names the folder; the next test passes true.
    EXPECT_EQ(SaveDesktopShortcut("/bin/true", "X", "", "", "", false).error,
              "Папки рабочего стола " + home_ + "/Стол нет.");
    EXPECT_FALSE(Exists(home_ + "/Стол"));

    EXPECT_EQ(SpecialFolderPath(kFolderStartup), home_ + "/.config/autostart");
    EXPECT_TRUE(std::filesystem::is_directory(home_ + "/.config/autostart"));
    // A number that stands for no supported folder gives the same empty text as a missing desktop.
    EXPECT_EQ(SpecialFolderPath(5), "");
}

// The desktop the desktop names is made when it is missing; when it cannot be, the
// answer says which folder and why.
TEST_F(ShortcutsTest, MissingDesktopIsCreatedOrNamedInTheError) {
    struct Case {
        const char* dirs;  // user-dirs.dirs; empty: none
        std::string desktop;
    };
    // Three ways to a missing desktop: no user-dirs.dirs at all, so the default name counts; a
    // value whose trailing slash must not stay in the path; and a folder two levels deep, where a
    // has to be made before b.
    const Case cases[] = {
        {"", home_ + "/Desktop"},
        {"XDG_DESKTOP_DIR=\"$HOME/Рабочий стол/\"\n", home_ + "/Рабочий стол"},
        {"XDG_DESKTOP_DIR=\"$HOME/a/b\"\n", home_ + "/a/b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desktop);
        // SetUp has made the default desktop and the previous round left its own file. Without
        // clearing both, the first case would find its folder ready and prove nothing about making
        // it.
        std::filesystem::remove_all(desktop_);
        std::filesystem::remove(home_ + "/.config/user-dirs.dirs");
        if (*c.dirs) WriteText(home_ + "/.config/user-dirs.dirs", c.dirs);
        ASSERT_FALSE(Exists(c.desktop));
        const ShortcutResult result = SaveDesktopShortcut("/bin/true", "X", "", "", "", true);
        EXPECT_TRUE(result.saved) << result.error;
        EXPECT_EQ(result.error, "");
        EXPECT_EQ(ReadShortcut(c.desktop + "/X.desktop").targetPath, "/bin/true");
    }

    // A file where the folder should be: nothing is written, and the error names it.
    WriteText(home_ + "/plain", "a file");
    WriteText(home_ + "/.config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/plain/desk\"\n");
    // The parent of the wanted folder is a plain file, so making the folder fails with
    // not_a_directory. The expected reason is taken from the same system message rather than
    // spelled out here.
    ShortcutResult result = SaveDesktopShortcut("/bin/true", "X", "", "", "", true);
    EXPECT_FALSE(result.saved);
    EXPECT_EQ(result.error, "Папка рабочего стола " + home_ + "/plain/desk не создана: " +
                                std::make_error_code(std::errc::not_a_directory).message() + ".");
    EXPECT_FALSE(CreateDesktopShortcut("/bin/true", "X", "", "", ""));

    // A folder that holds a folder of the shortcut's name: the file is named.
    WriteText(home_ + "/.config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n");
    // The inner folder keeps X.desktop from being empty, so it could not be dropped as an empty
    // folder to make room for the file either.
    std::filesystem::create_directories(desktop_ + "/X.desktop/inside");
    result = SaveDesktopShortcut("/bin/true", "X", "", "", "", true);
    EXPECT_FALSE(result.saved);
    EXPECT_EQ(result.error, "Файл " + desktop_ + "/X.desktop не записан: " +
                                std::make_error_code(std::errc::is_a_directory).message() + ".");
}

TEST_F(ShortcutsTest, DesktopShortcutDefaultsAndRoundTrip) {
    // The arguments are target, name, working folder, description and program arguments; the last
    // three are left empty here to bring out the defaults.
    ASSERT_TRUE(CreateDesktopShortcut("Varnolt", "Рассылка почтовых сообщений", "", "", ""));
    const std::string path = desktop_ + "/Рассылка почтовых сообщений.desktop";
    const ShortcutInfo info = ReadShortcut(path);
    EXPECT_EQ(info.shortcutPath, path);
    EXPECT_EQ(info.targetPath, work_ + "/Varnolt");              // made absolute
    EXPECT_EQ(info.workingFolder, work_);                        // the current folder
    EXPECT_EQ(info.description, "Рассылка почтовых сообщений");  // the name
    EXPECT_EQ(info.arguments, "");
    const std::string text = ReadWholeFile(path);
    EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
    EXPECT_NE(text.find("Name=Рассылка почтовых сообщений\n"), std::string::npos);

    // Awkward targets and arguments survive the Exec quoting rules unchanged.
    struct Case {
        const char* target;
        const char* arguments;
    };
    // The targets and arguments hold what an Exec line treats specially: blanks, quotes,
    // backslashes, $, backquotes and the percent sign, which starts a field code unless it is
    // doubled.
    const Case cases[] = {
        {"/opt/my app/run", "-a \"two words\" 100%"},
        {"/opt/x/$HOME`id`", "\"quote\\\"inside\" back\\slash ;|&"},
        {"/opt/plain", "line\nbreak"},
    };
    // Each case writes the same Case.desktop, so a later one replaces the file of the one before.
    for (const auto& c : cases) {
        ASSERT_TRUE(CreateDesktopShortcut(c.target, "Case", "/w d", "Описание", c.arguments));
        const ShortcutInfo read = ReadShortcut(desktop_ + "/Case.desktop");
        EXPECT_EQ(read.targetPath, c.target);
        // Arguments are compared after splitting, as their quoting may change on the way: -a "two
        // words" 100% has to stay the three arguments -a, two words and 100%.
        EXPECT_EQ(SplitCommandArguments(read.arguments), SplitCommandArguments(c.arguments))
            << c.arguments;
        EXPECT_EQ(read.workingFolder, "/w d");
        EXPECT_EQ(read.description, "Описание");
    }
    // Exactly one entry file: the text of the arguments never adds lines of its own.
    const std::string text2 = ReadWholeFile(desktop_ + "/Case.desktop");
    // The file is that of the last case, whose argument contains a line break. Written as it
    // stands, that break would make nine lines instead of eight.
    EXPECT_EQ(std::count(text2.begin(), text2.end(), '\n'), 8);

    // A name that would leave the desktop is refused; no name takes the target's stem.
    EXPECT_FALSE(CreateDesktopShortcut("/bin/true", "../escape", "", "", ""));
    // From the desktop folder, ../escape would lead to the home folder, so that is where a stray
    // file would turn up.
    EXPECT_FALSE(Exists(home_ + "/escape.desktop"));
    EXPECT_TRUE(CreateDesktopShortcut("/opt/tool.new.bin", "", "", "", ""));
    // The stem ends at the first dot: tool.new.bin gives tool and not tool.new.
    EXPECT_TRUE(Exists(desktop_ + "/tool.desktop"));
    EXPECT_FALSE(CreateDesktopShortcut("", "Name", "", "", ""));
}

TEST_F(ShortcutsTest, StartupShortcutNamesAndDeletion) {
    ASSERT_TRUE(CreateStartupShortcut("/opt/apps/report.old.exe", "-min"));
    const std::string path = home_ + "/.config/autostart/report.desktop";
    const ShortcutInfo info = ReadShortcut(path);
    EXPECT_EQ(info.targetPath, "/opt/apps/report.old.exe");
    // A startup entry takes the target's own folder as working folder, unlike a desktop one, which
    // defaults to the current folder.
    EXPECT_EQ(info.workingFolder, "/opt/apps");
    EXPECT_EQ(info.description, "report");
    EXPECT_EQ(info.arguments, "-min");
    EXPECT_FALSE(CreateStartupShortcut("", ""));

    // Every shortcut to the target goes, whatever its name, matched without case.
    ASSERT_TRUE(CreateDesktopShortcut("/opt/Apps/Varnolt", "One", "", "", ""));
    ASSERT_TRUE(CreateDesktopShortcut("/opt/apps/varnolt", "Two", "", "", "-x"));
    ASSERT_TRUE(CreateDesktopShortcut("/opt/apps/other", "Three", "", "", ""));
    // A folder whose name looks like a shortcut lies among the entries, and the deletion has to
    // get past it.
    std::filesystem::create_directories(desktop_ + "/folder.desktop");
    EXPECT_TRUE(DeleteShortcutsToTarget(kFolderDesktop, "/OPT/APPS/VARNOLT"));
    EXPECT_FALSE(Exists(desktop_ + "/One.desktop"));
    EXPECT_FALSE(Exists(desktop_ + "/Two.desktop"));
    EXPECT_TRUE(Exists(desktop_ + "/Three.desktop"));
    // Both matching entries are gone by now, and a call that deletes nothing answers false.
    EXPECT_FALSE(DeleteShortcutsToTarget(kFolderDesktop, "/opt/apps/varnolt"));
    EXPECT_TRUE(DeleteShortcutsToTarget(kFolderStartup, "/opt/apps/report.old.exe"));

    EXPECT_TRUE(DeleteDesktopShortcut("Three"));
    EXPECT_FALSE(DeleteDesktopShortcut("Three"));
    EXPECT_FALSE(DeleteDesktopShortcut("folder"));
    EXPECT_FALSE(DeleteDesktopShortcut("../x"));
}

TEST_F(ShortcutsTest, VersionInfoOfOurOwnExecutablesOnly) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe");
    EXPECT_EQ(VersionInfoText(self, "FileVersion"), VARNOLT_VERSION_TEXT);
    // The key is given in lower case on purpose: names in the version record are matched without
    // case.
    EXPECT_EQ(VersionInfoText(self, "companyname"), "Brenlow");
    EXPECT_EQ(VersionInfoText(self, "Missing"), "");
    EXPECT_EQ(VersionInfoText("/bin/sh", "FileVersion"), "");
    EXPECT_EQ(VersionInfoText(root_ + "/absent", "FileVersion"), "");
    // The two adjacent literals are joined at compile time, so VARNOLT_VERSION_TEXT has to be a
    // string literal macro.
    EXPECT_TRUE(OwnVersionRecord().find("FileVersion=" VARNOLT_VERSION_TEXT) !=
                std::string_view::npos);
}

TEST_F(ShortcutsTest, AppClassRegistration) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe");
    const std::string guid = "{01234567-89AB-CDEF-0123-456789ABCDEF}";
    ASSERT_EQ(RegisterAppClass(guid, self), kResultOk);
    const std::string key = "CLSID\\" + guid;
    EXPECT_EQ(ReadRegistryValue(RegistryRoot::ClassesRoot, key, ""),
              Variant(std::string("Brenlow")));
    EXPECT_EQ(ReadRegistryValue(RegistryRoot::ClassesRoot, key + "\\InprocServer32", ""),
              Variant(self));
    EXPECT_EQ(ReadRegistryValue(RegistryRoot::ClassesRoot, key + "\\Version", ""),
              Variant(std::string(VARNOLT_VERSION_TEXT)));
    // A module without version information is shown by its file name.
    ASSERT_EQ(RegisterAppClass(guid, "/bin/sh"), kResultOk);
    // Registering the same guid again replaces the earlier default value, so no separate removal
    // is needed in between.
    EXPECT_EQ(ReadRegistryValue(RegistryRoot::ClassesRoot, key, ""), Variant(std::string("sh")));

    EXPECT_EQ(UnregisterAppClass(guid), kResultOk);
    EXPECT_FALSE(RegistryKeyExists(RegistryRoot::ClassesRoot, key));
    EXPECT_EQ(UnregisterAppClass(guid), kResultOk);  // nothing to remove

    // A classes hive the installation keeps out of reach refuses the registration.
    WriteText(root_ + "/etc/blocker", "x");
    // The hive path leads through a plain file, so nothing can be created there. This step stays
    // last, because the variable would spoil the registry calls above.
    Set("VARNOLT_SYSTEM_HIVE", root_ + "/etc/blocker/registry.reg");
    EXPECT_EQ(RegisterAppClass(guid, self), kResultFail);
}

TEST_F(ShortcutsTest, ShellOpenHandsThePathOverAsOneArgument) {
    // A stand-in xdg-open records its arguments.
    WriteText(
        root_ + "/bin/xdg-open",
        "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done > \"" + root_ + "/opened\"\n",
        0755);
    Set("PATH", root_ + "/bin:/usr/bin:/bin");
    WriteText("Help page; $(x).htm", "<html/>");
    // Success is a number above 32, as with ShellExecute, and 2 means that the file was not found.
    EXPECT_GT(ShellOpen("Help page; $(x).htm"), 32);
    EXPECT_TRUE(WaitUntil([&] { return Exists(root_ + "/opened"); }));
    // The script's redirection creates the file before the first printf has run, so its existence
    // alone does not mean that the argument is in it.
    EXPECT_TRUE(
        WaitUntil([&] { return ReadWholeFile(root_ + "/opened") == "[Help page; $(x).htm]"; }));
    EXPECT_EQ(ShellOpen("missing.htm"), 2);
}

TEST_F(ShortcutsTest, ShellOpenNeverRunsAnXdgOpenOfTheCurrentFolder) {
    WriteText("xdg-open", "#!/bin/sh\ntouch \"" + root_ + "/planted-ran\"\n", 0755);
    WriteText("page.htm", "<html/>");
    // The only xdg-open that exists now is the one in the current folder, so a search that looked
    // there would run it.
    Set("PATH", root_ + "/empty");
    EXPECT_EQ(ShellOpen("page.htm"), 2);  // none on PATH: not found
    WriteText(root_ + "/bin/xdg-open", "#!/bin/sh\ntouch \"" + root_ + "/opened\"\n", 0755);
    Set("PATH", root_ + "/bin:/usr/bin:/bin");
    EXPECT_GT(ShellOpen("page.htm"), 32);
    EXPECT_TRUE(WaitUntil([&] { return Exists(root_ + "/opened"); }));
    // Checked last, after the proper xdg-open has left its mark, so that it covers both calls.
    EXPECT_FALSE(Exists(root_ + "/planted-ran"));
}

}  // namespace
}  // namespace varnolt
