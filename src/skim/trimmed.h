#pragma once
// The text without the white space at its ends, for the lines clients and files hand us.

#include <cctype>
#include <string_view>

namespace skim {

inline std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

} // namespace skim
