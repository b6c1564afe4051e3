#pragma once
// Port accesses seen through the machine's trace hook, as "W 022C D3" / "R 022E FF" lines, so
// that a failing sequence prints readably.

#include <cstdio>
#include <string>
#include <vector>

#include "pc/machine.h"

namespace soundcardtest {

inline std::string accessText(pc::PortAccess access, uint16_t port, uint8_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%c %04X %02X", access == pc::PortAccess::Read ? 'R' : 'W',
                  unsigned{port}, unsigned{value});
    return text;
}

// "W 0021 38"-style line for an expected write; reads are matched by port only (their value
// is the device's).
inline std::string w(uint16_t port, uint8_t value)
{
    return accessText(pc::PortAccess::Write, port, value);
}
inline std::string r(uint16_t port)
{
    char text[16];
    std::snprintf(text, sizeof text, "R %04X", unsigned{port});
    return text;
}

class PortLog {
public:
    void attach(pc::Machine& machine)
    {
        machine.ports.setTrace([this](pc::PortAccess access, uint16_t port, uint8_t value) {
            lines_.push_back(accessText(access, port, value));
        });
    }
    void clear() { lines_.clear(); }
    const std::vector<std::string>& lines() const { return lines_; }
    // The log with read values cut off ("R 022E"), to compare with w() and r() lines.
    std::vector<std::string> shape() const
    {
        std::vector<std::string> out;
        for (const std::string& line : lines_)
            out.push_back(line[0] == 'R' ? line.substr(0, 6) : line);
        return out;
    }
    std::vector<std::string> writes() const
    {
        std::vector<std::string> out;
        for (const std::string& line : lines_)
            if (line[0] == 'W')
                out.push_back(line);
        return out;
    }

private:
    std::vector<std::string> lines_;
};

} // namespace soundcardtest
