#include "station/bios_keys.h"

#include <cstring>
#include <initializer_list>

namespace station {

namespace {
// Each row: the characters of a run of keys with consecutive scan codes, unshifted then shifted.
struct KeyRun {
    uint8_t firstScan;
    const char* plain;
    const char* shifted;
};

constexpr KeyRun kRuns[] = {
    {0x02, "1234567890-=", "!@#$%^&*()_+"},
    {0x10, "qwertyuiop[]", "QWERTYUIOP{}"},
    {0x1E, "asdfghjkl;'`", "ASDFGHJKL:\"~"},
    {0x2B, "\\zxcvbnm,./", "|ZXCVBNM<>?"},
};
} // namespace

uint16_t biosCodeForCharacter(unsigned char c)
{
    if (c == ' ')
        return kBiosSpace;
    for (const KeyRun& run : kRuns) {
        for (const char* keys : {run.plain, run.shifted}) {
            const char* at = c != 0 ? std::strchr(keys, c) : nullptr;
            if (at != nullptr)
                return static_cast<uint16_t>(((run.firstScan + (at - keys)) << 8) | c);
        }
    }
    return 0;
}

} // namespace station
