// The window tests are one program, so that they compile together and link once: each test
// file registers its QtTest class under the file's name (VARNOLT_GUI_TEST in place of
// QTEST_MAIN), and the program runs the class its first argument names, with the rest as
// QtTest's own arguments: `test_gui test_main_window -v2 pasteKeepsEveryLine`.
#pragma once

#include <QtTest>

namespace varnolt::gui_test {

using Run = int (*)(int argc, char** argv);
// Registers the file's test; true, for a namespace-scope initialiser.
bool Register(const char* file, Run run);

}  // namespace varnolt::gui_test

// What QTEST_MAIN does in main(), as a function of its own.
#define VARNOLT_GUI_TEST(TestObject)                            \
    namespace {                                                 \
    int Run##TestObject(int argc, char** argv) {                \
        QTest::Internal::callInitMain<TestObject>();            \
        QTEST_MAIN_SETUP()                                      \
        TestObject tc;                                          \
        QTEST_SET_MAIN_SOURCE_PATH                              \
        return QTest::qExec(&tc, argc, argv);                   \
    }                                                           \
    [[maybe_unused]] const bool registered##TestObject =        \
        varnolt::gui_test::Register(__FILE__, Run##TestObject); \
    }
