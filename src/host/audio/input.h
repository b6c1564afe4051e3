#pragma once
// The audio source that the command line names, ready for the card: through the receiver
// (the default), or as it is with --receiver off.

#include <cstdint>
#include <memory>
#include <string>

#include "host/cli/options.h"
#include "pc/sample_source.h"

namespace station {
class ReceiverFeed;
class SpanAudio;
} // namespace station

namespace host {

enum class InputKind { File, Stdin, Demo, Capture };

struct Input {
    std::unique_ptr<pc::SampleSource> source;
    std::string description; // for the host line, e.g. "demo" or the file's name
    InputKind kind = InputKind::File;
    station::ReceiverFeed* receiver = nullptr; // inside source, when the receiver is on
    station::SpanAudio* span = nullptr;        // inside receiver, for an SDR's I/Q
};

// video: the machine's text video memory, which the receiver reads for the signal rows.
// interruptFd: a WaitInterrupt's descriptor (or -1) that ends a wait for standard input or a
// capture device. Throws std::runtime_error (host::InputError) with a one-line message on
// failure.
Input openInput(const Options& options, const uint8_t* video, int interruptFd = -1);

} // namespace host
