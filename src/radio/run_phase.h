#pragma once
// The oscillator of a sum-and-dump decimator: e^(-j w n) at the start of each run of factor
// input samples, turned a run at a time in double precision and brought back onto the unit
// circle every kRenormaliseRuns runs.

#include <cmath>
#include <cstdint>

namespace radio {

struct RunPhase {
    double i = 1.0; // at the start of the next run
    double q = 0.0;
    double stepI = 1.0; // e^(-j w factor)
    double stepQ = 0.0;
    uint32_t runs = 0; // since the phase was last renormalised

    static constexpr uint32_t kRenormaliseRuns = 256;

    // w factor: the phase a run turns.
    void setRunRadians(double radians)
    {
        stepI = std::cos(radians);
        stepQ = -std::sin(radians);
    }
    void reset()
    {
        i = 1.0;
        q = 0.0;
        runs = 0;
    }
    void advance()
    {
        const double next = i * stepI - q * stepQ;
        q = i * stepQ + q * stepI;
        i = next;
        if (++runs == kRenormaliseRuns) {
            runs = 0;
            const double length = std::hypot(i, q);
            i /= length;
            q /= length;
        }
    }
};

} // namespace radio
