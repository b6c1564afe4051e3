// The BIOS keyboard buffer: keys come out in the order typed, a full buffer drops what is typed
// into it (scripted keys are never dropped), and the DOS read gives a key without a character
// as 0 and then its scan code while the BIOS read gives the whole code.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "hw/hw.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "support/machine_fixture.h"

namespace {

constexpr uint16_t kLetterA = 0x1E61; // scan code 0x1E, 'a'
constexpr uint16_t kEscape = 0x011B;
constexpr uint16_t kUp = 0x4800;     // keypad Up: character 0
constexpr uint16_t kGreyUp = 0x48E0; // the grey cursor key: character 0xE0
constexpr uint16_t kF1 = 0x3B00;

TEST(Keyboard, KeysComeOutInTheOrderTypedAndAFullBufferDropsTheNext)
{
    pc::Keyboard keyboard;
    EXPECT_TRUE(keyboard.empty());
    std::vector<uint16_t> typed;
    for (uint16_t k = 0; k < pc::Keyboard::kCapacity; ++k) {
        const auto code = static_cast<uint16_t>(0x1000 * (k % 7) + 0x41 + k);
        typed.push_back(code);
        ASSERT_TRUE(keyboard.type(code)) << k;
    }
    // The sixteenth key finds the buffer full and is lost; a read makes room for one more.
    EXPECT_FALSE(keyboard.type(kEscape));
    EXPECT_EQ(keyboard.size(), pc::Keyboard::kCapacity);
    EXPECT_EQ(keyboard.biosRead(), typed[0]);
    EXPECT_TRUE(keyboard.type(kLetterA));
    EXPECT_FALSE(keyboard.type(kEscape));
    typed.push_back(kLetterA);
    // A scripted key goes in whatever the fill, after the typed ones.
    keyboard.insert(kF1);
    typed.push_back(kF1);
    std::vector<uint16_t> read;
    while (!keyboard.empty())
        read.push_back(keyboard.biosRead());
    EXPECT_EQ(read, std::vector<uint16_t>(typed.begin() + 1, typed.end()));
    EXPECT_EQ(keyboard.biosRead(), 0) << "an empty buffer gives nothing";
}

TEST(Keyboard, DosReadsGiveKeysWithoutACharacterAsZeroThenTheScanCode)
{
    struct Case {
        const char* name;
        std::vector<uint16_t> keys;
        std::vector<uint8_t> dosReads;
    };
    const std::vector<Case> cases = {
        {"a letter", {kLetterA}, {0x61}},
        {"ESC", {kEscape}, {0x1B}},
        {"keypad Up", {kUp}, {0x00, 0x48}},
        {"grey Up", {kGreyUp}, {0x00, 0x48}},
        {"a function key between letters", {kLetterA, kF1, kLetterA}, {0x61, 0x00, 0x3B, 0x61}},
        {"two extended keys", {kUp, kF1}, {0x00, 0x48, 0x00, 0x3B}},
    };
    for (const Case& c : cases) {
        pc::Keyboard keyboard;
        for (const uint16_t k : c.keys)
            keyboard.type(k);
        std::vector<uint8_t> reads;
        while (!keyboard.empty())
            reads.push_back(keyboard.dosRead());
        EXPECT_EQ(reads, c.dosReads) << c.name;
    }
}

class KeyboardServices : public testsupport::MachineTest {};

TEST_F(KeyboardServices, TheProgramSeesTheBufferThroughDosAndBios)
{
    EXPECT_FALSE(hw::dosKeyAvailable());
    machine->keyboard.type(kUp);
    machine->keyboard.type(kLetterA);
    machine->keyboard.type(kGreyUp);
    ASSERT_TRUE(hw::dosKeyAvailable());
    EXPECT_EQ(hw::dosReadKey(), 0x00);
    // The scan code still waits for the second DOS read: a key is available.
    ASSERT_TRUE(hw::dosKeyAvailable());
    EXPECT_EQ(hw::dosReadKey(), 0x48);
    EXPECT_EQ(hw::biosReadKey(), kLetterA);
    EXPECT_EQ(hw::biosReadKey(), kGreyUp);
    EXPECT_FALSE(hw::dosKeyAvailable());
}

} // namespace
