// The processor's interrupt flag and vectors as the program saves and restores them: the flags
// word round-trips, restoring a set flag delivers what waited, and a vector read back holds the
// exact segment and offset written, in the table at 0000:0000.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "hw/hw.h"
#include "pc/machine.h"
#include "support/machine_fixture.h"

namespace {

int entered = 0;
void countingRoutine()
{
    ++entered;
    hw::outPort(0x20, 0x20);
}
void otherRoutine() {}

class CpuTest : public testsupport::MachineTest {
protected:
    void SetUp() override
    {
        MachineTest::SetUp();
        entered = 0;
    }
};

TEST_F(CpuTest, FlagsRoundTripAndRestoringASetFlagDeliversWhatWaited)
{
    // Bit 1 always reads 1; bit 9 is the interrupt flag, set when the machine starts.
    EXPECT_EQ(hw::saveFlags(), 0x0202);
    hw::disableInterrupts();
    EXPECT_EQ(hw::saveFlags(), 0x0002);
    hw::enableInterrupts();
    const uint16_t enabled = hw::saveFlags();

    // IRQ 5 raised while the flag is clear waits, through a save and restore of the clear flag,
    // until the flag saved before the CLI is restored.
    hw::setVector(0x0D, hw::interruptRoutineAddress(&countingRoutine));
    machine->pic.setMasks(0xDF, 0xFF);
    hw::disableInterrupts();
    const uint16_t disabled = hw::saveFlags();
    machine->pic.raise(5);
    hw::restoreFlags(disabled);
    EXPECT_EQ(entered, 0);
    EXPECT_EQ(hw::saveFlags(), 0x0002);
    hw::restoreFlags(enabled);
    EXPECT_EQ(entered, 1);
    EXPECT_EQ(hw::saveFlags(), 0x0202);
    // Only bit 9 of a restored word counts.
    hw::restoreFlags(0xFDFF);
    EXPECT_EQ(hw::saveFlags(), 0x0002);
    hw::restoreFlags(0x0200);
    EXPECT_EQ(hw::saveFlags(), 0x0202);
}

TEST_F(CpuTest, VectorsHoldTheExactFarAddressInTheTable)
{
    // At power-on every vector leads to the BIOS's IRET.
    for (int n = 0; n < 256; ++n)
        ASSERT_EQ(hw::getVector(static_cast<uint8_t>(n)), (hw::FarPtr{0xF000, 0xFF53})) << n;
    struct Case {
        uint8_t vector;
        hw::FarPtr address;
    };
    // Including far addresses of one physical address, which stay distinct.
    const std::vector<Case> cases = {
        {0x00, {0x1234, 0x5678}}, {0x0F, {0x0210, 0x0000}}, {0x0D, {0x0200, 0x0100}},
        {0x72, {0xFFFF, 0xFFFF}}, {0xFF, {0x0001, 0x0002}},
    };
    for (const Case& c : cases)
        hw::setVector(c.vector, c.address);
    for (const Case& c : cases) {
        EXPECT_EQ(hw::getVector(c.vector), c.address) << int{c.vector};
        // Offset then segment, little-endian, four bytes a vector.
        const uint8_t* entry = machine->memory.at(uint32_t{c.vector} * 4);
        EXPECT_EQ(entry[0] | entry[1] << 8, c.address.offset) << int{c.vector};
        EXPECT_EQ(entry[2] | entry[3] << 8, c.address.segment) << int{c.vector};
    }
    EXPECT_EQ(hw::getVector(0x01), (hw::FarPtr{0xF000, 0xFF53})) << "a neighbour is untouched";
}

TEST_F(CpuTest, ASavedVectorRestoredAfterAHookLeadsWhereItLedBefore)
{
    // A routine has one address however often it is asked for; another has its own.
    const hw::FarPtr routine = hw::interruptRoutineAddress(&countingRoutine);
    EXPECT_EQ(hw::interruptRoutineAddress(&countingRoutine), routine);
    EXPECT_NE(hw::interruptRoutineAddress(&otherRoutine), routine);

    const hw::FarPtr former{0xC800, 0x1234};
    hw::setVector(0x0F, former);
    const hw::FarPtr saved = hw::getVector(0x0F);
    hw::setVector(0x0F, routine);
    machine->pic.setMasks(0x7F, 0xFF);
    machine->pic.raise(7);
    EXPECT_EQ(entered, 1);
    hw::setVector(0x0F, saved);
    EXPECT_EQ(hw::getVector(0x0F), former);
    // The request now goes to the former handler, which is not the program's.
    machine->pic.raise(7);
    EXPECT_EQ(entered, 1);
}

} // namespace
