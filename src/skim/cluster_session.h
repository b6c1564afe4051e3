#pragma once
// One client's conversation with the spot server, as a DX cluster node holds it, without
// sockets: the server hands it what the client sent and sends back what it answers.
//
// The login prompt is matched by clients of both conventions: those that wait for "login:"
// (cluster nodes) and those that wait for "Please enter your call" (skimmer servers). A call
// sent before the prompt is taken as well. Logged in, the client may ask for `sh/dx [N]` (the
// last N spots of the history, newest first, 10 unless given), `bye` or `quit`; anything else
// gets one line saying what it may type. Telnet negotiation is read and let go; every line
// sent ends in CR LF. A login longer than kLongestLogin ends the session; a command line longer
// than kLongestCommand is let go up to its end and answered once.

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace skim {

// The spots the node has sent, the newest last, kKept of them at most.
class SpotHistory {
public:
    static constexpr size_t kKept = 100;
    void add(std::string line);
    // The newest count lines, newest first.
    std::vector<std::string> newest(size_t count) const;

private:
    std::deque<std::string> lines_;
};

class ClusterSession {
public:
    static constexpr size_t kLongestLogin = 32;
    static constexpr size_t kLongestCommand = 80;
    static constexpr size_t kShownByDefault = 10;

    explicit ClusterSession(std::string nodeCall) : nodeCall_(std::move(nodeCall)) {}

    // Sent to a client as it connects.
    static std::string_view greeting();
    // Takes what the client sent; returns what to send it.
    std::string receive(std::string_view bytes, const SpotHistory& history);

    bool loggedIn() const { return !call_.empty(); }
    // The client said bye, or its login was too long: send what is left and close.
    bool ended() const { return state_ == State::Ended; }
    const std::string& call() const { return call_; }

private:
    enum class State { LoggingIn, Commands, Ended };
    enum class Telnet { Text, Command, Option, Subnegotiation, SubnegotiationCommand };

    void endOfLine(std::string& out, const SpotHistory& history);
    void command(std::string_view line, std::string& out, const SpotHistory& history);
    std::string prompt() const;

    std::string nodeCall_;
    std::string call_;
    std::string line_;
    bool lineTooLong_ = false;
    bool afterCarriageReturn_ = false;
    State state_ = State::LoggingIn;
    Telnet telnet_ = Telnet::Text;
};

} // namespace skim
