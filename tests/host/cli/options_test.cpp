// The command line: the input as an option or a positional argument, values that are options,
// words in any case, and the rate of raw samples on standard input.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/cli/options.h"
#include "station/bios_keys.h"
#include "station/key_script.h"

namespace {

// What one run of the parser left behind: its result, and the text it wrote to standard error
// meanwhile, so that a case can check the message too.
struct Parsed {
    host::ParseResult result;
    std::string errors;
};

Parsed parse(const std::vector<std::string>& args)
{
    // The pointers refer to the strings in args, which must outlive the call. No null pointer
    // follows the last argument, as it would in main, so the count alone marks the end.
    std::vector<const char*> argv = {"morsecard"};
    for (const std::string& a : args)
        argv.push_back(a.c_str());
    // The capture has to be open before the parser runs. googletest allows one capture of standard
    // error at a time, so this call and the one that fetches the text belong together.
    testing::internal::CaptureStderr();
    Parsed p{host::parseOptions(static_cast<int>(argv.size()), argv.data()), ""};
    p.errors = testing::internal::GetCapturedStderr();
    return p;
}

// A refused row pins the whole message, an accepted row the input and its rate. The last row shows
// that a value may begin with a dash: "--gain -60" is taken as a number, although "--keys --fast"
// is refused as an option in the place of a value.
TEST(Options, TheCommandLineAsATableOfCases)
{
    const struct {
        std::vector<std::string> args;
        std::string error; // empty: accepted
        std::string input;
        // An accepted row without --input-rate expects 48000, the rate the options hold by
        // default. The 0 in the refused rows is not compared.
        uint32_t inputRateHz;
    } cases[] = {
        {{"rec.wav"}, "", "rec.wav", 48000},
        {{"-", "--input-rate", "8000"}, "", "-", 8000},
        {{"--input", "-", "--input-rate", "22050"}, "", "-", 22050},
        {{"--input", "a.wav", "b.wav"},
         "morsecard: the input is given twice ('b.wav' and --input 'a.wav'): give one of them\n",
         "",
         0},
        {{"--input", "--headless"},
         "morsecard: --input needs a value, not the option '--headless'\n",
         "",
         0},
        {{"--keys", "--fast", "rec.wav"},
         "morsecard: --keys needs a value, not the option '--fast'\n",
         "",
         0},
        {{"rec.wav", "--regen", "auto"}, "morsecard: --regen 'auto': give on or off\n", "", 0},
        {{"--dump-screen", "--headless", "rec.wav"},
         "morsecard: --dump-screen needs a value, not the option '--headless'\n",
         "",
         0},
        {{"-", "--input-rate", "abc"},
         "morsecard: --input-rate 'abc' is not a number: give the rate of the samples on standard "
         "input in Hz, a whole number from 1000 to 384000 (such as 48000)\n",
         "",
         0},
        {{"-", "--input-rate", "8000.5"},
         "morsecard: --input-rate '8000.5' is not a number: give the rate of the samples on "
         "standard input in Hz, a whole number from 1000 to 384000 (such as 48000)\n",
         "",
         0},
        // A value with a control character is echoed on one line.
        {{"-", "--input-rate", "48\n000"},
         "morsecard: --input-rate '48\\n000' is not a number: give the rate of the samples on "
         "standard input in Hz, a whole number from 1000 to 384000 (such as 48000)\n",
         "",
         0},
        {{"rec.wav", "--tune", "700\n\t"},
         "morsecard: --tune '700\\n\\t': give auto, off or hertz from 20 to 20000\n",
         "",
         0},
        {{"-", "--input-rate", "999"},
         "morsecard: --input-rate '999' is out of range: give the rate of the samples on standard "
         "input in Hz, a whole number from 1000 to 384000 (such as 48000)\n",
         "",
         0},
        {{"rec.wav", "--input-rate", "8000"},
         "morsecard: --input-rate is the rate of raw samples on standard input (--input -); a file "
         "or a device brings its own rate\n",
         "",
         0},
        {{"--input-rate", "8000"},
         "morsecard: --input-rate is the rate of raw samples on standard input (--input -); a file "
         "or a device brings its own rate\n",
         "",
         0},
        // The one rule for the gain: refused here, before the run, as the input would refuse it.
        {{"rec.wav", "--gain", "61"},
         "morsecard: bad --gain '61': give decibels from -60 to 60 (such as 6 or -3.5) or auto\n",
         "",
         0},
        {{"rec.wav", "--gain", "6dB"},
         "morsecard: bad --gain '6dB': give decibels from -60 to 60 (such as 6 or -3.5) or auto\n",
         "",
         0},
        {{"rec.wav", "--gain", "-60"}, "", "rec.wav", 48000},
    };
    for (const auto& c : cases) {
        std::string name;
        for (const std::string& a : c.args)
            name += a + " ";
        const Parsed p = parse(c.args);
        // A refusal is three things together: no options, exit code 2 and the exact message. The
        // continue keeps such a row from the checks below, which read options that are not there.
        if (!c.error.empty()) {
            EXPECT_FALSE(p.result.options.has_value()) << name;
            EXPECT_EQ(p.result.exitCode, 2) << name;
            EXPECT_EQ(p.errors, c.error) << name;
            continue;
        }
        // This has to be an ASSERT, because the lines after it read through the optional. It ends
        // the whole test at the first accepted row that fails.
        ASSERT_TRUE(p.result.options.has_value()) << name << p.errors;
        EXPECT_EQ(p.errors, "") << name;
        EXPECT_TRUE(p.result.options->inputGiven) << name;
        EXPECT_EQ(p.result.options->input, c.input) << name;
        EXPECT_EQ(p.result.options->inputRateHz, c.inputRateHz) << name;
    }
}

TEST(Options, WordsInAnyCase)
{
    const Parsed p = parse({"rec.wav", "--receiver", "ON", "--tune", "Auto", "--filter", "OFF",
                            "--gain", "AUTO", "--assist", "Off", "--regen", "OFF"});
    ASSERT_TRUE(p.result.options.has_value()) << p.errors;
    const host::Options& o = *p.result.options;
    EXPECT_TRUE(o.receiver);
    EXPECT_EQ(o.receiverSettings.tune, radio::TuneMode::Auto);
    EXPECT_FALSE(o.receiverSettings.filterAuto);
    EXPECT_EQ(o.receiverSettings.filterHz, 0.0);
    // The gain stays text in the options, and "AUTO" is stored in lower case.
    EXPECT_EQ(o.gain, "auto");
    EXPECT_FALSE(o.assist);
    EXPECT_EQ(o.receiverSettings.regen, radio::RegenMode::Off);

    // Names of keys are matched in any case, such as "esc" and "SHIFTUP". The last two entries
    // share the number 3 and differ in case alone, and both must be kept as separate keys.
    const std::vector<station::ScriptedKey> keys =
        station::parseKeyScript("1:esc,2:SHIFTUP,3:a,3:A");
    ASSERT_EQ(keys.size(), 4u);
    EXPECT_EQ(keys[0].code, station::kBiosEscape);
    EXPECT_EQ(keys[1].code, station::kBiosShiftUp);
    EXPECT_NE(keys[2].code, keys[3].code) << "a single character keeps its case";
}

} // namespace

