#pragma once
// One channel's emulated PC, in a process of its own: the unchanged program on a machine whose
// card hears the channel's samples, read from a pipe. A process per channel keeps every
// channel's program state (its module variables) and machine apart without any change to the
// program, and lets the channels decode on all the cores.
//
// The messages on the two pipes between the skimmer and the child are skim/wire.h's.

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

} // namespace host
