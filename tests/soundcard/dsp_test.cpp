/*
 * Checks the DSP, mixer and block-start routines by the order of their port accesses. They share
 * globals: setSampleRate leaves its choice in highSpeed, which startInputBlock, haltTransfer and
 * continueTransfer read to pick their commands, and blasterConfig supplies the ports, IRQ and DMA
 * channel. The fixture therefore resets the card, DSP, DMA and interrupt modules before each test.
 * Tests that need a particular highSpeed set it directly instead of going through setSampleRate.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hw/hw.h"
#include "pc/machine.h"
#include "soundcard/card_config.h"
#include "soundcard/dma.h"
#include "soundcard/dsp.h"
#include "soundcard/interrupts.h"
#include "soundcard/port_log.h"
#include "support/machine_fixture.h"

namespace {

using soundcardtest::PortLog;
using soundcardtest::r;
using soundcardtest::w;

class DspTest : public testsupport::MachineTest {
protected:
    void SetUp() override
    {
        MachineTest::SetUp();
        resetCardConfig();
        resetDsp();
        resetDma();
        resetInterrupts();
    }
    void bootCard(const pc::CardSettings& card)
    {
        pc::MachineConfig config;
        config.card = card;
        boot(config);
    }
    // The shape of one byte through writeDsp on a card that shows busy for busyReads reads.
    static void expectDspByte(std::vector<std::string>& out, uint8_t value, int busyReads = 0)
    {
        // The bound is inclusive because one more read has to see the DSP ready: busyReads 3 means
        // four status reads and then the write.
        for (int i = 0; i <= busyReads; ++i)
            out.push_back(r(0x22C));
        out.push_back(w(0x22C, value));
    }
    // Not attached in SetUp, because several tests boot another machine first and must attach to
    // that one.
    PortLog log;
};

TEST_F(DspTest, SetSampleRateProgramsTheTimeConstant)
{
    struct Case {
        uint16_t rate;
        int direction;
        uint8_t tc;
        uint16_t actual;
        uint16_t highSpeed;
    };
    // The divisor c is 1000000 / rate as a whole number, at most 256; the byte sent is 256 - c and
    // the returned rate is 1000000 / c. For 22000, c is 45, the byte is 211 (0xD3) and the rate is
    // 22222. Input changes to high speed between 12048 and 12195, output between 22222 and 22727.
    const std::vector<Case> cases = {
        {45454, 0, 0xEA, 45454, 1}, {22000, 0, 0xD3, 22222, 1},
        {5000, 0, 0x38, 5000, 0},   {22222, 0, 211, 22222, 1}, // a result maps to itself
        {12048, 0, 173, 12048, 0},                             // the fastest normal-mode input
        {12195, 0, 174, 12195, 1}, // c = 82: the slowest high-speed input
        {22222, 1, 211, 22222, 0}, // the fastest normal-mode output
        {22727, 1, 212, 22727, 1}, // c = 44
        {3906, 0, 0, 3906, 0},     // c = 256
        {3000, 0, 0, 3906, 0},     // c = 333: too slow for one byte, runs at the slowest
        {1, 0, 0, 3906, 0},         {65535, 0, 241, 1130, 0}, // c = 15: 66666 keeps only its low 16
                                                              // bits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " direction " + std::to_string(c.direction));
        for (const uint16_t busy : {uint16_t{0}, uint16_t{3}}) {
            pc::CardSettings card;
            card.busyReads = busy;
            bootCard(card);
            log.clear();
            log.attach(*machine);
            // Starts from the opposite value, so the check fails if setSampleRate leaves highSpeed
            // alone in either direction.
            highSpeed = 1 - c.highSpeed;
            EXPECT_EQ(setSampleRate(c.rate, c.direction), c.actual);
            EXPECT_EQ(highSpeed, c.highSpeed);
            std::vector<std::string> expected;
            expectDspByte(expected, 0x40, busy);
            expectDspByte(expected, c.tc, busy);
            EXPECT_EQ(log.shape(), expected);
            EXPECT_EQ(machine->card.timeConstant(), c.tc);
        }
    }
}

TEST_F(DspTest, SpeakerCommandsWaitForTheDsp)
{
    pc::CardSettings card;
    card.busyReads = 2;
    bootCard(card);
    log.attach(*machine);
    setSpeaker(1);
    EXPECT_TRUE(machine->card.speakerOn());
    setSpeaker(0);
    EXPECT_FALSE(machine->card.speakerOn());
    std::vector<std::string> expected;
    expectDspByte(expected, 0xD1, 2);
    expectDspByte(expected, 0xD3, 2);
    EXPECT_EQ(log.shape(), expected);
}

// A card whose write status never clears.
class StuckDsp final : public pc::PortDevice {
public:
    // Bit 7 of the write status means busy, and 0xFF keeps it set on every read.
    uint8_t readPort(uint16_t) override { return 0xFF; }
    void writePort(uint16_t, uint8_t) override { ++writes; }
    int writes = 0;
};

TEST_F(DspTest, WriteDspGivesUpOnADeadCard)
{
    pc::MachineConfig config;
    config.cardPresent = false;
    boot(config);
    StuckDsp dsp;
    machine->ports.claim(0x220, 0x22F, &dsp);
    size_t reads = 0;
    machine->ports.setTrace([&](pc::PortAccess access, uint16_t port, uint8_t) {
        EXPECT_EQ(port, 0x22C);
        if (access == pc::PortAccess::Read)
            ++reads;
    });
    writeDsp(0xD3);
    EXPECT_EQ(dsp.writes, 0);
    // The wait is bounded, so a missing or hung card cannot stop the program; after 65536 busy
    // reads the byte is dropped instead of being written anyway.
    EXPECT_EQ(reads, 65536u);
}

TEST_F(DspTest, WriteMixerSelectsThenWritesWithoutWaiting)
{
    log.attach(*machine);
    writeMixer(0x0E, 0x13);
    // There is no read of 0x22C in the sequence: the mixer has its own index and data ports and
    // does not depend on the DSP being ready.
    EXPECT_EQ(log.shape(), (std::vector<std::string>{w(0x224, 0x0E), w(0x225, 0x13)}));
}

// The whole port sequence of startInputBlock on the default card (0x220, IRQ 7, DMA 1) for a
// buffer at physical 0x30000, given the DSP bytes and the mixer and DMA parts.
std::vector<std::string> blockSequence(const std::vector<std::string>& middle,
                                       const std::vector<uint8_t>& dspBytes, uint16_t count,
                                       uint8_t mode)
{
    // The interrupt mask is read and written back with the bit for IRQ 7 clear, and then DMA
    // channel 1 is masked. The DSP is started before the DMA controller is programmed, so the mask
    // has to hold off its requests until the last write, 0x01 to 0x0A, opens the channel again.
    std::vector<std::string> out = {r(0x21), w(0x21, 0x38), w(0x0A, 0x05)};
    out.insert(out.end(), middle.begin(), middle.end());
    for (const uint8_t b : dspBytes) {
        out.push_back(r(0x22C));
        out.push_back(w(0x22C, b));
    }
    const std::vector<std::string> dma = {w(0x0C, 0),
                                          w(0x02, 0x00),
                                          w(0x02, 0x00),
                                          w(0x03, static_cast<uint8_t>(count & 0xFF)),
                                          w(0x03, static_cast<uint8_t>(count >> 8)),
                                          w(0x83, 0x03),
                                          w(0x0B, mode),
                                          w(0x0A, 0x01)};
    out.insert(out.end(), dma.begin(), dma.end());
    return out;
}

TEST_F(DspTest, StartInputBlockOrder)
{
    struct Case {
        const char* name;
        uint16_t highSpeed;
        uint16_t length;
        int stereo;
        int direction;
        uint16_t cardType;
        std::vector<uint8_t> dspBytes;
        bool mixer;
        uint8_t mode;
    };
    // In normal mode one command, 0x24 for input or 0x14 for output, carries the length less one:
    // 750 gives 749, sent as 0xED, 0x02. In high-speed mode 0x48 sets the length and a separate
    // last byte starts the transfer, 0x99 for input or 0x91 for output. The mixer is written only
    // when stereo, output and type 2 come together; the rows near it change one of the three at a
    // time.
    const std::vector<Case> cases = {
        {"normal input", 0, 750, 0, 0, 2, {0x24, 0xED, 0x02}, false, 0x55},
        {"high-speed input", 1, 750, 0, 0, 2, {0x48, 0xED, 0x02, 0x99}, false, 0x55},
        {"length 1", 0, 1, 0, 0, 2, {0x24, 0x00, 0x00}, false, 0x55},
        {"stereo output on type 2", 0, 750, 1, 1, 2, {0x14, 0xED, 0x02}, true, 0x59},
        {"stereo high-speed output on type 2",
         1,
         750,
         1,
         1,
         2,
         {0x48, 0xED, 0x02, 0x91},
         true,
         0x59},
        {"stereo input on type 2", 0, 750, 1, 0, 2, {0x24, 0xED, 0x02}, false, 0x55},
        {"stereo output on type 4", 0, 750, 1, 1, 4, {0x14, 0xED, 0x02}, false, 0x59},
        {"mono output on type 2", 0, 750, 0, 1, 2, {0x14, 0xED, 0x02}, false, 0x59},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boot(pc::MachineConfig{});
        blasterConfig.cardType = c.cardType;
        highSpeed = c.highSpeed;
        // The done flag is set and interrupts are off beforehand, so the checks after the call
        // prove that startInputBlock itself clears the one and enables the other. Unlike the DMA
        // routines, it does not restore the caller's interrupt state.
        transferDoneFlag = 1;
        hw::disableInterrupts();
        log.clear();
        log.attach(*machine);
        EXPECT_EQ(startInputBlock({0x3000, 0}, c.length, c.stereo, c.direction), 0);
        const std::vector<std::string> mixer =
            c.mixer ? std::vector<std::string>{w(0x224, 0x0E), w(0x225, 0x13)}
                    : std::vector<std::string>{};
        EXPECT_EQ(log.shape(),
                  blockSequence(mixer, c.dspBytes, static_cast<uint16_t>(c.length - 1), c.mode));
        EXPECT_EQ(transferDone(), 0);
        EXPECT_TRUE(machine->cpu.interruptsEnabled());
    }
}

TEST_F(DspTest, StartInputBlockUnmasksOnlyTheCardsLine)
{
    struct Case {
        uint16_t irq;
        uint16_t port;
        uint8_t before, after;
    };
    for (const Case& c : {Case{7, 0x21, 0xFF, 0x7F}, Case{5, 0x21, 0xA0, 0x80},
                          Case{10, 0xA1, 0xFF, 0xFB}, Case{15, 0xA1, 0x80, 0x00}}) {
        SCOPED_TRACE("IRQ " + std::to_string(c.irq));
        boot(pc::MachineConfig{});
        resetInterrupts();
        blasterConfig.irq = c.irq;
        // Called before the masks are set, so that startInputBlock finds exactly the before value,
        // whatever the installation does to them.
        installIrqHandler(nullptr);
        if (c.port == 0x21)
            machine->pic.setMasks(c.before, 0xFF);
        else
            machine->pic.setMasks(0x00, c.before);
        log.clear();
        log.attach(*machine);
        startInputBlock({0x3000, 0}, 750, 0, 0);
        ASSERT_GE(log.lines().size(), 2u);
        EXPECT_EQ(log.shape()[0], r(c.port));
        EXPECT_EQ(log.shape()[1], w(c.port, c.after));
    }
}

// A result of -1 does not mean that nothing happened: the refusal by programDmaChannel comes after
// the DSP has taken its command and length, so the last write is the high length byte, 0x02.
TEST_F(DspTest, StartInputBlockReportsARefusedChannel)
{
    blasterConfig.dmaChannel = 8;
    log.attach(*machine);
    EXPECT_EQ(startInputBlock({0x3000, 0}, 750, 0, 0), -1);
    EXPECT_EQ(dmaError, 12);
    // The DSP has been started, but the DMA controller was not programmed.
    const auto writes = log.writes();
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes.back(), w(0x22C, 0x02));
}

TEST_F(DspTest, HaltAndContinue)
{
    struct Case {
        uint16_t highSpeed;
        std::vector<std::string> halt, resume;
    };
    // In high-speed mode the DSP takes no commands until it is reset, so 0xD0 and 0xD4 cannot
    // pause it. The transfer is held by masking DMA channel 1 and resumed by unmasking it, without
    // any status read.
    const std::vector<Case> cases = {
        {0, {r(0x22C), w(0x22C, 0xD0)}, {r(0x22C), w(0x22C, 0xD4)}},
        {1, {w(0x0A, 0x05)}, {w(0x0A, 0x01)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("highSpeed " + std::to_string(c.highSpeed));
        highSpeed = c.highSpeed;
        log.clear();
        log.attach(*machine);
        haltTransfer();
        EXPECT_EQ(log.shape(), c.halt);
        log.clear();
        continueTransfer();
        EXPECT_EQ(log.shape(), c.resume);
    }
}

} // namespace
