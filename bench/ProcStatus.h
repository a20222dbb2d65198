#pragma once

#include <fstream>
#include <string>

namespace vc::bench {

// A field of /proc/self/status in kB (VmRSS, VmHWM); -1 when it is not there.
inline long statusField(const char* name)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(name) + ":";
    while (std::getline(status, line)) {
        if (line.rfind(prefix, 0) == 0)
            return std::stol(line.substr(prefix.size()));
    }
    return -1;
}

} // namespace vc::bench
