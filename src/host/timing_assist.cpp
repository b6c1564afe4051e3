#include "host/timing_assist.h"

#include <algorithm>
#include <cmath>

#include "host/terminal/bios_keys.h"

namespace host {

namespace {
constexpr uint32_t kColumns = 80;
// "(IO) Mark: %-4u/%-4u" at (18, 37) and "(KL) Spc : %-4u/%-4u" at (19, 37): the threshold
// follows the slash at column 52.
constexpr uint32_t kMarkRow = 18;
constexpr uint32_t kSpaceRow = 19;
constexpr uint32_t kSlashColumn = 52;
constexpr uint32_t kFieldDigits = 4;
constexpr double kSamplesPerStep = 750.0; // one block
constexpr double kWpmDotSeconds = 1.2;
// Both thresholds at two dots: between a dot and a dash, and between the gap inside a
// character and the gap between characters.
constexpr double kDotsPerThreshold = 2.0;
// The most keys typed for one threshold.
constexpr uint32_t kMostKeys = 40;

std::optional<uint32_t> thresholdAt(const uint8_t* video, uint32_t row)
{
    const uint8_t* line = video + 2 * row * kColumns;
    if (line[2 * kSlashColumn] != '/')
        return std::nullopt;
    uint32_t value = 0;
    uint32_t digits = 0;
    for (uint32_t c = kSlashColumn + 1; c <= kSlashColumn + kFieldDigits; ++c) {
        const uint8_t g = line[2 * c];
        if (g < '0' || g > '9')
            break;
        value = value * 10 + (g - '0');
        ++digits;
    }
    if (digits == 0)
        return std::nullopt;
    return value;
}

void typeToward(std::vector<uint16_t>& keys, uint32_t from, uint32_t to, char down, char up)
{
    const uint32_t count = std::min(from > to ? from - to : to - from, kMostKeys);
    for (uint32_t k = 0; k < count; ++k)
        keys.push_back(biosCodeForCharacter(static_cast<unsigned char>(from > to ? down : up)));
}
} // namespace

std::optional<TimingThresholds> readTimingThresholds(const uint8_t* video)
{
    const std::optional<uint32_t> mark = thresholdAt(video, kMarkRow);
    const std::optional<uint32_t> space = thresholdAt(video, kSpaceRow);
    if (!mark || !space)
        return std::nullopt;
    return TimingThresholds{*mark, *space};
}

std::vector<uint16_t> TimingAssist::keys(const uint8_t* video, const radio::ReceiverStatus& status,
                                         double cardRateHz)
{
    // A new signal is helped afresh.
    if (status.squelched && !wasSquelched_)
        done_ = false;
    wasSquelched_ = status.squelched;
    std::vector<uint16_t> keys;
    if (done_ || status.squelched || status.wpm <= 0.0 || cardRateHz <= 0.0)
        return keys;
    const std::optional<TimingThresholds> shown = readTimingThresholds(video);
    if (!shown)
        return keys;
    done_ = true;
    const double dotSteps = kWpmDotSeconds / status.wpm * cardRateHz / kSamplesPerStep;
    const auto wanted =
        static_cast<uint32_t>(std::max(1.0, std::round(kDotsPerThreshold * dotSteps)));
    const auto far = [&](uint32_t v) {
        return (v > wanted ? v - wanted : wanted - v) >= kFarSteps;
    };
    if (far(shown->mark))
        typeToward(keys, shown->mark, wanted, 'i', 'o');
    if (far(shown->space))
        typeToward(keys, shown->space, wanted, 'k', 'l');
    return keys;
}

} // namespace host
