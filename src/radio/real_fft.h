#pragma once
// The discrete Fourier transform of a real frame whose length is a power of two, for the tone
// finder: bins 0 to n/2 of sum x[t] e^(-2 pi j k t / n). The frame's even and odd samples are
// taken as one complex frame of half the length, transformed in place (radix 2, decimation in
// time), and the two halves separated. Plain float arithmetic in a fixed order: the same
// result on every machine, with no library to load.

#include <cstddef>
#include <vector>

namespace radio {

class RealFft {
public:
    // n: a power of two, at least 4.
    explicit RealFft(size_t n);

    size_t size() const { return n_; }
    // in: n samples; re, im: n/2 + 1 bins each.
    void forward(const float* in, float* re, float* im);

private:
    size_t n_;
    size_t half_;
    std::vector<size_t> reversed_;         // bit reversal of the half-length indices
    std::vector<float> turnRe_, turnIm_;   // e^(-2 pi j k / half), k < half / 2
    std::vector<float> splitRe_, splitIm_; // e^(-2 pi j k / n), k <= half
    std::vector<float> workRe_, workIm_;
};

} // namespace radio
