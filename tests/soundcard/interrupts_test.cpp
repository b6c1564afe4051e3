/*
 * Checks how the sound card's interrupt handler is hooked, acknowledges an interrupt and is
 * removed again, by watching the emulated machine's vectors, interrupt controllers and port
 * traffic. The table-driven tests boot a fresh machine for each case, reset the driver's globals,
 * set blasterConfig by hand and only then install the handler, because the vector to hook follows
 * from the configured IRQ. PortLog records accesses from attach() on, so it is attached just
 * before the step whose port sequence matters.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hw/hw.h"
#include "pc/machine.h"
#include "soundcard/card_config.h"
#include "soundcard/dsp.h"
#include "soundcard/interrupts.h"
#include "soundcard/port_log.h"
#include "support/machine_fixture.h"

namespace {

using soundcardtest::PortLog;
using soundcardtest::r;
using soundcardtest::w;

constexpr hw::FarPtr kEarlierHandler{0x1234, 0x5678};

class InterruptsTest : public testsupport::MachineTest {
protected:
    void SetUp() override
    {
        // The driver's state lives in globals that outlast a test, so it is reset here as well as
        // after each boot() in the loops.
        MachineTest::SetUp();
        resetCardConfig();
        resetDsp();
        resetInterrupts();
    }
    PortLog log;
};

struct IrqCase {
    uint16_t irq;
    uint8_t vector;
    bool onSlave;
    uint16_t maskPort;
    uint8_t bit;
    // Expected accesses in order. A line on the slave needs an end-of-interrupt at 0xA0 and
    // another at 0x20, because the master sees it through the cascade.
    std::vector<std::string> acknowledgement;
};

const std::vector<IrqCase> kIrqCases = {
    {7, 0x0F, false, 0x21, 0x80, {r(0x22E), w(0x20, 0x20)}},
    {5, 0x0D, false, 0x21, 0x20, {r(0x22E), w(0x20, 0x20)}},
    {10, 0x72, true, 0xA1, 0x04, {r(0x22E), w(0xA0, 0x20), w(0x20, 0x20)}},
    {15, 0x77, true, 0xA1, 0x80, {r(0x22E), w(0xA0, 0x20), w(0x20, 0x20)}},
};

TEST_F(InterruptsTest, HooksTheVectorAndLeavesTheMasks)
{
    for (const IrqCase& c : kIrqCases) {
        SCOPED_TRACE("IRQ " + std::to_string(c.irq));
        boot(pc::MachineConfig{});
        resetInterrupts();
        blasterConfig.irq = c.irq;
        hw::setVector(c.vector, kEarlierHandler);
        log.attach(*machine);
        log.clear();
        // Interrupts go off first, so the check at the end of the loop shows that installing the
        // handler turns them on.
        hw::disableInterrupts();
        installIrqHandler(nullptr);
        EXPECT_TRUE(log.lines().empty()); // no mask is touched
        EXPECT_EQ(irqOnSlave, c.onSlave ? 1 : 0);
        EXPECT_EQ(ackPort, 0x22E);
        EXPECT_EQ(savedIrqVector, kEarlierHandler);
        EXPECT_EQ(hw::getVector(c.vector), hw::interruptRoutineAddress(&cardIrqHandler));
        EXPECT_TRUE(machine->cpu.interruptsEnabled());
    }
}

TEST_F(InterruptsTest, HandlerAcknowledgesDspThenControllers)
{
    for (const IrqCase& c : kIrqCases) {
        SCOPED_TRACE("IRQ " + std::to_string(c.irq));
        boot(pc::MachineConfig{});
        resetInterrupts();
        blasterConfig.irq = c.irq;
        installIrqHandler(nullptr);
        // Everything unmasked; the line raised as the card would.
        machine->pic.setMasks(0x00, 0x00);
        log.attach(*machine);
        log.clear();
        // The count is taken before the line is raised, so the test proves that exactly one
        // interrupt is delivered.
        const uint32_t taken = machine->cpu.interruptsTaken();
        machine->pic.raise(static_cast<uint8_t>(c.irq));
        EXPECT_EQ(machine->cpu.interruptsTaken(), taken + 1);
        EXPECT_EQ(transferDone(), 1);
        EXPECT_EQ(log.shape(), c.acknowledgement);
        // An in-service bit still set here would mean a missing end-of-interrupt, which blocks
        // further interrupts of the same or lower priority.
        EXPECT_EQ(machine->pic.master().inService, 0);
        EXPECT_EQ(machine->pic.slave().inService, 0);
        EXPECT_TRUE(machine->cpu.interruptsEnabled());
    }
}

TEST_F(InterruptsTest, RestoreGivesBackTheVectorAndMasksTheLine)
{
    for (const IrqCase& c : kIrqCases) {
        // Type 2 expects two extra writes, to 0x224 and 0x225, before the mask is touched; type 6
        // expects none.
        for (const uint16_t type : {uint16_t{2}, uint16_t{6}}) {
            for (const bool maskedBefore : {false, true}) {
                SCOPED_TRACE("IRQ " + std::to_string(c.irq) + " type " + std::to_string(type) +
                             (maskedBefore ? " masked before" : " unmasked before"));
                boot(pc::MachineConfig{});
                resetInterrupts();
                blasterConfig.irq = c.irq;
                blasterConfig.cardType = type;
                hw::setVector(c.vector, kEarlierHandler);
                // A mixed pattern shows up a change to any neighbouring bit. For IRQ 10 the mask
                // starts as 0x5A or 0x5E and must end as 0x5E in both cases.
                const uint8_t others = 0x5A & ~c.bit;
                const auto before = static_cast<uint8_t>(others | (maskedBefore ? c.bit : 0));
                if (c.onSlave)
                    machine->pic.setMasks(0x00, before);
                else
                    machine->pic.setMasks(before, 0x00);
                installIrqHandler(nullptr);
                log.attach(*machine);
                log.clear();
                restoreIrqHandler();
                std::vector<std::string> expected;
                if (type == 2)
                    expected = {w(0x224, 0x0E), w(0x225, 0x11)};
                expected.push_back(r(c.maskPort));
                expected.push_back(w(c.maskPort, static_cast<uint8_t>(others | c.bit)));
                EXPECT_EQ(log.shape(), expected);
                EXPECT_EQ(hw::getVector(c.vector), kEarlierHandler);
                EXPECT_TRUE(machine->cpu.interruptsEnabled());
            }
        }
    }
}

TEST_F(InterruptsTest, RestoreUpdatesTheMaskWithInterruptsDisabled)
{
    blasterConfig.irq = 7;
    installIrqHandler(nullptr);
    std::vector<bool> flagAtMask;
    // The trace notes the CPU's interrupt flag at each access to the master mask. Two entries are
    // expected, the read and the write back, both with interrupts off so that no handler can
    // change the mask in between.
    machine->ports.setTrace([&](pc::PortAccess, uint16_t port, uint8_t) {
        if (port == 0x21)
            flagAtMask.push_back(machine->cpu.interruptsEnabled());
    });
    restoreIrqHandler();
    EXPECT_EQ(flagAtMask, (std::vector<bool>{false, false}));
}

void callersHandler() {}

TEST_F(InterruptsTest, CallersHandlerLeavesTheAcknowledgePort)
{
    blasterConfig.irq = 5;
    // A marker value that would be overwritten if the acknowledge port were set up for a caller's
    // own handler too.
    ackPort = 0x1234;
    installIrqHandler(&callersHandler);
    EXPECT_EQ(hw::getVector(0x0D), hw::interruptRoutineAddress(&callersHandler));
    EXPECT_EQ(ackPort, 0x1234);
}

TEST_F(InterruptsTest, IrqTwoKeepsTheCascadeBit)
{
    // The two start masks, 0xFF and 0xFB, differ only in bit 2, which on the master is the cascade
    // from the slave. Restoring must bring back the bit as it was at install, not simply mask the
    // line as for other IRQs.
    for (const bool setAtInstall : {false, true}) {
        SCOPED_TRACE(setAtInstall ? "set at install" : "clear at install");
        boot(pc::MachineConfig{});
        resetInterrupts();
        blasterConfig.irq = 2;
        // With type 6 there are no writes to 0x224 and 0x225, so the mask read comes first in the
        // log of the restore.
        blasterConfig.cardType = 6;
        machine->pic.setMasks(setAtInstall ? 0xFF : 0xFB, 0xFF);
        hw::setVector(0x0A, kEarlierHandler);
        log.attach(*machine);
        log.clear();
        installIrqHandler(nullptr);
        EXPECT_EQ(log.shape(), (std::vector<std::string>{r(0x21)}));
        EXPECT_EQ(hw::getVector(0x0A), hw::interruptRoutineAddress(&cardIrqHandler));
        startInputBlock({0x3000, 0}, 750, 0, 0); // clears bit 2
        ASSERT_EQ(machine->pic.master().mask & 0x04, 0);
        log.clear();
        restoreIrqHandler();
        EXPECT_EQ(log.shape()[0], r(0x21));
        EXPECT_EQ(machine->pic.master().mask, setAtInstall ? 0xFF : 0xFB);
        EXPECT_EQ(hw::getVector(0x0A), kEarlierHandler);
    }
}

TEST_F(InterruptsTest, TransferDoneFollowsTheFlag)
{
    EXPECT_EQ(transferDone(), 0);
    transferDoneFlag = 1;
    EXPECT_EQ(transferDone(), 1);
    EXPECT_EQ(transferDone(), 1); // the query changes nothing
    // Starting a block clears the flag left by the block before; otherwise a waiting loop would
    // end at once.
    startInputBlock({0x3000, 0}, 750, 0, 0);
    EXPECT_EQ(transferDone(), 0);
}

} // namespace
