#pragma once
// Lowers a real stream's rate by an integer factor through triangular weights 1, 2, .., factor,
// .., 2, 1 (2 factor - 1 taps summing to 1): two boxcars of the decimation's length, with nulls
// on every multiple of the lowered rate. Cheap and short, for the tone finder's look at the band
// (its response falls towards the top of the band: responseAt() says by how much).
//
// Each output is y[o] = h . x[o factor ..] in four lanes of four floats summed pairwise, then
// the last few taps one by one: always in this order, whatever the processor and however the
// input is cut into calls, so the output is the same to the bit everywhere. No allocation in
// process.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace radio {

class TriangleDecimator {
public:
    // The filter h over count outputs: y[o] = h . x[o step ...].
    using FilterOutputs = void (*)(const float* h, const float* x, size_t step, size_t count,
                                   float* y);

    // wide: eight outputs at a time where the processor has AVX2 (the same outputs to the bit;
    // false for the tests and benchmarks that compare the two).
    explicit TriangleDecimator(uint32_t factor, bool wide = true);

    uint32_t factor() const { return factor_; }
    // The filter's power response at f (a share of the input's rate).
    double responseAt(double f) const;
    // Output samples for count more input samples: at most this many.
    size_t maxOutput(size_t count) const { return (history_.size() + count) / factor_ + 1; }

    // Takes every input sample; writes the outputs they complete and returns their count.
    size_t process(const float* in, size_t count, float* out);
    void reset() { history_.clear(); }

private:
    uint32_t factor_;
    std::vector<float> h_;
    FilterOutputs outputs_; // over h_'s length, unrolled; none for long filters
    // Fewer than a filter's length, from the next output's first tap on.
    std::vector<float> history_;
};

} // namespace radio
