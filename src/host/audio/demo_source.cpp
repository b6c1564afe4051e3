#include "host/audio/demo_source.h"

namespace host {

CwSignal demoSignal()
{
    CwSignal signal;
    signal.text = "CQ CQ CQ DE MORSECARD MORSECARD K = THIS IS THE DEMO SIGNAL OF MORSECARD AT 18 "
                  "WPM ON 789 HZ = THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG 0123456789 = 73";
    signal.wpm = 18.0;
    signal.toneHz = 789.0;
    signal.amplitude = 0.8; // strong enough for the card's coarse magnitudes
    signal.snrDb = 20.0;    // in 2500 Hz: a clean signal with audible hiss
    signal.seed = 1;
    signal.rateHz = DemoReader::kRateHz;
    signal.tailSeconds = 1.0; // a pause before the text starts again
    return signal;
}

DemoReader::DemoReader() : generator_(demoSignal(), true) {}

size_t DemoReader::read(float* samples, size_t count)
{
    return generator_.generate(samples, count);
}

} // namespace host
