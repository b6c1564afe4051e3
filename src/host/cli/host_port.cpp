/*
 * Splits one command line word into host and port and refuses a malformed one with a single
 * message built up front. Brackets or the number of colons decide where the host ends; the checks
 * on host and port after that are shared by all forms.
 */
#include "host/cli/host_port.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace host {

HostPort parseHostPort(const std::string& text, uint16_t defaultPort, const std::string& option)
{
    const std::string advice = option + " '" + text + "': give HOST or HOST:PORT (PORT 1 to 65535)";
    // Without a port this stands: "localhost" keeps the whole text as host, and defaultPort.
    HostPort result{text, defaultPort};
    std::string port;
    if (!text.empty() && text.front() == '[') {
        const size_t close = text.find(']');
        if (close == std::string::npos)
            throw std::invalid_argument(advice);
        // In "[::1]:1883" close is 4, so the host is "::1" and the port starts at index 6.
        result.host = text.substr(1, close - 1);
        if (close + 1 < text.size()) {
            if (text[close + 1] != ':')
                throw std::invalid_argument(advice);
            port = text.substr(close + 2);
            if (port.empty())
                throw std::invalid_argument(advice);
        }
    } else if (std::count(text.begin(), text.end(), ':') == 1) {
        const size_t colon = text.find(':');
        result.host = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (port.empty())
            throw std::invalid_argument(advice);
    }
    // A bare IPv6 address (two colons or more) has no port.
    if (result.host.empty() || std::any_of(result.host.begin(), result.host.end(), [](char c) {
            return std::isspace(static_cast<unsigned char>(c)) != 0;
        }))
        throw std::invalid_argument(advice);
    if (!port.empty()) {
        // At most five digits keep std::stoul from throwing; "99999" passes here and fails the
        // range test below.
        if (port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) {
                return std::isdigit(static_cast<unsigned char>(c)) != 0;
            }))
            throw std::invalid_argument(advice);
        const unsigned long value = std::stoul(port);
        if (value < 1 || value > 65535)
            throw std::invalid_argument(advice);
        result.port = static_cast<uint16_t>(value);
    }
    return result;
}

} // namespace host
