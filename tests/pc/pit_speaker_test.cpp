/*
 * Programs timer channel 2 and port 0x61 as a program would to make a tone, and checks the
 * divisor, the frequency and the on/off state that the speaker model derives from them. The
 * fixture installs a change hook that counts notifications, which shows when a write takes effect
 * and when it is ignored.
 */
#include <gtest/gtest.h>

#include <vector>

#include "pc/machine.h"
#include "support/machine_fixture.h"

namespace {

class PitSpeakerTest : public testsupport::MachineTest {
protected:
    void SetUp() override
    {
        MachineTest::SetUp();
        machine->speaker.setChangeHook([this] { ++changes; });
    }
    int changes = 0;
};

TEST_F(PitSpeakerTest, DivisorGivesTheTone)
{
    struct Case {
        uint16_t divisor;
        double hz;
    };
    // 1356 is 0x054C, written as 0x4C and then 0x05. A divisor of 0 counts as 65536, the lowest
    // tone at about 18.2 Hz.
    for (const Case& c :
         {Case{1356, 1193182.0 / 1356}, Case{1, 1193182.0}, Case{0, 1193182.0 / 65536}}) {
        SCOPED_TRACE(c.divisor);
        machine->ports.write(0x43, 0xB6); // channel 2, low then high byte, mode 3
        machine->ports.write(0x42, static_cast<uint8_t>(c.divisor));
        machine->ports.write(0x42, static_cast<uint8_t>(c.divisor >> 8));
        EXPECT_EQ(machine->speaker.divisor(), c.divisor);
        EXPECT_EQ(machine->speaker.mode(), 3);
        EXPECT_DOUBLE_EQ(machine->speaker.toneHz(), c.hz);
    }
}

TEST_F(PitSpeakerTest, PortBSwitchesTheSpeakerAndEveryChangeIsReported)
{
    machine->ports.write(0x43, 0xB6);
    machine->ports.write(0x42, 0x4C);
    EXPECT_EQ(changes, 0); // half a divisor is no change yet
    machine->ports.write(0x42, 0x05);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(machine->speaker.divisor(), 0x054C);
    EXPECT_FALSE(machine->speaker.sounding());
    // Bits 0 and 1 together let the tone through; the read-modify-write keeps the port's other
    // bits.
    machine->ports.write(0x61, static_cast<uint8_t>(machine->ports.read(0x61) | 3));
    EXPECT_TRUE(machine->speaker.sounding());
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(machine->ports.read(0x61) & 3, 3);
    machine->ports.write(0x61, static_cast<uint8_t>(machine->ports.read(0x61) & 0xFC));
    EXPECT_FALSE(machine->speaker.sounding());
    EXPECT_EQ(changes, 3);
    // Timer 0 belongs to the BIOS: its commands leave channel 2 alone.
    machine->ports.write(0x43, 0x36);
    machine->ports.write(0x40, 0x00);
    // The command 0x36 has its top two bits clear and so selects channel 0.
    EXPECT_EQ(machine->speaker.divisor(), 0x054C);
    EXPECT_EQ(changes, 3);
}

TEST_F(PitSpeakerTest, SingleByteAccessAndReadBack)
{
    machine->ports.write(0x43, 0x96); // low byte only
    machine->ports.write(0x42, 0x20);
    EXPECT_EQ(machine->speaker.divisor(), 0x0020);
    // The byte that is not written becomes zero: the 0x20 loaded before does not survive, and the
    // divisor is 0x1200, not 0x1220.
    machine->ports.write(0x43, 0xA6); // high byte only
    machine->ports.write(0x42, 0x12);
    EXPECT_EQ(machine->speaker.divisor(), 0x1200);
    machine->ports.write(0x43, 0xB6);
    machine->ports.write(0x42, 0x34);
    machine->ports.write(0x42, 0x12);
    // Reads alternate between low and high byte just as the writes do, and give back the divisor
    // loaded.
    EXPECT_EQ(machine->ports.read(0x42), 0x34);
    EXPECT_EQ(machine->ports.read(0x42), 0x12);
}

} // namespace
