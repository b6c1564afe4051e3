#pragma once
// HOST[:PORT] on the command line, for the rig's and the broker's daemons.

#include <cstdint>
#include <string>

namespace host {

struct HostPort {
    std::string host;
    uint16_t port = 0;
};

// "localhost", "10.0.0.5:4533", "[::1]:1883" (brackets around an IPv6 address that has a port).
// Throws std::invalid_argument with a one-line reason naming the option.
HostPort parseHostPort(const std::string& text, uint16_t defaultPort, const std::string& option);

} // namespace host
