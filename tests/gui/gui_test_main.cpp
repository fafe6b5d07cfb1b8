/*
 * Collects the test functions that other files pass to Register before main starts, then runs the
 * one named by the first argument and returns its result as the exit code.
 */
#include "gui_test_main.h"

#include <cstdio>
#include <map>
#include <string>

namespace varnolt::gui_test {

namespace {

// A function-local static is built on first use, so Register works from namespace-scope
// initialisers in whatever order the files are initialised.
std::map<std::string, Run>& Tests() {
    static std::map<std::string, Run> tests;
    return tests;
}

// "…/tests/gui/test_main_window.cpp" → "test_main_window"
std::string NameOf(const std::string& file) {
    const std::size_t slash = file.find_last_of('/');
    std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
    return name.substr(0, name.find('.'));
}

}  // namespace

bool Register(const char* file, Run run) {
    // A second file with the same base name replaces the first.
    Tests()[NameOf(file)] = run;
    return true;
}

}  // namespace varnolt::gui_test

int main(int argc, char** argv) {
    const auto& tests = varnolt::gui_test::Tests();
    const auto found = argc >= 2 ? tests.find(argv[1]) : tests.end();
    if (found == tests.end()) {
        std::fprintf(stderr, "Usage: %s TEST [QtTest options and functions]\nTESTs:\n", argv[0]);
        for (const auto& [name, run] : tests) std::fprintf(stderr, "  %s\n", name.c_str());
        return 2;
    }
    // QtTest takes its first argument for the program's name.
    argv[1] = argv[0];
    return found->second(argc - 1, argv + 1);
}
