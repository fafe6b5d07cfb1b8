// A stand-in for the program in the self-update tests: it runs the start-up update the
// way the program does and, when that does not hand over, writes what it is and how it
// was started. Built twice, as an old and a new version.
//
// UPDATE_PROBE_FOLDER: the update folder; UPDATE_PROBE_OUTPUT: the file it writes:
// version, outcome, whether the failure marker was still set, then each argument, every
// piece ended by a zero byte (arguments may hold line breaks).
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/user_paths.h"
#include "program/self_update.h"

#ifndef UPDATE_PROBE_VERSION
#error "UPDATE_PROBE_VERSION names the version this probe reports"
#endif

int main(int argc, char** argv) {
    using namespace varnolt;
    const char* folder = std::getenv("UPDATE_PROBE_FOLDER");
    const char* output = std::getenv("UPDATE_PROBE_OUTPUT");
    if (folder == nullptr || output == nullptr) return 2;

    UpdateRequest request;
    request.executablePath = OwnExecutablePath();
    request.updateFolder = folder;
    request.autoUpdate = true;
    for (int i = 1; i < argc; ++i) request.arguments.emplace_back(argv[i]);
    const UpdateOutcome outcome = StartupUpdate(NullOperator(), request);
    if (outcome == UpdateOutcome::Started) return 0;

    std::string record = std::string(UPDATE_PROBE_VERSION) + '\0';
    record += std::to_string(static_cast<int>(outcome)) + '\0';
    record +=
        std::string(std::getenv(kUpdateFailedVariable) != nullptr ? "marker" : "clean") + '\0';
    for (const std::string& argument : request.arguments) record += argument + '\0';
    // Written under another name and renamed, so a reader never sees half a record.
    const std::string temp = std::string(output) + ".part";
    std::ofstream(temp, std::ios::binary) << record;
    return std::rename(temp.c_str(), output) == 0 ? 0 : 3;
}
