// The single-instance guard of start-up: a second copy brings the first to the front and
// ends; the first copy holds the mutex for its whole life.
#pragma once

#include <string_view>

namespace varnolt {

// True when a copy holding the mutex of this name shows an application window with this
// title (case of Latin letters ignored) and was asked to come to the front. A mutex
// without such a window (that copy is still starting) gives false.
bool ActivateRunningInstance(std::string_view mutexName, std::string_view title);
// Takes the named mutex for the rest of the process's life; true when this process owns it.
bool CreateInstanceMutex(std::string_view mutexName);

}  // namespace varnolt
