#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "desktop/shell_open.h"

namespace varnolt {
namespace {

// Which editor opens the message page: the person's windowed editor found on PATH, never a
// terminal one that would have no terminal to draw in, and never one from the current folder.
TEST(PageEditorCommand, VisualThenWindowedEditorOnly) {
    namespace fs = std::filesystem;
    char pattern[] = "/tmp/varnolt-editor-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path root = pattern;
    const std::string bin = (root / "bin").string();
    fs::create_directories(bin);
    fs::create_directories(root / "work");
    auto tool = [](const fs::path& path) {
        std::ofstream(path) << "#!/bin/sh\n";
        chmod(path.c_str(), 0755);
    };
    for (const char* name : {"gvim", "kate", "nano", "vim"}) tool(root / "bin" / name);
    tool(root / "work" / "gedit");  // planted in the working folder only
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    const fs::path oldCwd = fs::current_path();
    fs::current_path(root / "work");
    setenv("PATH", bin.c_str(), 1);

    struct Case {
        const char* visual;  // nullptr: unset
        const char* editor;
        TextArray expected;
    } cases[] = {
        {nullptr, nullptr, {}},
        {"gvim -f", "nano", {bin + "/gvim", "-f"}},
        {"", "/usr/bin/gedit --new-window", {"/usr/bin/gedit", "--new-window"}},
        {nullptr, "vim", {}},
        {nullptr, "/usr/bin/nano", {}},
        {nullptr, "kate", {bin + "/kate"}},
        {nullptr, "\"/opt/My Editor/code\" -w", {"/opt/My Editor/code", "-w"}},
        {"gedit", nullptr, {}},  // only in the working folder
        {nullptr, "gedit", {}},
        {"./gedit", nullptr, {"./gedit"}},  // a path the person wrote is theirs
    };
    for (const Case& c : cases) {
        if (c.visual)
            setenv("VISUAL", c.visual, 1);
        else
            unsetenv("VISUAL");
        if (c.editor)
            setenv("EDITOR", c.editor, 1);
        else
            unsetenv("EDITOR");
        EXPECT_EQ(PageEditorCommand(), c.expected)
            << (c.visual ? c.visual : "-") << " / " << (c.editor ? c.editor : "-");
    }
    unsetenv("VISUAL");
    unsetenv("EDITOR");
    setenv("PATH", oldPath.c_str(), 1);
    fs::current_path(oldCwd);
    fs::remove_all(root);
}

}  // namespace
}  // namespace varnolt
