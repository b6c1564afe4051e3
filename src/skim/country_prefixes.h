#pragma once
// The country prefix list in the format loggers and cluster software share (cty.dat, from
// Debian's hamradio-files): for each country a header line of colon-separated fields, then its
// prefixes and whole calls ("=CALL"), separated by commas and ended by a semicolon. A prefix or
// call may carry zone, position, continent and time overrides in (), [], <>, {} and ~~, which
// are let go here. A call belongs to the country of its longest listed prefix, or of the
// entry that lists it whole.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace skim {

class CountryPrefixes {
public:
    // Throws std::runtime_error when the text holds no country.
    static CountryPrefixes parse(std::string_view text);

    // The country the call or prefix belongs to, by name.
    std::optional<std::string_view> countryOf(std::string_view call) const;
    bool knows(std::string_view call) const { return countryOf(call).has_value(); }
    // The call is listed whole (special calls, and calls of another country than their prefix's).
    bool knowsWhole(std::string_view call) const { return calls_.count(std::string(call)) != 0; }
    size_t countries() const { return names_.size(); }

private:
    std::vector<std::string> names_;
    std::unordered_map<std::string, size_t> prefixes_; // prefix: index into names_
    std::unordered_map<std::string, size_t> calls_;    // a whole call: index into names_
    size_t longestPrefix_ = 0;
};

} // namespace skim
