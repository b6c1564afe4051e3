#pragma once
// The card's input as the launcher opens it (host/audio/input), on bytes of a file or of
// standard input; the first byte chooses the receiver or the exact path, and the card's rate.

#include <cstdint>
#include <cstring>
#include <exception>
#include <string>

#include "fuzz_support.h"
#include "host/audio/input.h"
#include "host/audio/input_error.h"

namespace fuzz {

inline void decodeInput(const std::string& input, uint8_t choice)
{
    static uint8_t video[4000];
    host::Options options;
    options.input = input;
    options.inputGiven = true;
    options.receiver = (choice & 1) != 0;
    if ((choice & 2) != 0)
        options.gain = "auto";
    try {
        host::Input opened = host::openInput(options, video);
        readToEnd(*opened.source, (choice & 4) != 0 ? kDivisor22222 : kDivisor45454);
    } catch (const host::InputError& e) {
        // A one-line message, as the launcher prints it.
        if (std::strchr(e.what(), '\n') != nullptr)
            std::terminate();
    }
}

} // namespace fuzz
