#include "skim/spots.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "skim/country_prefixes.h"

namespace {

TEST(Spots, PlausibleCalls)
{
    const struct {
        const char* word;
        bool call;
    } cases[] = {
        {"K1ABC", true},
        {"W2X", true},
        {"DL2XYZ", true},
        {"9A1AA", true},
        {"VE3SLA", true},
        {"G3R", true},
        {"2E0ABC", true},
        {"CQ", false},
        {"599", false},
        {"K1", false},
        {"1ABC", false},
        {"K1ABCD", false},
        {"ABC1D", false},
        {"K1A2", false},
        {"TEST", false},
        {"", false},
        // No prefix of its own: a single letter outside B F G I K M N R W, a Q, a 0 or a 1.
        {"J1W", false},
        {"E1AB", false},
        {"QA1AB", false},
        {"Q1AB", false},
        {"0A1AB", false},
        {"1A2AB", false},
        {"?U0E", false},
        {"E73A", true},
        {"M5G", true},
        {"B1ABC", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(skim::plausibleCall(c.word), c.call) << c.word;
}

// A few countries in the prefix list's format, with its overrides and whole calls.
constexpr const char* kPrefixList =
    R"(Fiji:                     32:  56:  OC:  -17.78:  -177.92:   -12.0:  3D2:
    3D2,=3D5X;
Kingdom of Eswatini:      38:  57:  AF:  -26.65:   -31.48:    -2.0:  3DA:
    3DA,=3DA0BP/J;
Fed. Rep. of Germany:     14:  28:  EU:   51.00:   -10.00:    -1.0:  DL:
    DA,DB,DC,DD,DE,DF,DG,DH,DI,DJ,DK,DL,DM,DN,DO,DP,DQ,DR,=DA0BHV/LGT;
Canary Islands:           33:  36:  AF:   28.32:    15.85:     0.0:  EA8:
    EA8,EB8,=AO150U;
Spain:                    14:  37:  EU:   40.32:     3.43:    -1.0:  EA:
    EA,EB;
United States of America: 05:  08:  NA:   37.60:    91.87:     5.0:  K:
    AA,K,N,W,KH6(31)[61],=N2NL/MM(7);
Slovenia:                 15:  28:  EU:   46.00:   -14.00:    -1.0:  S5:
    S5;
Canada:                   05:  09:  NA:   44.35:    78.75:     5.0:  VE:
    VA,VE,VY9;
Finland:                  15:  18:  EU:   61.38:   -24.82:    -2.0:  OH:
    OF,OG,OH;
)";

TEST(Spots, CountryPrefixList)
{
    const skim::CountryPrefixes list = skim::CountryPrefixes::parse(kPrefixList);
    EXPECT_EQ(list.countries(), 9u);
    const struct {
        const char* call;
        const char* country; // "" for none
    } cases[] = {
        {"DL1ABC", "Fed. Rep. of Germany"},
        {"EA8BB", "Canary Islands"},
        {"EA1AB", "Spain"},
        {"EA8", "Canary Islands"},
        {"AO150U", "Canary Islands"},
        {"KH6XX", "United States of America"},
        {"3DA0RU", "Kingdom of Eswatini"},
        {"3D2AG", "Fiji"},
        {"N2NL/MM", "United States of America"},
        {"E1AB", ""},
        {"QA1AB", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        const auto country = list.countryOf(c.call);
        EXPECT_EQ(country ? std::string(*country) : "", c.country) << c.call;
    }
    EXPECT_THROW(skim::CountryPrefixes::parse("no list here\n"), std::runtime_error);
}

// With the list, calls as amateurs send them: prefixed, portable, 1x1, special-event, and
// prefixes of three characters; a prefix the list does not have is not a call.
TEST(Spots, CallsWithTheCountryList)
{
    const skim::CountryPrefixes list = skim::CountryPrefixes::parse(kPrefixList);
    const skim::CallRules rules(list);
    const struct {
        const char* word;
        bool call;
    } cases[] = {
        {"DL1ABC", true},     {"EA8/DL1ABC", true},   {"VE3/OH2BH", true},    {"DL1ABC/P", true},
        {"DL1ABC/QRP", true}, {"DL1ABC/MM", true},    {"DL1ABC/AM", true},    {"DL1ABC/A", true},
        {"K1ABC/4", true},    {"DL1ABC/EA8", true},   {"EA8/DL1ABC/P", true}, {"K1A", true},
        {"AA1K", true},       {"3DA0RU", true},       {"S51AB", true},        {"DL50MARC", true},
        {"N2NL/MM", true},    {"E1AB", false},        {"J1W", false},         {"DL1ABCD", false},
        {"DL1ABC/X", false},  {"DL1ABC/P/P", false},  {"/P", false},          {"DL1ABC/", false},
        {"EA8/", false},      {"EA8//DL1ABC", false}, {"XX9/DL1ABC", false},  {"599", false},
        {"CQ", false},        {"TEST", false},        {"5NN", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rules.plausible(c.word), c.call) << c.word;
    // Without the list, the rule of its own: no three-character prefixes, no special events.
    for (const char* word : {"3DA0RU", "DL50MARC"})
        EXPECT_FALSE(skim::CallRules{}.plausible(word)) << word;
    EXPECT_TRUE(skim::CallRules{}.plausible("DL1ABC/P"));

    const auto heard = skim::findCall("CQ CQ DE EA8/DL1ABC EA8/DL1ABC K", rules);
    ASSERT_TRUE(heard);
    EXPECT_EQ(heard->call, "EA8/DL1ABC");
    // A call run into its own repeat has the form of a special-event call; no call is a call
    // twice over.
    EXPECT_TRUE(rules.plausible("W1WW1W"));
    const auto twice = skim::findCall("CQ DE W1WW1W W1WW1W K", rules);
    ASSERT_TRUE(twice);
    EXPECT_EQ(twice->call, "W1W");
}

// The list Debian's hamradio-files installs parses and knows the calls of the world.
TEST(Spots, TheInstalledCountryList)
{
    const std::filesystem::path path = "/usr/share/hamradio-files/cty.dat";
    if (!std::filesystem::exists(path))
        GTEST_SKIP() << "hamradio-files is not installed (scripts/install-deps.sh installs it)";
    std::ifstream in(path, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const skim::CountryPrefixes list = skim::CountryPrefixes::parse(text);
    EXPECT_GT(list.countries(), 300u);
    const skim::CallRules rules(list);
    for (const char* call : {"K1ABC", "DL1ABC", "JA1XYZ", "VK2ABC", "ZS6AB", "LU1AA", "9A1AA",
                             "EA8/DL1ABC", "OH2BH/P", "UA9ABC", "BY1AA", "4X1AB", "R1A"})
        EXPECT_TRUE(rules.plausible(call)) << call;
}

// A call counts once the text has it twice, one of them right after CQ, TEST or DE.
TEST(Spots, CallsFromText)
{
    const struct {
        const char* text;
        const char* call; // "" for none
        const char* type;
    } cases[] = {
        {"CQ CQ DE K1ABC K1ABC K", "K1ABC", "CQ"},
        {"CQ TEST DL2XYZ DL2XYZ", "DL2XYZ", "TEST"},
        {"W2XYZ DE K1ABC 599 NY K K1ABC", "K1ABC", "DE"},
        {"CQ CQ DE K1ABC K", "", ""},                     // heard once
        {"K1ABC K1ABC 599", "", ""},                      // never after CQ, TEST or DE
        {"CQ DE K1ABC K1ABD K", "", ""},                  // a busted repeat is not a second time
        {"CQ DE 5NN 5NN", "", ""},                        // not a call
        {"CQ DE K1ABC K1ABC CQ DE G3R G3R", "G3R", "CQ"}, // the latest
        // Words run together where the decoder missed the gaps.
        {"CQCQDEKB8QKB8Q KB8Q K", "KB8Q", "CQ"},
        {"CQTESTI9YADI9YAD", "I9YAD", "TEST"},
        {"CQ DEOH8IR OH8IRK K", "", ""}, // OH8IRK may be a call of its own
        {"CQ DE HA7DK HA7DK K", "HA7DK", "CQ"},
        {"CQ CQ DE I3EYKI3EYK I3EYK K", "I3EYK", "CQ"},
        {"CQ DE K1ABCK K1ABC", "K1ABC", "CQ"},
        {"CQTESTAA3LBNAA3LBN", "AA3LBN", "TEST"},
        {"DEK1ABC", "", ""}, // once
        // In a fade the word before the call is misread; sent twice running and ended as a call
        // is, a few words after the CQ, it is the call. Not one followed by DE, nor one not yet
        // ended.
        {"CQ C IN N OE7 MZ OE7WZ OE7WZ K", "OE7WZ", "CQ"},
        {"CQ TEST SP3JS SP3JS CQ", "SP3JS", "TEST"},
        {"CQ DE W2XYZ K K1ABC K1ABC DE W2XYZ", "W2XYZ", "DE"},
        {"CQ DE W2XYZ K K1ABC K1ABC", "", ""},
        {"CQ E E E E E E E E OE7WZ OE7WZ K", "", ""}, // the CQ too far back
    };
    for (const auto& c : cases) {
        const auto heard = skim::findCall(c.text);
        if (*c.call == '\0') {
            EXPECT_FALSE(heard) << c.text << ": " << heard->call;
            continue;
        }
        ASSERT_TRUE(heard) << c.text;
        EXPECT_EQ(heard->call, c.call) << c.text;
        EXPECT_EQ(heard->type, c.type) << c.text;
    }
}

TEST(Spots, NearlySameCalls)
{
    const struct {
        const char* a;
        const char* b;
        bool near;
    } cases[] = {
        {"HB6NV", "BB6NV", true},   {"K1ABC", "K1ABC", true}, {"K1ABC", "K1AB", true},
        {"K1AB", "K1XAB", true},    {"K1ABC", "K1ABD", true}, {"K1ABC", "K2ABD", false},
        {"K1ABC", "W1ABCD", false}, {"G3R", "G3RXY", false},  {"DL2XYZ", "DL2YXZ", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(skim::nearlySameCall(c.a, c.b), c.near) << c.a << " " << c.b;
        EXPECT_EQ(skim::nearlySameCall(c.b, c.a), c.near) << c.b << " " << c.a;
    }
}

TEST(Spots, CallDistances)
{
    const struct {
        const char* a;
        const char* b;
        size_t distance;
    } cases[] = {
        {"K1ABC", "K1ABC", 0}, {"K1ABC", "K1ABD", 1},   {"K1ABC", "K1AB", 1},
        {"OK2I", "OO2A", 2},   {"DL2XYZ", "DL2YXZ", 2}, {"", "G3R", 3},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(skim::callDistance(c.a, c.b), c.distance) << c.a << " " << c.b;
        EXPECT_EQ(skim::callDistance(c.b, c.a), c.distance) << c.b << " " << c.a;
    }
}

// A channel's text word by word, as the skimmer gives it: the call it takes after each word
// ("" for none), a busted copy kept from winning the first transmission, a call taken first
// giving way to one heard more often, and a station that never calls CQ or TEST not taken.
TEST(Spots, ChannelCallsWeighCopies)
{
    const struct {
        const char* name;
        const char* text;
        const char* taken; // the calls taken, in order, joined by spaces
    } cases[] = {
        {"clean", "CQ CQ DE K1ABC K1ABC K ", "K1ABC"},
        {"the call ahead by one", "CQ DE YU1A YU1I YU1A CQ TEST YU1I ", "YU1A"},
        {"the call ahead by two", "CQ DE YU1I YU1A YU1I CQ TEST YU1I ", "YU1I"},
        {"a copy two off, behind by one", "CQ DE OK2I OO2A OK2I ", "OK2I"},
        {"a copy taken first, then the call", "CQ DE M5G M5G K CQ TEST N5G N5G CQ DE N5G N5G N5G ",
         "M5G N5G"},
        {"another station", "CQ DE K1ABC K1ABC DE G3R G3R ", "K1ABC G3R"},
        // A station that never calls CQ or TEST: it answers, or calls into a pileup.
        {"answering", "K1ABC DE G3R G3R K DE G3R G3R G3R ", ""},
        {"a pileup's caller", "G3R G3R DE G3R G3R G3R ", ""},
        {"a CQ misread, heard before", "CQ DE G3R K NQ DE G3R G3R K ", "G3R"},
        // A fade's troughs read as E's and T's around every copy: none after a keyword.
        {"three copies in a fade", "CQ E TTE K1ABC EE K1ABC ETE T K1ABC E ", "K1ABC"},
        {"two copies in a fade", "CQ E TTE K1ABC EE K1ABC ETE T ", ""},
        {"three copies, never a CQ", "E TTE K1ABC EE K1ABC ETE T K1ABC E ", ""},
    };
    for (const auto& c : cases) {
        skim::ChannelCalls calls;
        std::string recent, taken, last;
        for (const char ch : std::string(c.text)) {
            recent += ch;
            if (ch != ' ')
                continue;
            const auto heard = calls.heard(recent);
            if (heard && heard->call != last) {
                taken += (taken.empty() ? "" : " ") + heard->call;
                last = heard->call;
            }
        }
        EXPECT_EQ(taken, c.taken) << c.name;
        EXPECT_EQ(calls.call(), last) << c.name;
    }
}

// One spot per station per repeat time unless it moves; a copy one character off on another
// channel at the same frequency is that station misread; a channel's own new call is spotted.
TEST(Spots, SpotMemoryRules)
{
    const struct {
        const char* call;
        double hz;
        double at;
        uint32_t channel;
        bool due;
    } steps[] = {
        {"K1ABC", 1000.0, 0.0, 1, true},    {"K1ABC", 1010.0, 60.0, 1, false},
        {"K1ABC", 1100.0, 70.0, 2, true},   {"K1ABC", 1100.0, 700.0, 2, true},
        {"K1ABD", 1105.0, 710.0, 3, false}, {"K1ABD", 1105.0, 720.0, 2, true},
        {"G3R", 1000.0, 730.0, 4, true},    {"K1ABD", 3000.0, 740.0, 5, true},
    };
    skim::SpotMemory memory(600.0, 50.0);
    for (const auto& s : steps)
        EXPECT_EQ(memory.due(s.call, s.hz, s.at, s.channel), s.due)
            << s.call << " at " << s.hz << " Hz, " << s.at << " s, channel " << s.channel;
}

// The channels' characters come out in the input's order however their processes' reports
// interleave: held while a channel not finished has not reported up to them, or while a channel
// yet to come could still begin before them; equal times in the channels' order.
TEST(Spots, StreamOrderIsTheInputsWhateverTheReports)
{
    struct Report {
        uint32_t channel;
        double at;
        char glyph; // 0: the channel has reached at
    };
    const std::vector<Report> one = {{1, 1.0, 'A'}, {1, 2.0, 'B'}, {1, 3.0, 'C'}, {1, 3.5, 0}};
    const std::vector<Report> two = {{2, 1.5, 'x'}, {2, 2.0, 'y'}, {2, 2.5, 'z'}, {2, 3.2, 0}};
    const std::string expected = "AxByzC";
    std::mt19937 random(7);
    for (int schedule = 0; schedule < 20; ++schedule) {
        skim::StreamOrder order;
        order.open(1, 0.5);
        order.open(2, 0.8);
        std::string out;
        const auto take = [&](double coming) {
            for (const auto& g : order.take(coming)) {
                out += static_cast<char>(g.glyph);
                EXPECT_EQ(g.channel, std::islower(g.glyph) ? 2u : 1u);
            }
        };
        // The two channels' reports interleaved at random, each in its own order, with the
        // search's bound rising as they come.
        size_t a = 0, b = 0;
        double coming = 0.0;
        while (a < one.size() || b < two.size()) {
            const bool first =
                b == two.size() || (a < one.size() && std::bernoulli_distribution(0.5)(random));
            const Report& r = first ? one[a++] : two[b++];
            if (r.glyph != 0)
                order.add(r.channel, r.at, static_cast<uint8_t>(r.glyph));
            else
                order.reached(r.channel, r.at);
            coming += 0.4;
            take(coming);
        }
        order.finish(1);
        order.finish(2);
        take(1e9);
        EXPECT_EQ(out, expected) << "schedule " << schedule;
        EXPECT_FALSE(order.holds(1) || order.holds(2));
    }

    skim::StreamOrder order;
    order.open(1, 0.0);
    order.open(2, 0.0);
    for (const auto& r : one)
        if (r.glyph != 0)
            order.add(1, r.at, static_cast<uint8_t>(r.glyph));
    order.reached(2, 1.2);
    EXPECT_EQ(order.take(10.0).size(), 1u); // A: channel 2 may still report before 1.2
    EXPECT_TRUE(order.take(0.5).empty());   // a channel to come may begin at 0.5
    EXPECT_TRUE(order.holds(1));
    order.finish(2);
    EXPECT_EQ(order.take(10.0).size(), 1u); // B: channel 1 may report more at 3.0, beside C
    EXPECT_EQ(order.watermark(), 3.0);
    order.finish(1);
    EXPECT_EQ(order.take(10.0).size(), 1u);
    EXPECT_FALSE(order.holds(1));
}

// The columns cluster software reads: the frequency ends at 24, the call begins at 27, the
// mode at 42, the SNR at 48, the speed at 55, the type at 63 and the time at 71.
TEST(Spots, LineColumns)
{
    const std::string line = skim::spotLine({"MYCALL", 14025.3, "K1ABC", 12, 24, "CQ", 17, 23});
    EXPECT_EQ(line, "DX de MYCALL-#:  14025.3  K1ABC          CW    12 dB  24 WPM  CQ      1723Z");
    const std::string low = skim::spotLine({"W1AW", 1.5, "G3R", 3, 9, "TEST", 0, 5});
    EXPECT_EQ(low.rfind("1.5", 23), 24u - 3u) << low;
    EXPECT_EQ(low.substr(26, 3), "G3R") << low;
    EXPECT_EQ(low.substr(41, 2), "CW") << low;
    EXPECT_EQ(low.substr(47, 5), " 3 dB") << low;
    EXPECT_EQ(low.substr(54, 6), " 9 WPM") << low;
    EXPECT_EQ(low.substr(62, 4), "TEST") << low;
    EXPECT_EQ(low.substr(70, 5), "0005Z") << low;
}

} // namespace
