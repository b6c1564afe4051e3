/*
 * Checks the DMA routines by the exact port traffic they cause on the emulated machine. The
 * fixture attaches the log once in SetUp, and tests clear it before the calls they want to
 * compare. A refused call returns -1, or 0xFFFF from the read functions, and leaves its reason in
 * the global dmaError, which is also the index of its text in dmaErrorTexts. Port accesses run
 * with interrupts off, and the caller's interrupt state is put back afterwards.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hw/hw.h"
#include "pc/machine.h"
#include "soundcard/dma.h"
#include "soundcard/port_log.h"
#include "support/machine_fixture.h"

namespace {

using soundcardtest::PortLog;
using soundcardtest::r;
using soundcardtest::w;

class DmaTest : public testsupport::MachineTest {
protected:
    void SetUp() override
    {
        MachineTest::SetUp();
        resetDma();
        log.attach(*machine);
    }
    PortLog log;
};

TEST_F(DmaTest, ProgramsAChannel)
{
    struct Case {
        const char* name;
        uint16_t channel;
        hw::FarPtr buffer;
        uint16_t count;
        int direction;
        std::vector<std::string> writes;
    };
    // The first write resets the byte flip-flop, so that the low byte of address and count goes
    // first; the last one unmasks the channel, once everything else is set. Channels 5 to 7 count
    // in words: 0x30000 becomes word address 0x18000, of which 0x8000 goes to the address port,
    // 749 becomes 374 (0x0176), and page 3 loses its low bit and becomes 2. The mode is 0x54 for
    // direction 0 or 0x58 for direction 1, plus the channel number modulo 4.
    const std::vector<Case> cases = {
        {"channel 1 at the start of page 3",
         1,
         {0x3000, 0x0000},
         749,
         0,
         {w(0x0C, 0), w(0x02, 0x00), w(0x02, 0x00), w(0x03, 0xED), w(0x03, 0x02), w(0x83, 0x03),
          w(0x0B, 0x55), w(0x0A, 0x01)}},
        {"channel 5 at the start of page 3",
         5,
         {0x3000, 0x0000},
         749,
         0,
         {w(0xD8, 0), w(0xC4, 0x00), w(0xC4, 0x80), w(0xC6, 0x76), w(0xC6, 0x01), w(0x8B, 0x02),
          w(0xD6, 0x55), w(0xD4, 0x01)}},
        {"channel 3 in page 1, output",
         3,
         {0x1234, 0x0000},
         99,
         1,
         {w(0x0C, 0), w(0x06, 0x40), w(0x06, 0x23), w(0x07, 0x63), w(0x07, 0x00), w(0x82, 0x01),
          w(0x0B, 0x5B), w(0x0A, 0x03)}},
        {"channel 0, offset and segment add",
         0,
         {0x2FFF, 0x0020},
         0,
         0,
         {w(0x0C, 0), w(0x00, 0x10), w(0x00, 0x00), w(0x01, 0x00), w(0x01, 0x00), w(0x87, 0x03),
          w(0x0B, 0x54), w(0x0A, 0x00)}},
        {"channel 7 in page 9, output",
         7,
         {0x9000, 0x0102},
         1000,
         1,
         {w(0xD8, 0), w(0xCC, 0x81), w(0xCC, 0x80), w(0xCE, 0xF4), w(0xCE, 0x01), w(0x8A, 0x08),
          w(0xD6, 0x5B), w(0xD4, 0x03)}},
        {"channel 2: a segment past 1 MiB wraps to 0",
         2,
         {0xFFFF, 0x0010},
         749,
         0,
         {w(0x0C, 0), w(0x04, 0x00), w(0x04, 0x00), w(0x05, 0xED), w(0x05, 0x02), w(0x81, 0x00),
          w(0x0B, 0x56), w(0x0A, 0x02)}},
        {"channel 1, last byte on the last byte of the page",
         1,
         {0x3000, static_cast<uint16_t>(0xFFFF - 749)},
         749,
         0,
         {w(0x0C, 0), w(0x02, 0x12), w(0x02, 0xFD), w(0x03, 0xED), w(0x03, 0x02), w(0x83, 0x03),
          w(0x0B, 0x55), w(0x0A, 0x01)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        // A value no call here sets, so the check below proves that success clears dmaError.
        dmaError = 99;
        EXPECT_EQ(programDmaChannel(c.channel, c.buffer, c.count, c.direction), 0);
        EXPECT_EQ(dmaError, 0);
        EXPECT_EQ(log.lines(), c.writes);
    }
}

TEST_F(DmaTest, RefusesWithoutTouchingAPort)
{
    struct Case {
        const char* name;
        uint16_t channel;
        hw::FarPtr buffer;
        uint16_t count;
        uint16_t error;
    };
    // The checks run in the order channel, page boundary, alignment, as the rows with two faults
    // show. The count is the number of bytes less one, so the last byte is at offset + count:
    // 0xFD13 + 749 is 0x10000, one past the page. Word channels are held to the same 64 KiB of
    // byte addresses, so 0xFE00 + 0x0200 is refused on channel 5 too.
    const std::vector<Case> cases = {
        {"one byte past the page", 1, {0x3000, static_cast<uint16_t>(0xFFFF - 748)}, 749, 2},
        {"count 0xFFFF at a nonzero address", 0, {0x3000, 1}, 0xFFFF, 2},
        {"channel 5 crossing, on byte addresses", 5, {0x3000, 0xFE00}, 0x0200, 2},
        {"channel 5 at an odd address", 5, {0x3000, 0x0001}, 749, 13},
        {"channel 7 at an odd address", 7, {0x3000, 0x0011}, 10, 13},
        {"boundary before alignment", 6, {0x3000, 0xFFFF}, 1, 2},
        {"channel 8", 8, {0x3000, 0}, 749, 12},
        {"channel test first", 9, {0x3000, 0xFFFF}, 0xFFFF, 12},
        {"channel 4 has no page register", 4, {0x3000, 0}, 749, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        EXPECT_EQ(programDmaChannel(c.channel, c.buffer, c.count, 0), -1);
        EXPECT_EQ(dmaError, c.error);
        EXPECT_TRUE(log.lines().empty());
        EXPECT_TRUE(machine->cpu.interruptsEnabled());
    }
}

TEST_F(DmaTest, KeepsTheCallersInterruptState)
{
    // Both states are needed: code that simply enabled interrupts at the end would pass the
    // enabled round and fail the disabled one.
    for (const bool enabled : {false, true}) {
        SCOPED_TRACE(enabled ? "enabled" : "disabled");
        machine->cpu.setInterruptFlag(enabled);
        std::vector<bool> flagAtAccess;
        machine->ports.setTrace([&](pc::PortAccess, uint16_t, uint8_t) {
            flagAtAccess.push_back(machine->cpu.interruptsEnabled());
        });
        EXPECT_EQ(programDmaChannel(1, {0x3000, 0}, 749, 0), 0);
        EXPECT_EQ(readDmaCount(1), 749);
        EXPECT_EQ(readDmaAddress(1), 0);
        EXPECT_EQ(programDmaChannel(8, {0x3000, 0}, 749, 0), -1);
        EXPECT_EQ(readDmaCount(8), 0xFFFF);
        EXPECT_EQ(machine->cpu.interruptsEnabled(), enabled);
        // Twelve accesses: eight writes to program the channel and two reads each for count and
        // address. The two refused calls add none.
        EXPECT_EQ(flagAtAccess, std::vector<bool>(12, false));
    }
}

TEST_F(DmaTest, ReadsCurrentCountAndAddress)
{
    ASSERT_EQ(programDmaChannel(1, {0x3000, 0x0100}, 749, 0), 0);
    // Three bytes recorded: the channel's current registers have moved on.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(machine->dma.writeToMemory(1, 0x42));
    ASSERT_EQ(programDmaChannel(5, {0x3000, 0}, 749, 0), 0);
    log.clear();
    dmaError = 7; // a successful read leaves it as it is
    // Three bytes moved take the count from 749 to 746 and the address from 0x0100 to 0x0103.
    // Channel 5 reports its registers in words, 374 and 0x8000, without converting them back to
    // bytes.
    EXPECT_EQ(readDmaCount(1), 746);
    EXPECT_EQ(readDmaAddress(1), 0x0103);
    EXPECT_EQ(readDmaCount(5), 374);
    EXPECT_EQ(readDmaAddress(5), 0x8000);
    EXPECT_EQ(dmaError, 7);
    // The reads are not preceded by a flip-flop reset, so they depend on earlier accesses having
    // left it at the low byte, which transferring both bytes each time does.
    EXPECT_EQ(log.shape(), (std::vector<std::string>{r(0x03), r(0x03), r(0x02), r(0x02), r(0xC6),
                                                     r(0xC6), r(0xC4), r(0xC4)}));
    log.clear();
    // 0xFFFF can also be a real register value, so dmaError is what marks the failure; a caller
    // must clear it beforehand, since success does not.
    EXPECT_EQ(readDmaAddress(8), 0xFFFF);
    EXPECT_EQ(dmaError, 12);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(DmaTest, MasksAndUnmasks)
{
    struct Case {
        uint16_t channel;
        std::vector<std::string> mask, unmask;
    };
    // The value is the channel number modulo 4, with bit 2 set to mask and clear to unmask:
    // channel 6 gives 0x06 and 0x02 on the second controller.
    const std::vector<Case> cases = {
        {1, {w(0x0A, 0x05)}, {w(0x0A, 0x01)}},
        {3, {w(0x0A, 0x07)}, {w(0x0A, 0x03)}},
        {6, {w(0xD4, 0x06)}, {w(0xD4, 0x02)}},
    };
    machine->cpu.setInterruptFlag(false);
    for (const Case& c : cases) {
        SCOPED_TRACE("channel " + std::to_string(c.channel));
        log.clear();
        dmaError = 5;
        EXPECT_EQ(maskDmaChannel(c.channel), 0);
        EXPECT_EQ(dmaError, 0);
        EXPECT_EQ(log.lines(), c.mask);
        log.clear();
        EXPECT_EQ(unmaskDmaChannel(c.channel), 0);
        EXPECT_EQ(log.lines(), c.unmask);
    }
    EXPECT_FALSE(machine->cpu.interruptsEnabled());
    log.clear();
    EXPECT_EQ(maskDmaChannel(8), -1);
    EXPECT_EQ(dmaError, 12);
    EXPECT_EQ(unmaskDmaChannel(200), -1);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(DmaTest, ErrorTextsByCode)
{
    EXPECT_STREQ(dmaErrorTexts[0], "");
    EXPECT_STREQ(dmaErrorTexts[1], "Region not in contiguous memory.");
    EXPECT_STREQ(dmaErrorTexts[2], "Region crossed a physical alignment boundary.");
    EXPECT_STREQ(dmaErrorTexts[9], "Number of physical pages greater than table length.");
    EXPECT_STREQ(dmaErrorTexts[12], "Invalid DMA channel number.");
    EXPECT_STREQ(dmaErrorTexts[13], "Buffer not word-aligned.");
}

} // namespace
