#pragma once
// The options of I/Q from an SDR: the raw format on standard input (--iq-format), the span it
// is decimated to (--span), and what they allow of --input-rate (up to kHighestIqRateHz).

#include <cstdint>
#include <string>

#include <CLI/CLI.hpp>

#include "host/cli/options.h"

namespace host {

// An RTL-SDR's top rate; others pipe less.
constexpr uint32_t kHighestIqRateHz = 3200000;
constexpr uint32_t kLowestSpanHz = 48000;
constexpr uint32_t kHighestSpanHz = 192000;

struct IqOptionText {
    std::string format;
    std::string span;
};

void addIqOptions(CLI::App& app, IqOptionText& text, const char* group);

// Whether the input is an SDR's I/Q (raw I/Q on standard input, or a SoapySDR device), whose
// rate may be up to kHighestIqRateHz.
bool sdrInput(const IqOptionText& text, const Options& options);

// Checks and takes the text into options, once the input is known. Throws
// std::invalid_argument with a one-line reason.
void applyIqOptions(const IqOptionText& text, Options& options);

// The single-channel receiver reads I/Q (its span brought down to audio): refused with
// --receiver off. Throws std::invalid_argument with a one-line reason.
void checkIqReceiver(const Options& options);

// --tune with I/Q: "auto", or the offset of the carrier from the dial in Hz (signed; within the
// widest span, the span itself is checked once the input is open). Throws std::invalid_argument
// with a one-line reason.
void parseIqTune(const std::string& text, radio::ReceiverSettings& settings);

// The span the skimmer and the receiver read of I/Q at rateHz: --span, else the rate itself up to
// kHighestInputRateHz (nothing to decimate), else kHighestSpanHz. I/Q is decimated only when
// its rate is above the span.
uint32_t spanFor(const Options& options, double rateHz);

} // namespace host
