#pragma once
// Moves a tone of the real input to 0 Hz and lowers the rate by an integer factor: each output
// sample is the sum of `factor` consecutive input samples times e^(-j w n) (a sum-and-dump
// decimator, whose response has nulls on every multiple of the output rate, so the little that
// folds onto the narrow band around 0 Hz lies next to a null).
//
// The mixing is done one output sample at a time: within a run of `factor` samples the
// oscillator's values are a fixed table, and only the run's starting phase turns, so the inner
// loop is two dot products with that table.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "radio/iq.h"
#include "radio/run_phase.h"

namespace radio {

class Downconverter {
public:
    // Input at rateHz; output at rateHz / factor (factor >= 1).
    Downconverter(double rateHz, uint32_t factor);

    // The input frequency that comes out at 0 Hz. Takes effect with the next output sample;
    // the oscillator's phase is continuous.
    void setToneHz(double toneHz);
    double toneHz() const { return toneHz_; }
    double outputRateHz() const { return rateHz_ / factor_; }
    uint32_t factor() const { return factor_; }

    // Takes every input sample and writes one output per `factor` of them (counting those held
    // from the last call); returns the number written. out must have room for
    // (held + in.size()) / factor samples.
    size_t process(const float* in, size_t count, Iq* out);
    void reset();

private:
    void makeTable();

    double rateHz_;
    uint32_t factor_;
    double toneHz_ = 0.0;
    std::vector<float> cosTable_; // cos(w k) * 2 / factor, k < factor
    std::vector<float> sinTable_; // -sin(w k) * 2 / factor
    RunPhase phase_;
    std::vector<float> held_;
    bool retune_ = false;
    double nextToneHz_ = 0.0;
};

} // namespace radio
