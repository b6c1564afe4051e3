#pragma once
// The gap expander, after the level control: samples below a knee (a fraction of the key-down
// level the control holds) are pushed down by the sixth power of their distance below it,
// samples above it pass unchanged, and the phase is kept. The card's detector keys on levels
// far below a mark (its threshold is a small fixed offset over the whole spectrum's mean), so
// the filtered noise of a weak signal's gaps keys it; with the gaps pushed down, it keys where
// a decision between a mark and a gap is best, about half the mark's level.

#include <cstddef>

#include "radio/iq.h"

namespace radio {

class GapExpander {
public:
    // kneeLevel: the magnitude below which samples are pushed down (1 is full scale); 0 passes
    // everything.
    explicit GapExpander(double kneeLevel);

    void process(Iq* samples, size_t count) const;
    // The factor a sample of this magnitude is multiplied by.
    double gainAt(double magnitude) const;

private:
    double kneePower_;
};

} // namespace radio
