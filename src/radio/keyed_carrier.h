#pragma once
// What makes a carrier keyed, for both places that look for one: the receiver's tone finder
// (tone_finder.cpp, one carrier for one receiver) and the skimmer's carrier search
// (channelizer.cpp, a channel for every keyed carrier of a band). The rule is one: each frame of
// a bin's last two seconds is key down above a level over its noise, key up below a lower one,
// or neither; the bin is keyed when it has enough frames of both. A steady line has no key-up
// frames and noise seldom has key-down ones.
//
// The numbers differ, and must:
// - Frames. The finder's are 32 ms, one after another (about 62 in the history); the search's
//   are 40 ms, half overlapping (100): the same share of them is another count of seconds.
// - Noise. The finder judges a frame against the band's noise floor, or the noise around the
//   bin where that stands higher; the search against each bin's own learnt noise, whose scale is
//   another (see kGatedMean there), so the same power is not the same level in both.
// - What a wrong "keyed" costs. The finder's counts are only its first test: a carrier it takes
//   must also average kKeyedOnLevel over its key-down frames, hold its place, and not be speech.
//   The search opens a channel, an emulated PC and lines of output, on its counts and a few
//   frames of standing; its key-down level is higher, and it asks key-up frames in a share of
//   the history, so that a carrier's skirts and a line that is mostly on do not pass.
// The levels and shares were each set on the corpus of their own use; they are kept here side
// by side so that a change to one is made knowing the other.

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace radio::keyed_carrier {

// The tone finder: levels over the noise floor's median. Noise alone passes kFinderDownLevel in
// 2^-6 of its frames, and stays below kFinderUpLevel in 3/4.
constexpr double kFinderDownLevel = 6.0;
constexpr double kFinderUpLevel = 2.0;
// Key down in a sixth of the frames at least (and 4); fast, dense keying leaves few whole
// frames key up, a steady carrier none.
constexpr size_t kFinderFewestDownFrames = 4;
constexpr size_t kFinderDownShareDivisor = 6;
constexpr size_t kFinderFewestUpFrames = 3;

inline bool finderKeyed(size_t downFrames, size_t upFrames, size_t frames)
{
    return downFrames >= std::max(kFinderFewestDownFrames, frames / kFinderDownShareDivisor) &&
           upFrames >= kFinderFewestUpFrames;
}

// The carrier search: levels over the noise around the bin. A frame is key up too when it is
// kSearchUpBelowDown below the bin's key-down level: a strong carrier keyed fast seldom leaves a
// whole frame near the floor (the window's skirts hold the neighbouring marks), but its gaps are
// well down from its marks.
constexpr float kSearchDownLevel = 10.0f;
constexpr float kSearchUpLevel = 2.5f;
constexpr float kSearchUpBelowDown = 1.0f / 20.0f;
// Shares of the history's frames key down and key up.
constexpr double kSearchDownShare = 0.08;
constexpr double kSearchUpShare = 0.15;

struct SearchCounts {
    uint16_t down = 0; // key-down frames a keyed bin has at least
    uint16_t up = 0;
};

inline SearchCounts searchCounts(size_t historyFrames)
{
    return {static_cast<uint16_t>(kSearchDownShare * static_cast<double>(historyFrames)),
            static_cast<uint16_t>(kSearchUpShare * static_cast<double>(historyFrames))};
}

} // namespace radio::keyed_carrier
