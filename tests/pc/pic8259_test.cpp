/*
 * Drives the pair of interrupt controllers through raised lines, masks and port writes, and checks
 * which interrupt routines run and in what order. Each hooked routine appends its vector to a
 * shared log and then ends its interrupt, so the log shows both delivery and nesting. The fixture
 * empties the log and hooks six vectors before each test; a test then sets masks and the
 * processor's flag, raises lines and compares the log. Delivery happens inside the call that opens
 * the last gate, so the log can be read straight afterwards.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hw/hw.h"
#include "pc/machine.h"
#include "support/machine_fixture.h"

namespace {

// At namespace scope because the routines are plain functions with no access to the fixture. It
// outlives each test, so it has to be cleared before every case.
std::vector<int> taken;

// A routine that records its entry and ends the interrupt at the controllers.
template <int kVector> void routine()
{
    taken.push_back(kVector);
    if (kVector >= 0x70)
        hw::outPort(0xA0, 0x20);
    hw::outPort(0x20, 0x20);
}

class Pic8259Test : public testsupport::MachineTest {
protected:
    void SetUp() override
    {
        MachineTest::SetUp();
        taken.clear();
        hook<0x08 + 2>();
        hook<0x08 + 3>();
        hook<0x08 + 5>();
        hook<0x08 + 7>();
        hook<0x70 + 0>();
        hook<0x70 + 2>();
    }
    // The vector is a template argument so that each one gets a function, and thus an address, of
    // its own.
    template <int kVector> void hook()
    {
        machine->cpu.setVector(kVector, machine->cpu.routineAddress(&routine<kVector>));
    }
};

TEST_F(Pic8259Test, DeliversOnlyWhenEveryGateIsOpen)
{
    struct Case {
        const char* name;
        uint8_t irq;
        uint8_t masterMask, slaveMask;
        bool flag;
        int vector; // -1: held back
    };
    const std::vector<Case> cases = {
        {"IRQ 5 unmasked", 5, 0xDF, 0xFF, true, 0x0D},
        {"IRQ 5 masked", 5, 0xFF, 0x00, true, -1},
        {"IRQ 5 with the flag clear", 5, 0x00, 0x00, false, -1},
        {"IRQ 10 unmasked with the cascade", 10, 0xFB, 0xFB, true, 0x72},
        {"IRQ 10 with the cascade masked", 10, 0xFF, 0xFB, true, -1},
        {"IRQ 10 masked on the second controller", 10, 0x00, 0xFF, true, -1},
        {"IRQ 2 of its own", 2, 0xFB, 0xFF, true, 0x0A},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        taken.clear();
        boot(pc::MachineConfig{});
        // Hooks the routines again after the boot, since a machine starts with its vectors leading
        // to the BIOS.
        SetUp();
        // All gates are set before the line is raised, so the raise alone decides between delivery
        // and waiting.
        machine->cpu.setInterruptFlag(c.flag);
        machine->pic.setMasks(c.masterMask, c.slaveMask);
        machine->pic.raise(c.irq);
        EXPECT_EQ(taken, c.vector < 0 ? std::vector<int>{} : std::vector<int>{c.vector});
        EXPECT_EQ(machine->pic.requestHeldBack(), c.vector < 0);
    }
}

TEST_F(Pic8259Test, AHeldRequestWaitsForTheGate)
{
    struct Case {
        const char* name;
        void (*open)(pc::Machine&);
    };
    const std::vector<Case> cases = {
        {"unmasked at port 0x21", [](pc::Machine& m) { m.ports.write(0x21, 0x00); }},
        {"flag set", [](pc::Machine&) { hw::enableInterrupts(); }},
        {"flags restored", [](pc::Machine&) { hw::restoreFlags(0x0202); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boot(pc::MachineConfig{});
        SetUp();
        const bool viaMask = std::string(c.name) == "unmasked at port 0x21";
        machine->pic.setMasks(viaMask ? 0xFF : 0x00, 0xFF);
        hw::disableInterrupts();
        // Here the mask must be the only closed gate; in the other two cases the mask is open and
        // the clear flag does the holding.
        if (viaMask)
            hw::enableInterrupts();
        machine->pic.raise(7);
        EXPECT_TRUE(taken.empty());
        c.open(*machine);
        EXPECT_EQ(taken, std::vector<int>{0x0F});
    }
}

TEST_F(Pic8259Test, InServiceLevelHoldsBackLowerPriorityUntilEndOfInterrupt)
{
    machine->pic.setMasks(0x00, 0x00);
    // A routine that does not end its interrupt: vector 0x0B (IRQ 3).
    static std::vector<int>* log = &taken;
    // The lambda captures nothing, so it can serve as a plain function; the static pointer is
    // usable without a capture.
    machine->cpu.setVector(0x0B, machine->cpu.routineAddress([] { log->push_back(0x0B); }));
    machine->pic.raise(3);
    machine->pic.raise(5); // lower priority: waits while IRQ 3 is in service
    // IRQ 2 nests inside IRQ 3, and the end of interrupt from its routine clears level 2 only, the
    // highest in service. Level 3 stays, so IRQ 5 still waits.
    machine->pic.raise(2); // higher priority: taken at once
    EXPECT_EQ(taken, (std::vector<int>{0x0B, 0x0A}));
    EXPECT_EQ(machine->ports.read(0x20), 0x20); // IRR: IRQ 5 waits
    machine->ports.write(0x20, 0x0B);           // OCW3: read the in-service register
    EXPECT_EQ(machine->ports.read(0x20), 0x08);
    machine->ports.write(0x20, 0x20); // end of interrupt for IRQ 3
    EXPECT_EQ(taken, (std::vector<int>{0x0B, 0x0A, 0x0D}));
    EXPECT_EQ(machine->pic.master().inService, 0);
}

TEST_F(Pic8259Test, SecondControllerRequestsRankOnLineTwo)
{
    machine->pic.setMasks(0x00, 0x00);
    hw::disableInterrupts();
    // Raised in the reverse of the expected order, so the result comes from priority and not from
    // arrival.
    machine->pic.raise(10);
    machine->pic.raise(8);
    machine->pic.raise(3);
    hw::enableInterrupts();
    // IRQ 8 and 10 sit on line 2, above IRQ 3.
    EXPECT_EQ(taken, (std::vector<int>{0x70, 0x72, 0x0B}));
}

TEST_F(Pic8259Test, UnhookedHardwareInterruptIsEndedByTheBios)
{
    machine->pic.setMasks(0x00, 0x00);
    machine->pic.raise(4);  // vector 0x0C: the BIOS's handler
    machine->pic.raise(11); // vector 0x73
    EXPECT_EQ(machine->pic.master().inService, 0);
    EXPECT_EQ(machine->pic.slave().inService, 0);
    machine->pic.raise(5);
    EXPECT_EQ(taken, std::vector<int>{0x0D});
}

TEST_F(Pic8259Test, LoweredLineWithdrawsTheRequest)
{
    // Masked first, so that the request is pending and not yet delivered when the line drops.
    machine->pic.setMasks(0xFF, 0xFF);
    machine->pic.raise(7);
    machine->pic.lower(7);
    machine->pic.setMasks(0x00, 0x00);
    EXPECT_TRUE(taken.empty());
}

TEST_F(Pic8259Test, InitialisationSetsTheVectorBase)
{
    auto& ports = machine->ports;
    // After ICW1 the next three writes to 0x21 continue the initialisation; only the fourth
    // reaches the mask. IRQ 7 then arrives at 0x50 + 7 = 0x57.
    ports.write(0x20, 0x11); // ICW1, ICW4 follows
    ports.write(0x21, 0x50); // ICW2: vectors 0x50-0x57
    ports.write(0x21, 0x04); // ICW3
    ports.write(0x21, 0x01); // ICW4
    ports.write(0x21, 0x7F); // now the mask
    static std::vector<int>* log = &taken;
    machine->cpu.setVector(0x57, machine->cpu.routineAddress([] { log->push_back(0x57); }));
    machine->pic.raise(7);
    EXPECT_EQ(taken, std::vector<int>{0x57});
    EXPECT_EQ(ports.read(0x21), 0x7F);
}

TEST_F(Pic8259Test, FlagsAndVectorsRoundTrip)
{
    hw::disableInterrupts();
    EXPECT_EQ(hw::saveFlags() & hw::kInterruptFlag, 0);
    hw::enableInterrupts();
    const uint16_t flags = hw::saveFlags();
    EXPECT_EQ(flags & hw::kInterruptFlag, hw::kInterruptFlag);
    EXPECT_EQ(flags & 0x0002, 0x0002);
    hw::setVector(0x0F, {0xABCD, 0x1234});
    EXPECT_EQ(hw::getVector(0x0F), (hw::FarPtr{0xABCD, 0x1234}));
    // The table is the memory at 0000:0000, offset first.
    EXPECT_EQ(hw::peekWord(0, 0x3C), 0x1234);
    // Vector 0x0F lies at 0x0F * 4 = 0x3C, so its segment word is at 0x3E.
    EXPECT_EQ(hw::peekWord(0, 0x3E), 0xABCD);
    const hw::FarPtr a = hw::interruptRoutineAddress(&routine<1>);
    EXPECT_EQ(hw::interruptRoutineAddress(&routine<1>), a);
    EXPECT_NE(hw::interruptRoutineAddress(&routine<2>), a);
}

} // namespace
