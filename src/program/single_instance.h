// The single-instance guard of start-up: a second copy brings the first to the front and
// ends; the first copy holds the mutex for its whole life.
#pragma once

#include <chrono>
#include <string_view>

namespace varnolt {

// How long a copy that finds the mutex held waits for the holder's window: the holder
// may have taken the mutex a moment ago and still be making its window.
inline constexpr std::chrono::milliseconds kStartingCopyWait{10000};

// Takes the mutex of this name when no other process holds it, in one step with the test,
// so that of two copies started together exactly one goes on: then false, and this
// process owns the mutex. Otherwise waits until the copy holding it shows an application
// window with this title (case of Latin letters ignored), asks it to come to the front
// and answers true. When the holder ends meanwhile this copy takes the mutex after all;
// when it shows no window within windowWait this copy starts as if alone (false).
bool ActivateRunningInstance(std::string_view mutexName, std::string_view title,
                             std::chrono::milliseconds windowWait = kStartingCopyWait);
// Takes the named mutex for the rest of the process's life; true when this process owns
// it (also when ActivateRunningInstance took it).
bool CreateInstanceMutex(std::string_view mutexName);

}  // namespace varnolt
