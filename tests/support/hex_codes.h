#pragma once
// BIOS key codes as text, for failure messages and comparisons: "4800 011B ".

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace testsupport {

inline std::string hex(const std::vector<uint16_t>& codes)
{
    std::string out;
    char buffer[8];
    for (uint16_t code : codes) {
        std::snprintf(buffer, sizeof buffer, "%04X ", code);
        out += buffer;
    }
    return out;
}

} // namespace testsupport
