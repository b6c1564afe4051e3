#pragma once
// The audio source that the command line names, ready for the card.

#include <memory>
#include <string>

#include "host/options.h"
#include "pc/sample_source.h"

namespace host {

enum class InputKind { File, Stdin, Demo, Capture };

struct Input {
    std::unique_ptr<pc::SampleSource> source;
    std::string description; // for the host line, e.g. "demo" or the file's name
    InputKind kind = InputKind::File;
};

// Throws std::runtime_error (host::InputError) with a one-line message on failure.
Input openInput(const Options& options);

} // namespace host
