#pragma once
// One channel's emulated PC, in a process of its own: the unchanged program on a machine whose
// card hears the channel's samples, read from a pipe. A process per channel keeps every
// channel's program state (its module variables) and machine apart without any change to the
// program, and lets the channels decode on all the cores.
//
// The skimmer writes the card's 8-bit samples into the data pipe in frames (a 16-bit count and
// the channel's speed in tenths of WPM, both little-endian, then the samples; a frame of no
// samples carries instead a key typed on the channel's screen, or 0xFFFF and 0xFFFE when the
// screen is opened and closed) and closes it at the end of the channel; the child reports on the
// report pipe, in messages of a type byte, a 16-bit length and the payload:
//   'R' u32 divisor       the card's rate, 1000000 / divisor (before the first samples)
//   'W' u32 row, u32 skip the signal rows the screen shows (when they change)
//   'G' u64 micros, glyph a character the program wrote into its text window, at machine time
//   'K' u32 pass, u32 key a key the timing assist typed at that pass
//   'P' u64 micros        the machine's time, every 100 ms of it: no 'G' before it is to come
//   'V' 4000 bytes        the screen, every 50 ms of machine time while it is open
//   'S' 4000 bytes        the screen at exit
//   'X' i32 code          the program's exit code; the child's last message
// and, once the factory has reaped the child, the factory writes on the same pipe
//   'Z' i32 status        the child's wait status (how it ended: exit, or a signal)
// then closes its end: the pipe's end is the child's reaped.

#include <sys/types.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/cli/options.h"

namespace host {

struct ChannelProcess {
    pid_t pid = -1;
    int dataFd = -1;   // the card's samples, to the child
    int reportFd = -1; // the child's reports
};

// A process could not be started (fork failed: the limit on processes, memory).
class ChannelStartError : public std::runtime_error {
public:
    explicit ChannelStartError(const std::string& message) : std::runtime_error(message) {}
};

// For fork's EAGAIN, what to do about the limit on processes (" (the limit ... ulimit -u ...)").
std::string processLimitHint(int error);

// Starts the channels' processes. Each is forked from a small process of its own, forked in
// turn when the factory is made (before the skimmer has threads, buffers or other channels):
// a channel's process shares the program's pages with every other and holds only what it
// writes itself.
class ChannelFactory {
public:
    explicit ChannelFactory(const Options& options);
    ~ChannelFactory();
    ChannelFactory(const ChannelFactory&) = delete;
    ChannelFactory& operator=(const ChannelFactory&) = delete;

    // Throws ChannelStartError.
    ChannelProcess start();

private:
    int socket_ = -1;
    pid_t pid_ = -1;
};

struct ChannelReport {
    char type = 0;
    std::vector<uint8_t> payload;
};

// Takes complete messages off the front of bytes.
bool takeReport(std::vector<uint8_t>& bytes, ChannelReport& report);

} // namespace host
