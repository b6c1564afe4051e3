#pragma once
// The gap expander, after the level control. Two things the card's detector cannot do for
// itself, done on the signal's magnitude:
//
// - Samples below a knee (a fraction of the key-down level the control holds) are pushed down
//   by the sixth power of their distance below it; samples above it pass unchanged, and the
//   phase is kept. The card's detector keys on levels far below a mark (its threshold is a
//   small fixed offset over the whole spectrum's mean), so the filtered noise in a weak
//   signal's gaps keys it; with the gaps pushed down, it keys where a decision between a mark
//   and a gap is best, about half the mark's level.
// - What stands out for less than a window (a fraction of a dot at the measured speed) is
//   taken away: the gain follows the opening of the magnitude (the least over the window, then
//   the greatest of those over the window again), which removes the short bursts that noise
//   makes in the gaps and leaves every longer mark with its edges where they were.
//
// - Then, if asked, a dip below the knee shorter than a second window (a fraction of a dot)
//   between two runs above it is bridged: its samples are lifted (by at most kMostLift) to the
//   lesser of the two runs' greatest magnitude, as the closing of the opened magnitude would
//   (two wedges more cost 5 % of the whole receiver), so that a fade or flutter dip inside a
//   mark does not split it.
//
// The output runs a fixed delay behind the input (the widest windows), whatever the windows.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "radio/iq.h"

namespace radio {

// The least (or greatest) of the last `window` values pushed, the window at most `widest`.
// When the window grows, what has left it stays out: the values taken are those since the later
// of the window's start and the start of the last call's range, so that the range grows by
// one value a sample until it spans the window.
//
// Blocks of `window` values (van Herk, Gil-Werman): the extreme of the current block so far,
// and that of each tail of the block before, taken once the block is full; a range of `window`
// values is a tail of one block and a head of the next. Three comparisons a value, none of
// them a branch, where a queue of the candidates (which gives the same values) branches on
// every value: about 20 ns a value at 1500 Hz on noise.
class RunningExtreme {
public:
    RunningExtreme(size_t widest, bool greatest);
    // out may be in.
    void process(const float* in, float* out, size_t count, size_t window);

private:
    template <bool Greatest> void run(const float* in, float* out, size_t count);
    // Blocks of a new window, from the next value; the block before is the last values, those
    // before the range's start left out.
    void restart(size_t window);

    std::vector<float> recent_; // the last values pushed, a ring
    size_t recentMask_;
    uint64_t pushed_ = 0;
    std::vector<float> block_;  // the current block's values
    std::vector<float> suffix_; // the extreme of each tail of the block before; then none
    size_t window_ = 0;         // 0: no block yet
    size_t at_ = 0;             // into the block
    float head_;                // the extreme of the current block so far
    size_t span_ = 0;           // values in the last value's range
    float none_;                // what loses to every value
    bool greatest_;
};

class GapExpander {
public:
    // kneeLevel: the magnitude below which samples are pushed down (1 is full scale); 0 passes
    // everything, with no delay. widestSeconds: the longest window, and the delay.
    // widestBridgeSeconds: the longest dip bridged (0: none), and a further delay.
    GapExpander(double rateHz, double kneeLevel, double widestSeconds,
                double widestBridgeSeconds = 0.0);

    // The window over which a burst must stand out (0: none); at most the widest.
    void setWindowSeconds(double seconds);
    double windowSeconds() const;
    // The longest dip bridged (0: none); at most the widest.
    void setBridgeSeconds(double seconds);

    static constexpr double kMostLift = 10.0;

    void process(Iq* samples, size_t count);
    // The factor a sample of this magnitude is multiplied by, without the window.
    double gainAt(double magnitude) const;
    // Samples from an input to its output.
    size_t delaySamples() const { return delay_.size(); }

private:
    double rateHz_;
    double kneePower_;
    size_t window_ = 1; // samples, odd
    size_t widest_;     // samples, odd
    RunningExtreme least_;
    RunningExtreme greatest_;
    std::vector<float> opening_; // a call's powers, then their opening
    std::vector<float> powers_;  // the input's powers, the last widest_ of them
    size_t at_ = 0;              // into powers_: the oldest
    std::vector<Iq> delay_;      // the input, widest_ - 1 samples and bridgeWidest_ - 1 more
    size_t delayAt_ = 0;
    // The bridge, on the opened powers: the runs above the knee and the dips between them.
    size_t bridge_ = 1;               // samples, odd
    size_t bridgeWidest_ = 1;         // samples, odd
    std::vector<float> opened_;       // the opened powers, the last bridgeWidest_ of them
    std::vector<uint64_t> runStarts_; // the starts of the runs ahead of the one that leaves
    // What runs from sample to sample, copied into a local for a call: the samples' stores
    // could alias its floats.
    struct Bridge {
        size_t openedAt = 0; // into opened_: the newest's place, after it the oldest's
        size_t runStartsHead = 0;
        size_t runStartsCount = 0;
        bool wasAboveIn = false;
        uint64_t lastAbove = 0; // one past the last sample above the knee that left; 0: none
        float leftMost = 0.0f;  // the greatest of its run
        uint64_t index = 0;     // of the next opened power
    };
    Bridge state_;
    uint64_t rightFor_ = 0; // the run whose greatest rightMost_ is
    float rightMost_ = 0.0f;
};

} // namespace radio
