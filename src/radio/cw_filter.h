#pragma once
// The CW filter: a low-pass on the complex baseband, so a band of widthHz centred on the tone
// (at 0 Hz) passes. Neither of its shapes overshoots or rings, so a keyed carrier's marks and
// spaces keep their lengths through it.
//
// Four equal one-pole sections in cascade: the skirts fall at 80 dB per decade, so a station
// 150 Hz away from a 30 Hz filter is about 50 dB down, but one 60 Hz away from a 25 Hz filter
// only about 29 dB.
//
// Beside another station (SharpNearNeighbour, setNeighbourHz), a linear-phase FIR with Gaussian
// taps out to four standard deviations: its edges are as slow as the poles' at the same width
// (a dot is blurred as much), but its skirt falls as exp(-f^2): a 20 Hz filter keeps a station
// 60 Hz away beyond 70 dB down, where the truncation of the taps sets the floor. Its delay is
// fixed (half the taps of the narrowest width it has had, at least kSteadyWidthHz's: 53 ms),
// so width changes do not move the signal in time; the poles' is 10..25 ms, so the signal
// moves once when a neighbour comes or goes. It costs a dot product of some 160 taps per
// sample at 20 Hz and 1.5 kHz. (On weak signals with no neighbour the poles read better: at
// 35 WPM and 0 dB 10.7 % CER against the Gaussian's 13.6 %.)
//
// Even the Gaussian lets through what the other station's key edges splash over the band: a
// step of a carrier f away leaves a pulse of the filter's own shape, j h(t) / (2 pi f) of its
// amplitude (a 20 dB stronger station 60 Hz away, through 20 Hz: about 0.8 of the wanted
// key-down level at each of its edges, read as dots). That is taken away: the other station is
// a real keying envelope on its carrier, so what it splashes at the wanted tone mirrors what it
// splashes as far on the other side of its own carrier, where nothing else is. Three filters
// of the same taps run, at the tone, at the neighbour (its phase) and at twice its offset (the
// mirror): the splash at the tone is (neighbour / |neighbour|)^2 conj(mirror), whatever the
// edges' shape, and is taken off. The mirror's noise comes with it, only while the neighbour
// keys down (a gate on the neighbour's level).
//
// A width of 0 passes everything.

#include <array>
#include <cstddef>
#include <vector>

#include "radio/iq.h"

namespace radio {

enum class FilterShape { Poles, SharpNearNeighbour };

class CwFilter {
public:
    CwFilter(double rateHz, double widthHz, FilterShape shape = FilterShape::Poles);

    // A new width keeps the filter's state, so the signal goes on without a gap.
    void setWidthHz(double widthHz);
    // The other station's offset from the tone, in hertz (signed; 0: none). A new offset within
    // kNeighbourRetuneHz of the last is the same station: its filters keep their state. Only
    // with SharpNearNeighbour.
    void setNeighbourHz(double offsetHz);
    double neighbourHz() const { return neighbourHz_; }
    double widthHz() const { return widthHz_; }
    bool passesAll() const { return widthHz_ <= 0.0; }

    void process(Iq* samples, size_t count);
    void reset();

    // The filter's gain (as a factor) at an offset from the tone, from its coefficients.
    double responseAt(double offsetHz) const;
    // How long the middle of a mark is held back, in seconds (the Gaussian's fixed delay, or
    // the poles' mean delay).
    double delaySeconds() const;

    static constexpr size_t kSections = 4;
    // Down to this width the Gaussian's delay stays what it was made with.
    static constexpr double kSteadyWidthHz = 20.0;
    static constexpr double kNeighbourRetuneHz = 25.0;

private:
    void processPoles(Iq* samples, size_t count);
    void processSharp(Iq* samples, size_t count);
    bool gaussianActive() const { return neighbourHz_ != 0.0; }
    void makeTaps();
    void mixNeighbour(size_t from, size_t count);
    void cancelNeighbour(Iq* samples, size_t count, size_t first);
    size_t halfTapsFor(double widthHz) const;

    double rateHz_;
    FilterShape shape_;
    double widthHz_ = 0.0;
    // Poles.
    double weight_ = 1.0;   // of the input in each section, per sample
    double cornerHz_ = 0.0; // of each section
    std::array<std::array<double, 2>, kSections> state_{}; // in-phase, quadrature
    // SharpNearNeighbour: the Gaussian.
    std::vector<float> taps_; // 2 halfTaps_ + 1, summing to one
    size_t halfTaps_ = 0;
    size_t delay_ = 0; // samples
    struct History {
        std::vector<float> i, q; // the last 2 delay_ inputs, then the ones being filtered
        void grow(size_t more);
        void keep(size_t held);
    };
    History input_;
    // The neighbour: its offset, the inputs turned down by it and by twice it.
    double neighbourHz_ = 0.0;
    double neighbourPhase_ = 0.0; // radians, of the turning at the neighbour's offset
    History atNeighbour_;
    History atMirror_;
    double noisePower_ = 0.0; // in the neighbour's filter, as followed
    double peakPower_ = 0.0;  // the neighbour's, as followed
    std::vector<float> scratch_;
};

} // namespace radio
