#include "skim/spots.h"

#include <gtest/gtest.h>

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
        EXPECT_EQ(host::plausibleCall(c.word), c.call) << c.word;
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
    };
    for (const auto& c : cases) {
        const auto heard = host::findCall(c.text);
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
        EXPECT_EQ(host::nearlySameCall(c.a, c.b), c.near) << c.a << " " << c.b;
        EXPECT_EQ(host::nearlySameCall(c.b, c.a), c.near) << c.b << " " << c.a;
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
        EXPECT_EQ(host::callDistance(c.a, c.b), c.distance) << c.a << " " << c.b;
        EXPECT_EQ(host::callDistance(c.b, c.a), c.distance) << c.b << " " << c.a;
    }
}

// A channel's text word by word, as the skimmer gives it: the call it takes after each word
// ("" for none), a busted copy kept from winning the first transmission and a call taken
// first giving way to one heard more often.
TEST(Spots, ChannelCallsWeighCopies)
{
    const struct {
        const char* name;
        const char* text;
        const char* taken; // the calls taken, in order, joined by spaces
    } cases[] = {
        {"clean", "CQ CQ DE K1ABC K1ABC K ", "K1ABC"},
        {"a copy one off, heard about as often", "CQ DE YU1A YU1I YU1A CQ TEST YU1I ", ""},
        {"the call ahead by two", "CQ DE YU1I YU1A YU1I CQ TEST YU1I ", "YU1I"},
        {"a copy two off, behind by one", "CQ DE OK2I OO2A OK2I ", "OK2I"},
        {"a copy taken first, then the call", "CQ DE M5G M5G K CQ TEST N5G N5G CQ DE N5G N5G N5G ",
         "M5G N5G"},
        {"another station", "CQ DE K1ABC K1ABC DE G3R G3R ", "K1ABC G3R"},
    };
    for (const auto& c : cases) {
        host::ChannelCalls calls;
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
    host::SpotMemory memory(600.0, 50.0);
    for (const auto& s : steps)
        EXPECT_EQ(memory.due(s.call, s.hz, s.at, s.channel), s.due)
            << s.call << " at " << s.hz << " Hz, " << s.at << " s, channel " << s.channel;
}

// The columns cluster software reads: the frequency ends at 24, the call begins at 27, the
// mode at 42, the SNR at 48, the speed at 55, the type at 63 and the time at 71.
TEST(Spots, LineColumns)
{
    const std::string line = host::spotLine({"MYCALL", 14025.3, "K1ABC", 12, 24, "CQ", 17, 23});
    EXPECT_EQ(line, "DX de MYCALL-#:  14025.3  K1ABC          CW    12 dB  24 WPM  CQ      1723Z");
    const std::string low = host::spotLine({"W1AW", 1.5, "G3R", 3, 9, "TEST", 0, 5});
    EXPECT_EQ(low.rfind("1.5", 23), 24u - 3u) << low;
    EXPECT_EQ(low.substr(26, 3), "G3R") << low;
    EXPECT_EQ(low.substr(41, 2), "CW") << low;
    EXPECT_EQ(low.substr(47, 5), " 3 dB") << low;
    EXPECT_EQ(low.substr(54, 6), " 9 WPM") << low;
    EXPECT_EQ(low.substr(62, 4), "TEST") << low;
    EXPECT_EQ(low.substr(70, 5), "0005Z") << low;
}

} // namespace
