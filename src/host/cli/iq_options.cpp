/*
 * Registers the I/Q options, then turns their text into Options and answers questions about the
 * I/Q input. The text is kept apart from Options until applyIqOptions runs, because its checks
 * need the final input: options.input and options.inputGiven must be set first. It also sets
 * options.iq for a raw format or a soapy: device, and the later steps (the rate limit, the reading
 * of --tune, checkIqReceiver) depend on that flag.
 */
#include "host/cli/iq_options.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <stdexcept>

#include "host/audio/iq_format.h"
#include "station/audio_source.h"

namespace host {

namespace {

// Compares the first six characters in lower case, so "SoapySDR" fails on the missing colon and
// "SOAPY:driver=rtlsdr" passes. A shorter input just gives a shorter head.
bool soapy(const Options& options)
{
    std::string head = options.input.substr(0, 6);
    std::transform(head.begin(), head.end(), head.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return options.inputGiven && head == "soapy:";
}

} // namespace

void addIqOptions(CLI::App& app, IqOptionText& text, const char* group)
{
    app.add_option("--iq-format", text.format,
                   "Raw interleaved I/Q on stdin ('-') as an SDR tool pipes it: u8 (rtl_sdr), s8, "
                   "s16 (little-endian, the default with --iq) or f32; --input-rate up to " +
                       std::to_string(kHighestIqRateHz) + ", decimated to --span")
        ->option_text("FMT")
        ->group(group);
    app.add_option("--span", text.span,
                   "The band the skimmer or the receiver reads of SDR I/Q, in Hz: " +
                       std::to_string(kLowestSpanHz) + " to " + std::to_string(kHighestSpanHz) +
                       " (default: the input's rate up to " +
                       std::to_string(station::kHighestInputRateHz) + ", " +
                       std::to_string(kHighestSpanHz) + " above)")
        ->option_text("HZ")
        ->group(group);
}

bool sdrInput(const IqOptionText& text, const Options& options)
{
    // The last case is --iq with raw samples on standard input and no --iq-format; --iq with an
    // audio file does not count here.
    return !text.format.empty() || soapy(options) || (options.iq && options.input == "-");
}

void applyIqOptions(const IqOptionText& text, Options& options)
{
    if (!text.format.empty()) {
        if (!parseIqFormat(text.format))
            throw std::invalid_argument("--iq-format '" + text.format +
                                        "': give u8, s8, s16 or f32");
        if (options.input != "-")
            throw std::invalid_argument("--iq-format is the format of raw I/Q on standard "
                                        "input: give --input - too");
        options.iqFormat = text.format;
        options.iq = true;
    }
    if (soapy(options))
        options.iq = true;
    if (!text.span.empty()) {
        const bool digits = std::all_of(text.span.begin(), text.span.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c)) != 0;
        });
        // Text that is not all digits becomes 0 and more than seven digits ULONG_MAX, so both fail
        // the range test below and std::stoul sees only what it can hold. "96k" gives 0, "96000"
        // gives 96000.
        const unsigned long hz = !digits                ? 0
                                 : text.span.size() > 7 ? ULONG_MAX
                                                        : std::stoul(text.span);
        if (hz < kLowestSpanHz || hz > kHighestSpanHz)
            throw std::invalid_argument("--span '" + text.span +
                                        "': give a whole number of Hz "
                                        "from " +
                                        std::to_string(kLowestSpanHz) + " to " +
                                        std::to_string(kHighestSpanHz));
        // Has to come after the two places above that set options.iq, or --span with --input
        // soapy: would be refused.
        if (!options.iq)
            throw std::invalid_argument("--span is the band read of I/Q: it goes with --iq, "
                                        "--iq-format or --input soapy:");
        options.spanHz = static_cast<uint32_t>(hz);
    }
}

void checkIqReceiver(const Options& options)
{
    if (options.iq && !options.skim && !options.receiver)
        throw std::invalid_argument("an SDR's I/Q goes through the receiver (or --skim): leave "
                                    "out --receiver off");
}

void parseIqTune(const std::string& text, radio::ReceiverSettings& settings)
{
    std::string word = text;
    std::transform(word.begin(), word.end(), word.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (word == "auto") {
        settings.tune = radio::TuneMode::Auto;
        return;
    }
    size_t used = 0;
    double hz = 0.0;
    try {
        hz = std::stod(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    // Half the widest span on either side of the dial: 96000 Hz, itself excluded.
    const double edgeHz = 0.5 * kHighestSpanHz;
    // The negated comparison also refuses "nan", which std::stod accepts; used catches trailing
    // text such as "1500Hz".
    if (used == 0 || used != text.size() || !(std::abs(hz) < edgeHz))
        throw std::invalid_argument("--tune '" + text +
                                    "': with I/Q, give auto or the offset from the dial in Hz "
                                    "(such as -1500 or 12000), within the span");
    settings.tune = radio::TuneMode::Fixed;
    settings.toneHz = hz;
}

uint32_t spanFor(const Options& options, double rateHz)
{
    // 0 means that --span was not given; applyIqOptions can't store it, as it is below
    // kLowestSpanHz.
    if (options.spanHz != 0)
        return options.spanHz;
    return rateHz <= station::kHighestInputRateHz ? static_cast<uint32_t>(rateHz) : kHighestSpanHz;
}

} // namespace host
