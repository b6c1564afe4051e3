/*
 * Reads the prefix list into two hash maps, one for prefixes and one for whole calls, both
 * pointing by index into the shared list of names. parse cuts the text by semicolons, then commas,
 * and stores the keys in upper case. countryOf tries the whole calls first and then ever shorter
 * prefixes.
 */
#include "skim/country_prefixes.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "skim/trimmed.h"

namespace skim {

CountryPrefixes CountryPrefixes::parse(std::string_view text)
{
    CountryPrefixes list;
    // One entry a semicolon: eight fields ended by colons (the name first), then the aliases.
    while (!text.empty()) {
        const size_t end = text.find(';');
        std::string_view entry = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        size_t at = 0;
        bool header = true;
        // Steps from colon to colon, leaving at on the eighth, after which the aliases begin. An
        // entry with fewer colons is skipped.
        for (int field = 0; field < 8 && header; ++field) {
            at = entry.find(':', field == 0 ? 0 : at + 1);
            header = at != std::string_view::npos;
        }
        if (!header)
            continue; // not an entry: a stray line, or the text's end
        const std::string_view name = trimmed(entry.substr(0, entry.find(':')));
        const size_t index = list.names_.size();
        list.names_.emplace_back(name);
        std::string_view aliases = entry.substr(at + 1);
        while (!aliases.empty()) {
            const size_t comma = aliases.find(',');
            std::string_view alias = trimmed(aliases.substr(0, comma));
            aliases =
                comma == std::string_view::npos ? std::string_view{} : aliases.substr(comma + 1);
            // Overrides follow the prefix or call, so cutting at the first opening mark removes
            // them all: "=K1ABC(5)[8]" becomes "=K1ABC".
            alias = alias.substr(0, alias.find_first_of("([<{~"));
            const bool whole = !alias.empty() && alias.front() == '=';
            if (whole)
                alias.remove_prefix(1);
            if (alias.empty())
                continue;
            std::string key(alias);
            for (char& c : key)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            if (whole) {
                // emplace keeps the first entry when a key is listed twice, here and for the
                // prefixes.
                list.calls_.emplace(key, index);
            } else {
                list.longestPrefix_ = std::max(list.longestPrefix_, key.size());
                list.prefixes_.emplace(std::move(key), index);
            }
        }
    }
    if (list.names_.empty())
        throw std::runtime_error("no country in the prefix list");
    return list;
}

// The call must be in upper case, as the keys are. The name returned is a view into names_, valid
// only as long as this list is alive and unchanged.
std::optional<std::string_view> CountryPrefixes::countryOf(std::string_view call) const
{
    if (const auto whole = calls_.find(std::string(call)); whole != calls_.end())
        return names_[whole->second];
    // No prefix is longer than longestPrefix_, so the search starts there at most. Going from long
    // to short makes the first hit the longest match.
    for (size_t n = std::min(call.size(), longestPrefix_); n > 0; --n)
        if (const auto p = prefixes_.find(std::string(call.substr(0, n))); p != prefixes_.end())
            return names_[p->second];
    return std::nullopt;
}

} // namespace skim
