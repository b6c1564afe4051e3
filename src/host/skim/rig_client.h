#pragma once
// The rig's dial from hamlib's rigctld, over its plain text protocol on TCP (see rig_dial.h):
// `f` and `m` a few times a second, in a thread of its own, so that a daemon that is slow, gone
// or never there cannot hold the decoding up: the skimmer and the receiver only read the dial
// last known. A lost daemon is one warning on standard error; the dial is kept and the
// connection tried again, at first at once, then at growing intervals up to kLongestRetrySeconds.
//
// The protocol is spoken here directly, not through libhamlib's network rig: two commands and
// their lines need no library, and its own connection carries timeouts and retries of its own
// that would stall this thread in ways these bounds could not hold.

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "host/cli/host_port.h"
#include "skim/rig_dial.h"

namespace host {

class RigClient {
public:
    // The dial is `start` (from --dial and --lsb) until rigctld answers.
    RigClient(const HostPort& address, const std::optional<skim::Dial>& start);
    ~RigClient();
    RigClient(const RigClient&) = delete;
    RigClient& operator=(const RigClient&) = delete;

    std::optional<skim::Dial> dial() const;
    // Waits up to `seconds` for rigctld's first answer: true once it has given one.
    bool waitForAnswer(double seconds);

    static constexpr double kPollSeconds = 0.2;
    static constexpr double kAnswerSeconds = 1.0; // for the connection and for each reply
    static constexpr double kFirstRetrySeconds = 0.5;
    static constexpr double kLongestRetrySeconds = 8.0;

private:
    void run();
    bool query(int fd, std::string& buffer, std::string& reason); // false: the connection failed
    bool readLine(int fd, std::string& buffer, std::string& line, std::string& reason);
    bool pause(double seconds); // false: stopping
    std::string where() const;

    HostPort address_;
    int wake_[2] = {-1, -1};
    mutable std::mutex mutex_;
    std::condition_variable answered_;
    std::optional<skim::Dial> dial_;
    bool answeredOnce_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace host
