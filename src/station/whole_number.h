#pragma once
// A number rounded to a whole one, in the text printf's "%.0f" gives it ("%+.0f" with
// plusSign): halves to even, "-0" for a negative value that rounds to zero, "inf" and "nan" with
// their signs, every digit of a large value. Without printf's floating-point formatting, which
// the browser's build leaves out.

#include <string>

namespace station {

std::string wholeNumber(double value, bool plusSign = false);

} // namespace station