namespace {

// The skimmer's options: given together, the dump channel's two values with the input after
// them, and the skimmer's own options refused without --skim.
TEST(Options, SkimmerOptions)
{
    const Parsed p = parse({"--skim", "--iq", "--dial", "14025", "--lsb", "--spots", "--spotter",
                            "N0CALL", "--json", "--dump-channel", "1500.5", "ch.wav", "--telnet",
                            "7300", "--telnet-bind", "0.0.0.0", "band.wav"});
    ASSERT_TRUE(p.result.options.has_value()) << p.errors;
    const host::Options& o = *p.result.options;
    EXPECT_TRUE(o.skim && o.iq && o.lsb && o.spots && o.json);
    // value_or turns a missing dial into 0, which fails the comparison instead of reading an empty
    // optional.
    EXPECT_EQ(o.dialKhz.value_or(0.0), 14025.0);
    EXPECT_EQ(o.spotter, "N0CALL");
    EXPECT_EQ(o.dumpChannelHz.value_or(0.0), 1500.5);
    EXPECT_EQ(o.dumpChannelFile, "ch.wav");
    EXPECT_EQ(o.telnetPort, 7300);
    EXPECT_EQ(o.telnetBind, "0.0.0.0");
    EXPECT_EQ(o.input, "band.wav");
    // The skimmer asks its capture device for a rate.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--skim", "--iq", "--input-rate", "96000"},
          std::vector<std::string>{"--skim", "--input-rate", "96000", "device:hw:1"}}) {
        // Neither list has "--input -", which --input-rate needs without --skim. The first names
        // no input whatever and still has to be accepted.
        const Parsed d = parse(args);
        ASSERT_TRUE(d.result.options.has_value()) << args.back() << d.errors;
        EXPECT_EQ(d.result.options->inputRateHz, 96000u) << args.back();
    }

    // Here error is a fragment looked up in the message, so the wording around it may change. It
    // must not be empty, since an empty string is found in every message.
    const struct {
        std::vector<std::string> args;
        const char* error;
    } refused[] = {
        {{"--iq", "band.wav"}, "go with --skim"},
        {{"--spots", "band.wav"}, "go with --skim"},
        {{"--skim", "--dump-channel", "x1", "ch.wav", "band.wav"}, "frequency in Hz"},
        {{"--skim", "--telnet", "0", "band.wav"}, "telnet"},
        {{"--skim", "--dial", "-3", "band.wav"}, "dial in kHz"},
        // A dial the lines and spots cannot print: not finite, or above 300 MHz.
        {{"--skim", "--dial", "inf", "band.wav"}, "at most 300000"},
        {{"--skim", "--dial", "1e308", "band.wav"}, "at most 300000"},
        {{"--skim", "--dial", "nan", "band.wav"}, "at most 300000"},
        {{"--skim", "--dial", "14025kHz", "band.wav"}, "at most 300000"},
        // What the skimmer has no single PC for.
        {{"--skim", "--trace-ports", "t.txt", "band.wav"}, "does not go with --skim"},
        {{"--skim", "--dump-screen", "s.bin", "band.wav"}, "give that too"},
    };
    for (const auto& c : refused) {
        const Parsed r = parse(c.args);
        EXPECT_FALSE(r.result.options.has_value()) << c.args[0] << " " << c.args[1];
        EXPECT_EQ(r.result.exitCode, 2);
        EXPECT_NE(r.errors.find(c.error), std::string::npos) << r.errors;
    }
}

} // namespace

