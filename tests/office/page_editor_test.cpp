#include <gtest/gtest.h>

#include <cstdlib>

#include "office/shell_open.h"

namespace varnolt {
namespace {

// Which editor opens the message page: the person's windowed editor, never a terminal one
// that would have no terminal to draw in.
TEST(PageEditorCommand, VisualThenWindowedEditorOnly) {
    struct Case {
        const char* visual;  // nullptr: unset
        const char* editor;
        TextArray expected;
    } cases[] = {
        {nullptr, nullptr, {}},
        {"gvim -f", "nano", {"gvim", "-f"}},
        {"", "/usr/bin/gedit --new-window", {"/usr/bin/gedit", "--new-window"}},
        {nullptr, "vim", {}},
        {nullptr, "/usr/bin/nano", {}},
        {nullptr, "kate", {"kate"}},
        {nullptr, "\"/opt/My Editor/code\" -w", {"/opt/My Editor/code", "-w"}},
    };
    for (const Case& c : cases) {
        if (c.visual) setenv("VISUAL", c.visual, 1); else unsetenv("VISUAL");
        if (c.editor) setenv("EDITOR", c.editor, 1); else unsetenv("EDITOR");
        EXPECT_EQ(PageEditorCommand(), c.expected)
            << (c.visual ? c.visual : "-") << " / " << (c.editor ? c.editor : "-");
    }
    unsetenv("VISUAL");
    unsetenv("EDITOR");
}

}  // namespace
}  // namespace varnolt
