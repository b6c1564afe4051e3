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
// "(ZX) Nois: %-4u       (?)Autotrak %c" at (20, 37): the shortest interval, and "*" while
// the tracking is on.
constexpr uint32_t kIntervalRow = 20;
constexpr uint32_t kShortestColumn = 48;
constexpr uint32_t kAutoTrackColumn = 71;
constexpr char kAutoTrackOn = '*';
// From a dot this short (about 33 WPM) the shortest interval of 2 steps rejects dots; 1 takes
// them (and, in noise, more of the noise, which is why it is not the rule for slower senders).
constexpr double kShortDotSteps = 2.2;
// The program's own shortest interval.
constexpr uint32_t kShortestInterval = 2;
constexpr uint32_t kFieldDigits = 4;
constexpr double kSamplesPerStep = 750.0; // one block
constexpr double kWpmDotSeconds = 1.2;
// The dot/dash boundary halfway between a dot and a dash. The character-gap threshold a little
// below two dots: between the gap inside a character (one dot) and the one between characters
// (three), and three times it, the word-gap boundary (5.4 dots), well inside the word gap of
// seven even when the speed is measured a little high.
constexpr double kMarkDots = 2.0;
constexpr double kSpaceDots = 1.8;
// The most keys typed for one threshold.
constexpr uint32_t kMostKeys = 40;

// The number in the kFieldDigits cells from column first on, if it starts there.
std::optional<uint32_t> numberAt(const uint8_t* video, uint32_t row, uint32_t first)
{
    const uint8_t* line = video + 2 * row * kColumns;
    uint32_t value = 0;
    uint32_t digits = 0;
    for (uint32_t c = first; c < first + kFieldDigits; ++c) {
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

std::optional<uint32_t> thresholdAt(const uint8_t* video, uint32_t row)
{
    if (video[2 * (row * kColumns + kSlashColumn)] != '/')
        return std::nullopt;
    return numberAt(video, row, kSlashColumn + 1);
}

// Types toward a value and returns where the keys take it: each key steps by one, and the
// program takes a decrement only while the value is above 1.
uint32_t typeToward(std::vector<uint16_t>& keys, uint32_t from, uint32_t to, char down, char up)
{
    const uint32_t count = std::min(from > to ? from - to : to - from, kMostKeys);
    for (uint32_t k = 0; k < count; ++k)
        keys.push_back(biosCodeForCharacter(static_cast<unsigned char>(from > to ? down : up)));
    return from > to ? std::max(from - count, 1u) : from + count;
}
} // namespace

std::optional<TimingThresholds> readTimingThresholds(const uint8_t* video)
{
    const std::optional<uint32_t> mark = thresholdAt(video, kMarkRow);
    const std::optional<uint32_t> space = thresholdAt(video, kSpaceRow);
    const std::optional<uint32_t> shortest = numberAt(video, kIntervalRow, kShortestColumn);
    if (!mark || !space || !shortest)
        return std::nullopt;
    const uint8_t flag = video[2 * (kIntervalRow * kColumns + kAutoTrackColumn)];
    return TimingThresholds{*mark, *space, *shortest, flag == kAutoTrackOn};
}

std::vector<uint16_t> TimingAssist::keys(const uint8_t* video, const radio::ReceiverStatus& status,
                                         double cardRateHz)
{
    // A new signal is helped afresh.
    if (status.squelched && !wasSquelched_)
        steppedBack_ = false;
    wasSquelched_ = status.squelched;
    std::vector<uint16_t> keys;
    if (steppedBack_ || status.squelched || status.wpm <= 0.0 || cardRateHz <= 0.0)
        return keys;
    const std::optional<TimingThresholds> shown = readTimingThresholds(video);
    if (!shown)
        return keys;
    // Someone else has changed what the assist holds: the operator takes over.
    if (holding_ && !(*shown == held_)) {
        holding_ = false;
        steppedBack_ = true;
        return keys;
    }
    const double dotSteps = kWpmDotSeconds / status.wpm * cardRateHz / kSamplesPerStep;
    const double markTarget = kMarkDots * dotSteps;
    const double spaceTarget = kSpaceDots * dotSteps;
    const auto step = [](double t) { return static_cast<uint32_t>(std::max(1.0, std::round(t))); };
    held_ = *shown;
    const auto away = [&](uint32_t v, double target) {
        return !holding_ || std::abs(static_cast<double>(v) - target) >= kFollowSteps;
    };
    if (shown->autoTrack)
        keys.push_back(biosCodeForCharacter('?'));
    held_.autoTrack = false;
    if (away(shown->mark, markTarget))
        held_.mark = typeToward(keys, shown->mark, step(markTarget), 'i', 'o');
    if (away(shown->space, spaceTarget))
        held_.space = typeToward(keys, shown->space, step(spaceTarget), 'k', 'l');
    const uint32_t shortest = dotSteps < kShortDotSteps ? 1 : kShortestInterval;
    held_.shortest = typeToward(keys, shown->shortest, shortest, 'z', 'x');
    holding_ = true;
    return keys;
}

void TimingAssist::serve(pc::Keyboard& keyboard, const uint8_t* video,
                         const radio::ReceiverStatus& status, double cardRateHz)
{
    if (next_ == pending_.size() && keyboard.empty()) {
        pending_ = keys(video, status, cardRateHz);
        next_ = 0;
    }
    while (next_ < pending_.size() && keyboard.size() < pc::Keyboard::kCapacity)
        keyboard.type(pending_[next_++]);
}

} // namespace host
