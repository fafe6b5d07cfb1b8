// Memory of this process as the kernel counts it, for the benchmarks' counters.
#pragma once

#include <fstream>
#include <string>

namespace varnolt::bench {

// A value of /proc/self/status ("VmRSS", "VmHWM") in MB; 0 when absent.
inline double StatusMegabytes(const std::string& key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key + ":", 0) == 0) return std::stod(line.substr(key.size() + 1)) / 1024.0;
    }
    return 0;
}

// The process peak (VmHWM) in MB.
inline double PeakMemoryMb() {
    return StatusMegabytes("VmHWM");
}

// Starts a new peak from the present resident size.
inline void ResetPeakMemory() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

}  // namespace varnolt::bench
