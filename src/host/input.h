#pragma once
// The audio source that the command line names, ready for the card.

#include <memory>
#include <string>

#include "host/options.h"
#include "pc/sample_source.h"

namespace host {

struct Input {
    std::unique_ptr<pc::SampleSource> source;
    std::string description; // for the host line, e.g. "demo" or the file's name
    bool live = false;       // paced by the world (capture, stdin, demo) rather than a file
};

// Throws std::runtime_error (host::InputError) with a one-line message on failure.
Input openInput(const Options& options);

} // namespace host
