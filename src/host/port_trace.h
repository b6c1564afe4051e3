#pragma once
// --trace-ports FILE: every port access of the emulated PC, a line each ("R 0220 AA", "W 022C
// D1": read or write, the port and the byte, in hex), in the order the program made them.

#include <cstdint>
#include <cstdio>
#include <string>

#include "pc/port_bus.h"

namespace host {

class PortTrace {
public:
    // Throws, with a one-line message, when the file cannot be made.
    explicit PortTrace(const std::string& path);
    ~PortTrace() { close(); }
    // Returns the reason when the trace could not be written whole, or "".
    std::string close();
    PortTrace(const PortTrace&) = delete;
    PortTrace& operator=(const PortTrace&) = delete;

    void record(pc::PortAccess access, uint16_t port, uint8_t value)
    {
        std::fprintf(file_, "%c %04X %02X\n", access == pc::PortAccess::Read ? 'R' : 'W',
                     unsigned{port}, unsigned{value});
    }

private:
    std::FILE* file_;
};

} // namespace host
