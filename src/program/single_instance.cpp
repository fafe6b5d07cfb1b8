#include "program/single_instance.h"

#include "office/process_runner.h"
#include "platform/instance_guard.h"

namespace varnolt {

bool ActivateRunningInstance(std::string_view mutexName, std::string_view title) {
    if (!InstanceMutexExists(mutexName)) return false;
    const auto window = FindAppWindow(kAppWindowClass, title);
    if (!window) return false;
    // The first copy may be gone between the search and the request; the guard then
    // says so and this copy starts as if alone.
    return SendInstanceRequest(*window, InstanceRequest::BringToFront);
}

bool CreateInstanceMutex(std::string_view mutexName) {
    return HoldInstanceMutex(mutexName);
}

}  // namespace varnolt
