#pragma once
// Text from the user or a file, as a one-line message shows it.

#include <string>

namespace station {

// Control characters as escapes (\n, \t, \r, \xHH), the rest as it is.
std::string printable(const std::string& text);

// The same in single quotes, as messages name a path: 'a\tb.wav'.
std::string quotedPrintable(const std::string& text);

} // namespace station
