// The card's operations driving the emulated card from end to end: blocks recorded by DMA into
// buffers on 64 KiB boundaries, each ended by the card's interrupt.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hw/hw.h"
#include "pc/machine.h"
#include "soundcard/card_config.h"
#include "soundcard/dma.h"
#include "soundcard/dsp.h"
#include "soundcard/interrupts.h"
#include "support/machine_fixture.h"

namespace {

// Samples per block. The byte at this offset lies just past a block and serves as a guard.
constexpr uint16_t kBlock = 750;

class RecordingTest : public testsupport::MachineTest {
protected:
    void SetUp() override
    {
        MachineTest::SetUp();
        resetAll();
    }
    // Clears the globals of the four driver modules. It runs at set-up and again after each boot,
    // so that one case's IRQ, DMA channel or rate cannot leak into the next.
    static void resetAll()
    {
        resetCardConfig();
        resetDsp();
        resetDma();
        resetInterrupts();
    }
    // The card's real wiring and the BLASTER string are passed separately, so a test can make them
    // disagree.
    void bootMachine(const pc::CardSettings& card, const std::string& blaster)
    {
        pc::MachineConfig config;
        config.card = card;
        config.environment.push_back("BLASTER=" + blaster);
        boot(config);
        resetAll();
    }
    // A buffer as the block loop places it: the next 64 KiB physical boundary inside a far
    // block of 65535 + 4097 bytes.
    static hw::FarPtr allocateBuffer()
    {
        // Rounding up skips at most 65535 bytes, which leaves at least 4097 usable bytes behind
        // the boundary.
        const hw::FarPtr block = hw::farAlloc(65535 + 4097);
        // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
        // value.
        EXPECT_NE(block, hw::kNullFar);
        // Adding 65535 and clearing the low 16 bits rounds up to a 64 KiB boundary: 0x23450
        // becomes 0x30000, which is segment 0x3000 with offset 0. A PC DMA transfer cannot cross
        // such a boundary, so a block starting on one fits.
        const uint32_t q = (hw::physicalAddress(block) + 65535u) & 0xF0000u;
        return {static_cast<uint16_t>(q >> 4), 0};
    }
    // Start-up as far as the card is concerned.
    void startCard(uint16_t rate)
    {
        // The configuration must be read before the handler is installed, since the IRQ number
        // selects the vector. A failing ASSERT leaves only this helper, not the test that called
        // it.
        ASSERT_EQ(readBlasterConfig(), 0);
        ASSERT_EQ(detectDsp(), 0);
        installIrqHandler(nullptr);
        setSpeaker(0);
        setSampleRate(rate, 0);
    }
};

// Repeatable pseudo-random samples: the seed is fixed and the 32-bit arithmetic wraps by design,
// so a shorter sequence is a prefix of a longer one. Bits 16 to 23 are used because the low bits
// of such a generator repeat quickly.
std::vector<uint8_t> knownSequence(size_t count)
{
    std::vector<uint8_t> samples(count);
    uint32_t x = 12345;
    for (uint8_t& s : samples) {
        x = x * 1103515245u + 12345u;
        s = static_cast<uint8_t>(x >> 16);
    }
    return samples;
}

TEST_F(RecordingTest, ConsecutiveBlocksEqualTheSource)
{
    // The first four card settings agree with the A, I, D and T parts of the BLASTER string. The
    // divisor is the sample period in whole microseconds: 1000000 / 45454 gives 22, and 1000000 /
    // 8000 gives 125.
    struct Case {
        const char* name;
        pc::CardSettings card;
        const char* blaster;
        uint16_t rate;
        uint32_t divisor;
        uint16_t highSpeed;
    };
    const std::vector<Case> cases = {
        {"45454 on type 2", {0x220, 7, 1, 2, 2, 3}, "A220 I7 D1 T2", 45454, 22, 1},
        {"22222 on type 4", {0x220, 5, 1, 4, 1, 0}, "A220 I5 D1 T4", 22222, 45, 1},
        {"8000 in normal mode, IRQ 10 on DMA 3",
         {0x240, 10, 3, 6, 0, 5},
         "A240 I10 D3 T6",
         8000,
         125,
         0},
    };
    constexpr size_t kBlocks = 5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bootMachine(c.card, c.blaster);
        const std::vector<uint8_t> samples = knownSequence(kBlocks * kBlock);
        pc::MemorySource source(samples);
        machine->setSource(&source);
        startCard(c.rate);
        EXPECT_EQ(highSpeed, c.highSpeed);
        EXPECT_EQ(source.lastDivisor(), c.divisor);
        // Two buffers take turns, so a block written to the wrong one is noticed in the comparison
        // below.
        const hw::FarPtr buffers[2] = {allocateBuffer(), allocateBuffer()};
        for (const hw::FarPtr b : buffers)
            hw::pokeByte(b.segment, kBlock, 0x5A); // the byte after a block stays as it is
        for (size_t block = 0; block < kBlocks; ++block) {
            const hw::FarPtr buffer = buffers[block % 2];
            ASSERT_EQ(startInputBlock(buffer, kBlock, 0, 0), 0);
            int waits = 0;
            // Polling the keyboard is what lets the emulated machine move on. The limit of 10
            // turns a block that does not complete into a failure instead of an endless loop.
            while (transferDone() == 0 && waits < 10) {
                EXPECT_FALSE(hw::dosKeyAvailable());
                ++waits;
            }
            ASSERT_EQ(transferDone(), 1) << "block " << block;
            for (uint16_t i = 0; i < kBlock; ++i)
                ASSERT_EQ(hw::peekByte(buffer.segment, i), samples[block * kBlock + i])
                    << "block " << block << " sample " << i;
            EXPECT_EQ(hw::peekByte(buffer.segment, kBlock), 0x5A);
        }
        EXPECT_EQ(machine->passes(), kBlocks);
        // Time must advance by exactly one divisor per sample: in the first case 5 * 750 * 22 =
        // 82500 microseconds.
        EXPECT_EQ(machine->elapsedMicros(), uint64_t{kBlocks} * kBlock * c.divisor);
        EXPECT_FALSE(machine->card.interruptPending());
        restoreIrqHandler();
    }
}

