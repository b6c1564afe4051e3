/*
 * Runs a client's session as a state machine fed one byte at a time. Each byte passes the telnet
 * filter first, then the line-end check, and only then joins line_. A finished line goes to
 * endOfLine, which takes it as the login or hands it to command. All of them append their replies
 * to one string, which receive returns. The states live in members, so a line or telnet sequence
 * may be split across calls at any byte.
 */
#include "skim/cluster_session.h"

#include <algorithm>
#include <cctype>

#include "skim/trimmed.h"

namespace skim {

namespace {

// Telnet's command bytes (RFC 854).
constexpr unsigned char kIac = 255;
constexpr unsigned char kSubnegotiationBegin = 250;
constexpr unsigned char kSubnegotiationEnd = 240;
constexpr unsigned char kWill = 251; // WILL, WONT, DO and DONT take an option byte
constexpr unsigned char kDont = 254;

std::string lowered(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

} // namespace

void SpotHistory::add(std::string line)
{
    lines_.push_back(std::move(line));
    if (lines_.size() > kKept)
        lines_.pop_front();
}

// Copies from the back of the deque, which turns oldest-first storage into newest-first output.
// The count is capped at what is stored, so asking for more is harmless.
std::vector<std::string> SpotHistory::newest(size_t count) const
{
    const size_t n = std::min(count, lines_.size());
    return {lines_.rbegin(), lines_.rbegin() + static_cast<std::ptrdiff_t>(n)};
}

std::string_view ClusterSession::greeting()
{
    return "Please enter your callsign\r\nlogin: ";
}

std::string ClusterSession::prompt() const
{
    return call_ + " de " + nodeCall_ + "-# >\r\n";
}

std::string ClusterSession::receive(std::string_view bytes, const SpotHistory& history)
{
    std::string out;
    for (const char ch : bytes) {
        // Whatever follows a bye or an overlong login in the same batch is dropped.
        if (state_ == State::Ended)
            break;
        const auto byte = static_cast<unsigned char>(ch);
        switch (telnet_) {
        case Telnet::Text:
            break;
        case Telnet::Command:
            if (byte == kSubnegotiationBegin)
                telnet_ = Telnet::Subnegotiation;
            else if (byte >= kWill && byte <= kDont)
                telnet_ = Telnet::Option;
            else
                telnet_ = Telnet::Text; // IAC IAC stands for 255, not a character we take
            continue;
        case Telnet::Option:
            // The option byte is swallowed whatever its value, so it can neither start another
            // command nor end up in the line.
            telnet_ = Telnet::Text;
            continue;
        case Telnet::Subnegotiation:
            if (byte == kIac)
                telnet_ = Telnet::SubnegotiationCommand;
            continue;
        case Telnet::SubnegotiationCommand:
            // Only IAC followed by the end byte closes a subnegotiation. Any other pair, such as a
            // doubled IAC within the data, goes back to skipping.
            telnet_ = byte == kSubnegotiationEnd ? Telnet::Text : Telnet::Subnegotiation;
            continue;
        }
        if (byte == kIac) {
            telnet_ = Telnet::Command;
            continue;
        }
        // CR, LF and CR LF each end one line (and CR NUL, as telnet clients send it).
        const bool pairedWithCr = afterCarriageReturn_ && (ch == '\n' || ch == '\0');
        // Set anew for each text byte, so a CR swallows at most one LF or NUL: CR LF LF ends two
        // lines. Telnet bytes never reach this point, so a command between CR and LF does not part
        // them.
        afterCarriageReturn_ = ch == '\r';
        if (pairedWithCr)
            continue;
        if (ch == '\r' || ch == '\n') {
            endOfLine(out, history);
            continue;
        }
        // Characters that cannot be in a call are dropped rather than refused, so " k1abc " logs
        // in as K1ABC.
        if (state_ == State::LoggingIn) {
            if (std::isalnum(byte) || ch == '/' || ch == '-')
                line_ += static_cast<char>(std::toupper(byte));
            // The 33rd character kept ends the session, without waiting for a line end and with no
            // reply.
            if (line_.size() > kLongestLogin)
                state_ = State::Ended;
        } else if (line_.size() < kLongestCommand && std::isprint(byte)) {
            line_ += ch;
        } else if (std::isprint(byte)) {
            // The first 80 characters stay in line_, but the flag makes endOfLine answer with the
            // length message instead of running a cut command.
            lineTooLong_ = true;
        }
    }
    return out;
}

void ClusterSession::endOfLine(std::string& out, const SpotHistory& history)
{
    // Emptied before anything else, so each way out of this method leaves a fresh line.
    const std::string line = std::exchange(line_, {});
    if (state_ == State::LoggingIn) {
        // Empty lines before the login get no answer, and the session goes on waiting for a call.
        if (line.empty())
            return;
        call_ = line;
        state_ = State::Commands;
        out += "Hello " + call_ + ", this is " + nodeCall_ + "-# (morsecard)\r\n" + prompt();
        return;
    }
    // Reads and resets the flag in one step, so the next line is judged by itself.
    if (std::exchange(lineTooLong_, false)) {
        out += "The line is too long (" + std::to_string(kLongestCommand) +
               " characters at most)\r\n" + prompt();
        return;
    }
    command(trimmed(line), out, history);
}

void ClusterSession::command(std::string_view line, std::string& out, const SpotHistory& history)
{
    // Only the command word is lowered: "SH/DX 25" gives the word "sh/dx" and the rest "25". The
    // line itself keeps its spelling for the error message.
    const std::string word = lowered(line.substr(0, line.find(' ')));
    const std::string_view rest =
        trimmed(line.find(' ') == std::string_view::npos ? "" : line.substr(line.find(' ')));
    if (word.empty()) {
        out += prompt();
        return;
    }
    if (word == "bye" || word == "quit" || word == "b" || word == "q") {
        out += "73 " + call_ + " de " + nodeCall_ + "-#\r\n";
        // The farewell is already in out, so the caller can still send it before closing.
        state_ = State::Ended;
        return;
    }
    if (word == "sh/dx" || word == "show/dx") {
        size_t count = kShownByDefault;
        if (!rest.empty()) {
            // At most three digits keeps std::stoul from throwing or overflowing, and it runs only
            // once the digits are checked. Zero, in any spelling such as "000", is refused.
            const bool digits =
                rest.size() <= 3 && std::all_of(rest.begin(), rest.end(), [](char c) {
                    return std::isdigit(static_cast<unsigned char>(c)) != 0;
                });
            if (!digits || std::stoul(std::string(rest)) == 0) {
                out += "sh/dx takes a count of spots from 1 to " +
                       std::to_string(SpotHistory::kKept) + "\r\n" + prompt();
                return;
            }
            count = std::stoul(std::string(rest));
        }
        const std::vector<std::string> spots = history.newest(count);
        if (spots.empty())
            out += "No spots yet\r\n";
        for (const std::string& spot : spots)
            out += spot + "\r\n";
        out += prompt();
        return;
    }
    out += "Unknown command '" + std::string(line) + "': try sh/dx [N] or bye\r\n" + prompt();
}

} // namespace skim
