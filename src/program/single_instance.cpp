#include "program/single_instance.h"

#include <thread>

#include "desktop/process_runner.h"
#include "platform/instance_guard.h"

namespace varnolt {

namespace {

constexpr std::chrono::milliseconds kWindowPoll{20};

}  // namespace

bool ActivateRunningInstance(std::string_view mutexName, std::string_view title,
                             std::chrono::milliseconds windowWait) {
    const auto deadline = std::chrono::steady_clock::now() + windowWait;
    for (;;) {
        switch (TakeInstanceMutex(mutexName)) {
            case InstanceMutexTake::Owned:
                return false;
            case InstanceMutexTake::Unavailable:
                return false;  // no guard can be had here: start as before, alone
            case InstanceMutexTake::HeldByOther:
                break;
        }
        // The holder may be gone between the search and the request; the next round
        // then takes the mutex.
        if (const auto window = FindAppWindow(kInstanceClassName, title);
            window && SendInstanceRequest(*window, InstanceRequest::BringToFront))
            return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(kWindowPoll);
    }
}

bool CreateInstanceMutex(std::string_view mutexName) {
    return HoldInstanceMutex(mutexName);
}

}  // namespace varnolt
