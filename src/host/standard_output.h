#pragma once
// Standard output as the headless transcript's echo: each piece written and flushed at once.

#include <string>

namespace host {

// Writes and flushes the bytes; 0, or the errno of the failure (EIO when it gives none).
int writeStandardOutput(const std::string& bytes);

} // namespace host
