#include "host/skim/spots.h"

#include <gtest/gtest.h>

namespace {

TEST(Spots, PlausibleCalls)
{
    const struct {
        const char* word;
        bool call;
    } cases[] = {
        {"K1ABC", true},  {"W2X", true},   {"DL2XYZ", true}, {"9A1AA", true},
        {"VE3SLA", true}, {"G3R", true},   {"2E0ABC", true}, {"CQ", false},
        {"599", false},   {"K1", false},   {"1ABC", false},  {"K1ABCD", false},
        {"ABC1D", false}, {"K1A2", false}, {"TEST", false},  {"", false},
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
