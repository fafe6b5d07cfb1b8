/*
 * Keeps one process-wide set of values in a function-local static, built on first use, and derives
 * the program name from its path.
 */
#include "support/program.h"

namespace varnolt {

ProgramValues& Program() {
    static ProgramValues values;
    return values;
}

void ResetProgramValues() {
    // Assigns into the existing object, so references already taken from Program() stay valid.
    Program() = ProgramValues{};
}

std::string ProgramNameFromPath(std::string_view path) {
#ifdef _WIN32
    const std::size_t slash = path.find_last_of("\\/:");
#else
    const std::size_t slash = path.find_last_of('/');
#endif
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // Without a dot, find gives npos and the whole name is kept.
    return std::string(name.substr(0, name.find('.')));
}

void SetProgramPath(std::string_view path) {
    ProgramValues& values = Program();
    values.ProgramPath.assign(path);
    values.ProgramName = ProgramNameFromPath(path);
}

}  // namespace varnolt