namespace {

// The rig's and the broker's options: addresses with their default ports, the topic from the
// spotter's call, the password from the environment, and what they need beside them.
TEST(Options, StationOptions)
{
    ::unsetenv("MORSECARD_MQTT_PASSWORD");
    // The addresses are written as host:port, so one string checks both fields. ":0" is an empty
    // host with port 0, which is what an option that was not given leaves. The default ports are
    // 4532 for the rig and 1883 for the broker, or 8883 once --mqtt-tls is there, and without
    // --spotter the topic ends in SKIMMER.
    const struct {
        std::vector<std::string> args;
        std::string rig; // host:port
        std::string mqtt;
        std::string topic;
    } accepted[] = {
        {{"--rig", "localhost", "rec.wav"}, "localhost:4532", ":0", ""},
        {{"--rig", "10.0.0.5:4533", "rec.wav"}, "10.0.0.5:4533", ":0", ""},
        {{"--rig", "[::1]:4600", "rec.wav"}, "::1:4600", ":0", ""},
        {{"--skim", "--spotter", "N0CALL", "--mqtt", "broker", "band.wav"},
         ":0",
         "broker:1883",
         "morsecard/spots/N0CALL"},
        {{"--skim", "--mqtt", "broker", "--mqtt-tls", "ca.pem", "band.wav"},
         ":0",
         "broker:8883",
         "morsecard/spots/SKIMMER"},
        {{"--skim", "--mqtt", "broker:1884", "--mqtt-topic", "spots/40m", "band.wav"},
         ":0",
         "broker:1884",
         "spots/40m"},
    };
    for (const auto& c : accepted) {
        const Parsed p = parse(c.args);
        ASSERT_TRUE(p.result.options.has_value()) << c.args[1] << p.errors;
        const host::Options& o = *p.result.options;
        // The brackets around an IPv6 address belong to the command line and not to the host:
        // "[::1]:4600" gives host "::1" and port 4600, joined here as "::1:4600".
        EXPECT_EQ(o.rig.host + ":" + std::to_string(o.rig.port), c.rig) << c.args[1];
        EXPECT_EQ(o.mqtt.host + ":" + std::to_string(o.mqtt.port), c.mqtt) << c.args[1];
        EXPECT_EQ(o.mqttTopic, c.topic) << c.args[1];
    }

    ::setenv("MORSECARD_MQTT_PASSWORD", "from-env", 1);
    const Parsed env = parse({"--skim", "--mqtt", "b", "--mqtt-user", "u", "band.wav"});
    ASSERT_TRUE(env.result.options.has_value()) << env.errors;
    EXPECT_EQ(env.result.options->mqttPassword, "from-env");
    // The variable is still set from the case before, so this shows that --mqtt-password wins over
    // the environment.
    const Parsed given =
        parse({"--skim", "--mqtt", "b", "--mqtt-user", "u", "--mqtt-password", "p", "band.wav"});
    ASSERT_TRUE(given.result.options.has_value()) << given.errors;
    EXPECT_EQ(given.result.options->mqttPassword, "p");
    ::unsetenv("MORSECARD_MQTT_PASSWORD");

    // The ports 0 and 65536 lie just outside the range 1 to 65535. The newline in "go with
    // --mqtt\n" ties the match to the end of a message line, so a message about --mqtt-user cannot
    // pass for it.
    const struct {
        std::vector<std::string> args;
        const char* error;
    } refused[] = {
        {{"--rig", "host:0", "rec.wav"}, "--rig 'host:0': give HOST or HOST:PORT"},
        {{"--rig", "host:65536", "rec.wav"}, "give HOST or HOST:PORT"},
        {{"--rig", "host:", "rec.wav"}, "give HOST or HOST:PORT"},
        {{"--rig", ":4532", "rec.wav"}, "give HOST or HOST:PORT"},
        {{"--rig", "[::1", "rec.wav"}, "give HOST or HOST:PORT"},
        {{"--rig", "--headless", "rec.wav"}, "needs a value"},
        {{"--mqtt", "broker", "band.wav"}, "--mqtt goes with --skim"},
        {{"--skim", "--mqtt-topic", "t", "band.wav"}, "go with --mqtt\n"},
        {{"--skim", "--mqtt", "b", "--mqtt-password", "p", "band.wav"}, "goes with --mqtt-user"},
    };
    for (const auto& c : refused) {
        const Parsed r = parse(c.args);
        EXPECT_FALSE(r.result.options.has_value()) << c.args[1];
        EXPECT_EQ(r.result.exitCode, 2);
        EXPECT_NE(r.errors.find(c.error), std::string::npos) << r.errors;
    }
}

// The rules between options, on options as parsing leaves them: each rule alone, and the first
// of two broken is the one named.
TEST(Options, RulesBetweenOptions)
{
    const auto skimmer = [] {
        host::Options o;
        o.skim = true;
        o.input = "band.wav";
        o.inputGiven = true;
        return o;
    };
    // Turns the outcome into a string: the text of the exception, or an empty string when the
    // check passes. An exception of another type is not caught here and fails the test.
    const auto reason = [](const host::Options& o, const host::OptionsGiven& given) {
        try {
            host::checkOptionRules(o, given);
        } catch (const std::invalid_argument& e) {
            return std::string(e.what());
        }
        return std::string();
    };
    // What was typed is passed apart from the values it set, since the rules depend on the
    // difference: iq may be true without --iq on the command line.
    const host::OptionsGiven none;
    const host::OptionsGiven mqtt{.mqtt = true};
    // The options are held by value, so a case keeps the state it was pushed with, and the blocks
    // below can go on changing the same object for the next one.
    struct Case {
        const char* name;
        host::Options options;
        host::OptionsGiven given;
        const char* error; // "" for none
    };
    std::vector<Case> cases;
    cases.push_back({"a skimmer", skimmer(), mqtt, ""});
    {
        host::Options o;
        o.json = true;
        cases.push_back({"--json alone", o, none, "go with --skim"});
        // json is still set from the case before, so its message must come first although two more
        // settings have been added.
        o.tracePorts = "t";
        o.inputRateGiven = true;
        cases.push_back({"the first of three", o, none, "go with --skim"});
    }
    {
        host::Options o = skimmer();
        o.tracePorts = "t";
        cases.push_back({"--trace-ports", o, none, "--trace-ports does not go with --skim"});
        // Cleared so that the rule of the case before cannot answer in place of the one for
        // --dump-screen.
        o.tracePorts.clear();
        o.dumpScreen = "s";
        cases.push_back({"--dump-screen", o, none, "give that too"});
        o.dumpChannelHz = 700.0;
        cases.push_back({"--dump-screen with a channel", o, none, ""});
    }
    {
        // An SDR's input is I/Q without --iq, and goes without --skim, through the receiver.
        host::Options o;
        o.input = "soapy:driver=rtlsdr";
        o.inputGiven = true;
        o.iq = true;
        cases.push_back({"an SDR", o, none, ""});
        // The options are the same as in the case before; the flag for a typed --iq alone turns
        // acceptance into refusal.
        cases.push_back({"--iq itself", o, {.iq = true}, "go with --skim"});
        o.receiver = false;
        cases.push_back({"an SDR without the receiver", o, none, "leave out --receiver off"});
    }
    {
        host::Options o;
        o.input = "rec.wav";
        o.inputGiven = true;
        o.inputRateGiven = true;
        cases.push_back({"--input-rate of a file", o, none, "a file or a device"});
        o.input = "-";
        cases.push_back({"--input-rate of stdin", o, none, ""});
        // Starting afresh drops the rate flag too, so it is set again. The input still reads
        // "band.wav", and the cleared inputGiven is what marks it as not named.
        o = skimmer();
        o.inputGiven = false;
        o.inputRateGiven = true;
        cases.push_back({"--input-rate of the skimmer's device", o, none, ""});
        // The capital S checks that the prefix counts in any case.
        o.input = "Soapy:driver=rtlsdr";
        o.inputGiven = true;
        cases.push_back({"--input-rate of an SDR", o, none, ""});
    }
    {
        host::Options o;
        cases.push_back({"--mqtt-topic alone", o, {.mqttDetails = true}, "go with --mqtt"});
        cases.push_back({"--mqtt alone", o, mqtt, "--mqtt goes with --skim"});
        // With --skim in place the rule for --mqtt itself is met, so the lone password is what
        // gets refused. Adding a user to the same options then makes the login acceptable.
        o = skimmer();
        o.mqttPassword = "p";
        cases.push_back({"a password alone", o, mqtt, "goes with --mqtt-user"});
        o.mqttUser = "u";
        cases.push_back({"a login", o, mqtt, ""});
    }
    for (const Case& c : cases) {
        const std::string got = reason(c.options, c.given);
        // The empty string needs a comparison of its own: find("") succeeds at position 0 in
        // whatever text it searches, so an unexpected refusal would pass.
        if (*c.error == '\0')
            EXPECT_EQ(got, "") << c.name;
        else
            EXPECT_NE(got.find(c.error), std::string::npos) << c.name << ": " << got;
    }
}

} // namespace
