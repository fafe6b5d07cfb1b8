// Registration of the application's class under the classes root ("CLSID\<guid>").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace varnolt {

inline constexpr std::int32_t kResultOk = 0;
inline constexpr std::int32_t kResultFail = static_cast<std::int32_t>(0x80004005u);

// Writes CLSID\<guid> (display name), its InprocServer32 (module path) and Version keys
// after removing an earlier registration. kResultOk, or kResultFail when the classes
// hive refuses the write (it belongs to the installation).
std::int32_t RegisterAppClass(std::string_view guid, const std::string& modulePath);
// Removes the three keys, each only when it exists; kResultFail when one cannot be.
std::int32_t UnregisterAppClass(std::string_view guid);

}  // namespace varnolt
