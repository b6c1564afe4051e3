/*
 * Tests an emulated sound card from the outside, through port reads and writes, the way a DOS
 * program would reach it. A test boots a machine with chosen card settings, sends DSP bytes,
 * programs DMA channel 1 and then asks the card to run a block. Results are checked in physical
 * memory, in the interrupt controller's request bits and in what the block start and end hooks
 * recorded. The card moves data only when runBlock or runSamples is called, so the tests can look
 * at the state between steps.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hw/hw.h"
#include "pc/machine.h"
#include "support/machine_fixture.h"

namespace {

constexpr uint16_t kBase = 0x220;

class SoundBlasterTest : public testsupport::MachineTest {
protected:
    // Can be called repeatedly within one test: the counters are cleared and the hooks set again
    // on each boot, so no loop case sees the blocks of the case before it. The hooks capture the
    // fixture.
    void bootCard(const pc::CardSettings& card)
    {
        pc::MachineConfig config;
        config.card = card;
        boot(config);
        starts = 0;
        ends.clear();
        machine->card.setBlockStartHook([this] { ++starts; });
        machine->card.setBlockEndHook([this](bool past) { ends.push_back(past); });
    }
    uint8_t in(uint16_t offset) { return machine->ports.read(kBase + offset); }
    void out(uint16_t offset, uint8_t value) { machine->ports.write(kBase + offset, value); }
    // A DSP byte after waiting for the write status, counting the busy reads.
    int dsp(uint8_t value)
    {
        int busy = 0;
        // Each status read counts as one busy read, so polling is what brings the card to ready. A
        // status stuck with bit 7 set would hang the test here.
        while (in(0x0C) & 0x80)
            ++busy;
        out(0x0C, value);
        return busy;
    }
    // DMA channel 1 for count + 1 bytes into physical 0x30000, written to memory, unmasked.
    void programChannel1(uint16_t count)
    {
        auto& ports = machine->ports;
        // Resets the controller's byte flip-flop, so that the two writes to each 16-bit register
        // below land as low byte, then high byte.
        ports.write(0x0C, 0);
        ports.write(0x02, 0);
        ports.write(0x02, 0);
        ports.write(0x03, static_cast<uint8_t>(count));
        ports.write(0x03, static_cast<uint8_t>(count >> 8));
        ports.write(0x83, 0x03);
        // Mode 0x55 is single transfer, auto-initialise, device to memory, channel 1. The last
        // write, with bit 2 clear, unmasks the channel.
        ports.write(0x0B, 0x55);
        ports.write(0x0A, 0x01);
    }
    uint8_t at(uint32_t physical) const { return machine->memory.bytes[physical]; }

    int starts = 0;
    // One entry for each finished block, holding the flag the end hook was given.
    std::vector<bool> ends;
};

TEST_F(SoundBlasterTest, ResetAnswersAfterTheNotReadyReads)
{
    for (const uint16_t notReady : {uint16_t{0}, uint16_t{1}, uint16_t{7}}) {
        SCOPED_TRACE("not ready for " + std::to_string(notReady));
        pc::CardSettings card;
        card.notReadyReads = notReady;
        bootCard(card);
        EXPECT_EQ(in(0x0E) & 0x80, 0); // nothing before a reset
        out(0x06, 1);
        EXPECT_EQ(in(0x0E) & 0x80, 0); // nor while the reset line is high
        out(0x06, 0);
        // With notReady 7, seven reads show bit 7 clear and the eighth shows it set; the reads
        // made before and during the reset do not use up the count.
        for (int i = 0; i < notReady; ++i)
            EXPECT_EQ(in(0x0E) & 0x80, 0) << "read " << i;
        EXPECT_EQ(in(0x0E) & 0x80, 0x80);
        EXPECT_EQ(in(0x0A), 0xAA);
        EXPECT_EQ(in(0x0E) & 0x80, 0); // the byte was taken
    }
}

TEST_F(SoundBlasterTest, WriteStatusIsBusyBeforeEveryByte)
{
    pc::CardSettings card;
    card.busyReads = 4;
    bootCard(card);
    EXPECT_EQ(dsp(0x40), 4);
    EXPECT_EQ(dsp(0xA5), 4);
    EXPECT_EQ(dsp(0xD1), 4);
    EXPECT_EQ(machine->card.timeConstant(), 0xA5);
    // 0xA5 is 165, so the divisor is 256 - 165 = 91.
    EXPECT_EQ(machine->card.rateDivisor(), 256u - 0xA5);
    EXPECT_TRUE(machine->card.speakerOn());
    dsp(0xD3);
    EXPECT_FALSE(machine->card.speakerOn());
}

TEST_F(SoundBlasterTest, AnswersVersionSpeakerStatusAndMixer)
{
    struct Case {
        uint16_t type;
        uint8_t major, minor;
    };
    for (const Case& c : {Case{1, 1, 5}, Case{2, 3, 0}, Case{3, 2, 1}, Case{6, 4, 5}}) {
        SCOPED_TRACE("type " + std::to_string(c.type));
        pc::CardSettings card;
        card.type = c.type;
        bootCard(card);
        dsp(0xE1);
        EXPECT_EQ(in(0x0A), c.major);
        EXPECT_EQ(in(0x0A), c.minor);
    }
    dsp(0xD1);
    dsp(0xD8);
    EXPECT_EQ(in(0x0A), 0xFF);
    // Port 4 selects a mixer register and port 5 holds its data. Two registers are written before
    // either is read back, so a single shared data byte would fail.
    out(0x04, 0x0E);
    out(0x05, 0x13);
    out(0x04, 0x22);
    out(0x05, 0x99);
    out(0x04, 0x0E);
    EXPECT_EQ(in(0x05), 0x13);
    out(0x04, 0x22);
    EXPECT_EQ(in(0x05), 0x99);
}

TEST_F(SoundBlasterTest, RecordsABlockByDmaAndRaisesItsInterrupt)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> start; // the DSP bytes after the time constant
        uint16_t length;
    };
    // The DSP takes the length minus one, low byte first: 0x09, 0x00 means 10 bytes. Command 0x24
    // starts on its high length byte, while 0x48 only sets the size and 0x99 starts the block.
    const std::vector<Case> cases = {
        {"normal", {0x24, 0x09, 0x00}, 10},
        {"high speed", {0x48, 0x09, 0x00, 0x99}, 10},
        {"length 1", {0x24, 0x00, 0x00}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bootCard(pc::CardSettings{});
        std::vector<uint8_t> samples(100);
        // Values start at 1, so a copied sample differs from the zero expected just past the
        // block.
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<uint8_t>(i + 1);
        pc::MemorySource source(samples);
        machine->setSource(&source);
        dsp(0x40);
        dsp(0xEA);
        EXPECT_EQ(source.lastDivisor(), 22u); // told before any read
        EXPECT_EQ(source.position(), 0u);
        for (size_t i = 0; i < c.start.size(); ++i) {
            EXPECT_EQ(starts, 0) << "before byte " << i;
            dsp(c.start[i]);
        }
        EXPECT_EQ(starts, 1); // with the last byte of the start command
        EXPECT_TRUE(machine->card.transferActive());
        // The channel is still masked: the DSP's request waits.
        EXPECT_EQ(machine->card.runBlock(), 0u);
        EXPECT_EQ(source.position(), 0u);
        // The DMA count is also one less than the number of bytes, so length 1 programs 0.
        programChannel1(static_cast<uint16_t>(c.length - 1));
        EXPECT_EQ(machine->card.runBlock(), c.length);
        for (uint32_t i = 0; i < c.length; ++i)
            EXPECT_EQ(at(0x30000 + i), samples[i]) << "sample " << i;
        EXPECT_EQ(at(0x30000 + c.length), 0);
        EXPECT_FALSE(machine->card.transferActive());
        EXPECT_EQ(ends, std::vector<bool>{false});
        // IRQ 7 is masked at the controller: the request waits there, and at the card.
        EXPECT_TRUE(machine->card.interruptPending());
        EXPECT_EQ(machine->pic.master().request & 0x80, 0x80);
        EXPECT_EQ(machine->card.runBlock(), 0u); // no block in progress
        // Reading the status port acknowledges the interrupt; the value itself is not needed.
        in(0x0E);
        EXPECT_FALSE(machine->card.interruptPending());
        EXPECT_EQ(machine->pic.master().request & 0x80, 0); // the line dropped
    }
}

TEST_F(SoundBlasterTest, SamplesPastTheEndAreSilence)
{
    bootCard(pc::CardSettings{});
    pc::MemorySource source({1, 2, 3});
    machine->setSource(&source);
    // Three samples against blocks of five: the first block ends in two bytes of silence yet
    // reports false, and the second, which has no samples at all, reports true.
    for (int block = 0; block < 2; ++block) {
        dsp(0x24);
        dsp(0x04);
        dsp(0x00);
        programChannel1(4);
        EXPECT_EQ(machine->card.runBlock(), 5u);
    }
    EXPECT_EQ(at(0x30000), 128); // the second block is all silence
    EXPECT_EQ(at(0x30004), 128);
    EXPECT_EQ(ends, (std::vector<bool>{false, true}));
    EXPECT_TRUE(machine->card.sourceEnded());
}

TEST_F(SoundBlasterTest, DeliversItsInterruptOnItsLine)
{
    pc::CardSettings card;
    card.irq = 5;
    bootCard(card);
    // Static so that the captureless lambda can reach it, and therefore set to zero again on each
    // run of the test.
    static int entered = 0;
    entered = 0;
    // IRQ 5 arrives at vector 8 + 5 = 0x0D. The handler acknowledges the card first, then sends
    // end of interrupt to the controller.
    machine->cpu.setVector(0x0D, machine->cpu.routineAddress([] {
        ++entered;
        hw::inPort(0x22E);
        hw::outPort(0x20, 0x20);
    }));
    // 0xDF clears only bit 5, leaving IRQ 5 as the one open line on the master.
    machine->pic.setMasks(0xDF, 0xFF);
    dsp(0x24);
    dsp(0x01);
    dsp(0x00);
    programChannel1(1);
    EXPECT_EQ(machine->card.runBlock(), 2u);
    EXPECT_EQ(entered, 1);
    EXPECT_FALSE(machine->card.interruptPending());
}

TEST_F(SoundBlasterTest, HaltStopsAndContinueResumes)
{
    bootCard(pc::CardSettings{});
    dsp(0x24);
    dsp(0x04);
    dsp(0x00);
    programChannel1(4);
    // Two of the five bytes move before the halt, which leaves three for the block after the
    // continue command; the end hook fires once for the whole block.
    EXPECT_EQ(machine->card.runSamples(2), 2u);
    dsp(0xD0);
    EXPECT_EQ(machine->card.runBlock(), 0u);
    dsp(0xD4);
    EXPECT_EQ(machine->card.runBlock(), 3u);
    EXPECT_EQ(ends.size(), 1u);
}

TEST_F(SoundBlasterTest, ResetStopsATransferWithoutAnInterrupt)
{
    bootCard(pc::CardSettings{});
    dsp(0x24);
    dsp(0x04);
    dsp(0x00);
    programChannel1(4);
    // The transfer is fully programmed and could run, so it is the reset pulse alone that ends it,
    // with neither an end hook call nor an interrupt.
    out(0x06, 1);
    out(0x06, 0);
    EXPECT_FALSE(machine->card.transferActive());
    EXPECT_EQ(machine->card.runBlock(), 0u);
    EXPECT_FALSE(machine->card.interruptPending());
    EXPECT_TRUE(ends.empty());
}

TEST_F(SoundBlasterTest, OutputBlockReadsMemory)
{
    bootCard(pc::CardSettings{});
    dsp(0x14);
    dsp(0x02);
    dsp(0x00);
    EXPECT_EQ(starts, 1);
    // Programmed by hand because programChannel1 sets the opposite direction: mode 0x59 makes the
    // controller read memory for the card. Count 2 gives three bytes, matching the DSP length
    // 0x02, 0x00.
    auto& ports = machine->ports;
    ports.write(0x0C, 0);
    ports.write(0x02, 0);
    ports.write(0x02, 0);
    ports.write(0x03, 2);
    ports.write(0x03, 0);
    ports.write(0x83, 0x03);
    ports.write(0x0B, 0x59);
    ports.write(0x0A, 0x01);
    EXPECT_EQ(machine->card.runBlock(), 3u);
    EXPECT_EQ(ends, std::vector<bool>{false});
}

TEST_F(SoundBlasterTest, ArgumentsOfOtherCommandsAreNotTakenAsCommands)
{
    bootCard(pc::CardSettings{});
    dsp(0x10); // direct output, one byte
    dsp(0xD1); // its sample, not "speaker on"
    EXPECT_FALSE(machine->card.speakerOn());
    dsp(0xE0); // invert, one byte
    dsp(0x0F);
    EXPECT_EQ(in(0x0A), 0xF0);
    // An unknown command must not swallow the byte after it, or the 0xD1 that follows would leave
    // the speaker off.
    dsp(0x07); // unknown: ignored
    dsp(0xD1);
    EXPECT_TRUE(machine->card.speakerOn());
}

} // namespace