TEST_F(RecordingTest, InputEndIsSilenceAndTypesEscape)
{
    bootMachine(pc::CardSettings{}, "A220 I7 D1 T2");
    // The source holds 850 samples: block 0 is full, block 1 has 100 samples and then silence, and
    // block 2 is the first that is all silence.
    const std::vector<uint8_t> samples = knownSequence(kBlock + 100);
    pc::MemorySource source(samples);
    machine->setSource(&source);
    startCard(45454);
    const hw::FarPtr buffer = allocateBuffer();
    // Block 2 is the first lying wholly past the end; 122 more blocks of silence, and ESC is
    // typed as block 2 + 122 ends, not before.
    const int lastBlock = 2 + static_cast<int>(pc::Machine::kSilentBlocksAtEnd);
    // One entry per block, taken after that block has completed, so the index is the block number.
    std::vector<bool> escapeAfter;
    for (int block = 0; block <= lastBlock; ++block) {
        startInputBlock(buffer, kBlock, 0, 0);
        while (transferDone() == 0)
            (void)hw::dosKeyAvailable();
        escapeAfter.push_back(machine->endOfInputTyped());
        // The unsigned 8-bit midpoint, 128, must fill the rest of the block from sample 100 on.
        if (block == 1) {
            for (uint16_t i = 0; i < kBlock; ++i)
                ASSERT_EQ(hw::peekByte(buffer.segment, i), i < 100 ? samples[kBlock + i] : 128)
                    << "sample " << i;
        }
        if (block == lastBlock - 1) {
            for (uint16_t i = 0; i < kBlock; ++i)
                ASSERT_EQ(hw::peekByte(buffer.segment, i), 128) << "silence, sample " << i;
        }
    }
    EXPECT_TRUE(machine->inputEnded());
    for (int block = 0; block < lastBlock; ++block)
        EXPECT_FALSE(escapeAfter[static_cast<size_t>(block)]) << "block " << block;
    EXPECT_TRUE(escapeAfter.back());
    // The key must also reach the program through the ordinary DOS read, as ESC.
    EXPECT_EQ(hw::dosReadKey(), 0x1B);
}

TEST_F(RecordingTest, ACardWiredOtherwiseNeverCompletesABlock)
{
    struct Case {
        const char* name;
        pc::CardSettings card;
    };
    // BLASTER names IRQ 7 and DMA 1, and each case departs from it in one setting only.
    const std::vector<Case> cases = {
        {"card on IRQ 5", {0x220, 5, 1, 2, 0, 0}},
        {"card on DMA 3", {0x220, 7, 3, 2, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bootMachine(c.card, "A220 I7 D1 T2");
        pc::MemorySource source(knownSequence(10 * kBlock));
        machine->setSource(&source);
        startCard(45454);
        startInputBlock(allocateBuffer(), kBlock, 0, 0);
        const uint32_t ticksBefore = hw::biosTicks();
        // No completion can be waited for here, so a fixed number of polls stands in for the wait.
        // The bound of 90 ticks below leaves some slack for 100 polls.
        for (int i = 0; i < 100; ++i)
            (void)hw::dosKeyAvailable();
        EXPECT_EQ(transferDone(), 0);
        EXPECT_EQ(machine->card.runBlock(), 0u);
        // Each wait with nothing to record lets a BIOS tick pass.
        EXPECT_GE(hw::biosTicks() - ticksBefore, 90u);
    }
}

} // namespace
