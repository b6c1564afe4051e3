#pragma once
// The decoded text, read the way a person reads it off the screen: every glyph the program
// writes into the text window's last row (row 10, columns 1..34) as a single character store.
// Scrolling moves and blanks rows with whole-cell stores, which are not text.

#include <cstdint>
#include <string>

#include "pc/machine.h"

namespace host {

class Transcript {
public:
    // Watches the machine's text window; with echo set, each glyph also goes to standard output
    // as UTF-8 the moment it is written.
    Transcript(pc::Machine& machine, bool echo);

    const std::string& text() const { return text_; } // UTF-8
    bool empty() const { return text_.empty(); }
    // Writing to standard output failed (errno of the failure), 0 while it has not.
    int outputError() const { return outputError_; }

private:
    void stored(uint32_t physical, uint8_t glyph);

    std::string text_;
    bool echo_;
    int outputError_ = 0;
};

} // namespace host
