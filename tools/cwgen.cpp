// cwgen: writes a keyed CW signal to an audio file, for tests and for trying the reader.
//
//   cwgen --text "CQ DE TEST" --wpm 20 --tone 789 --rate 45454 --format u8 -o cw.wav

#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>
#include <string>

#include "host/audio/audio_file.h"
#include "host/audio/cw_generator.h"

// Binds the command-line options directly to the fields of one signal description, generates all
// its samples in memory and then writes them out in the chosen format. Defaults have to be in
// place before the options are registered, since the help text captures them at that moment.
// Exceptions from generating or writing end in a message on standard error and exit code 2.
int main(int argc, char** argv)
{
    CLI::App app{"cwgen: writes text as a keyed CW tone to an audio file (ITU timing: a dot lasts "
                 "1.2 / WPM seconds, a dash 3 dots, gaps of 1, 3 and 7 dots inside a character, "
                 "between characters and between words; raised-cosine key edges)."};
    host::CwSignal signal;
    signal.text = "PARIS";
    // Kept apart from the signal so that it is copied over only when the option was really given.
    double snrDb = 0.0;
    std::string format = "s16";
    std::string output;
    uint32_t rateHz = 48000;
    app.add_option("--text", signal.text,
                   "Text to send: A-Z, 0-9, . , ? / = - : ; ' and spaces between words")
        ->capture_default_str();
    app.add_option("--wpm", signal.wpm, "Speed in words per minute")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    app.add_option("--tone", signal.toneHz, "Tone frequency in Hz")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    // Has no range check, so a negative value, a falling pitch, is accepted.
    app.add_option("--drift", signal.driftHzPerSecond,
                   "Change of the tone's pitch in Hz per second (linear, from the first sample)")
        ->capture_default_str();
    app.add_option("--amplitude", signal.amplitude, "Peak of the tone as a fraction of full scale")
        ->capture_default_str()
        ->check(CLI::Range(0.0, 1.0));
    // The option pointer is kept so that --snr can exclude it: both set the noise level, and
    // giving the two together is a parse error.
    auto* noise = app.add_option("--noise", signal.noiseRms,
                                 "RMS of added white Gaussian noise, as a fraction of full scale")
                      ->capture_default_str()
                      ->check(CLI::NonNegativeNumber);
    app.add_option("--snr", snrDb,
                   "Signal-to-noise ratio in dB in a 2500 Hz bandwidth (instead of --noise)")
        ->excludes(noise);
    app.add_option("--seed", signal.seed, "Seed of the noise (the same seed, the same file)")
        ->capture_default_str();
    // The lower bound keeps out a rate of zero.
    app.add_option("--rate", rateHz, "Sample rate in Hz (an integer)")
        ->capture_default_str()
        ->check(CLI::Range(1u, 768000u));
    // The match is exact, so "U8" is refused here, before any samples are made.
    app.add_option("--format", format,
                   "u8 (WAV 8-bit unsigned), s16 (WAV 16-bit), float (WAV 32-bit float), flac, "
                   "ogg (Vorbis) or mp3")
        ->capture_default_str()
        ->check(CLI::IsMember({"u8", "s16", "float", "flac", "ogg", "mp3"}));
    app.add_option("--lead", signal.leadSeconds, "Silence before the text, in seconds")
        ->capture_default_str()
        ->check(CLI::NonNegativeNumber);
    app.add_option("--tail", signal.tailSeconds, "Silence after the text, in seconds")
        ->capture_default_str()
        ->check(CLI::NonNegativeNumber);
    app.add_option("--edge", signal.edgeMs, "Rise and fall time of the key, in milliseconds")
        ->capture_default_str()
        ->check(CLI::NonNegativeNumber);
    app.add_option("-o,--output", output, "The file to write")->required();
    // Returns from main on a parse error and also after --help, so nothing below runs in those
    // cases.
    CLI11_PARSE(app, argc, argv);

    // Tests for presence, not value, because 0 dB is a valid ratio and also the variable's initial
    // value.
    if (app.count("--snr") > 0)
        signal.snrDb = snrDb;
    // The generator and the file header must get the same rate: samples made for 48000 Hz but
    // labelled 24000 would play at half speed, an octave low.
    signal.rateHz = rateHz;
    try {
        // Generation comes first, so if it throws, the writer is never called for the output path.
        const std::vector<float> samples = host::generateCw(signal);
        host::writeAudioFile(output, samples, rateHz, host::parseAudioFormat(format));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cwgen: %s\n", e.what());
        return 2;
    }
    return 0;
}
