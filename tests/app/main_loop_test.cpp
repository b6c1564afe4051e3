// The block loop's over-run rule: a block that finished while its pass was still busy lowers the
// requested rate by 1500 and counts, until the rate is at or below the card's lower limit.

#include <gtest/gtest.h>

#include <vector>

#include "app/main_loop.h"
#include "app/settings.h"
#include "pc/machine.h"
#include "support/machine_fixture.h"

namespace {

// The rate the card runs at for a requested rate: time constant 256 - c with
// c = (rate / 2 + 1000000) / rate, and 1000000 / c back.
uint16_t cardRate(uint16_t rate)
{
    const uint32_t c = (rate / 2u + 1000000u) / rate;
    return static_cast<uint16_t>(1000000u / (c > 256 ? 256 : c));
}

class MainLoopTest : public testsupport::MachineTest {};

TEST_F(MainLoopTest, OverRunsLowerTheRateUntilTheLowerLimit)
{
    pc::MachineConfig config;
    config.environment = {"BLASTER=A220 I7 D1 T2"};
    boot(config);
    pc::MemorySource silence(std::vector<uint8_t>(750 * 400, 128));
    machine->setSource(&silence);
    // Space in the first pass turns the side tone on; from then on every pass touches port 0x61
    // while it decides the key. Up to pass 60 the card is made to finish its block at that
    // moment, so each such pass finds its transfer complete before its wait: an over-run. (An
    // over-run pass does not wait and so reads no keys: over-runs without end would never see the
    // ESC that ends the input.)
    machine->scheduleKey(1, 0x3920);
    bool unmasked = false;
    bool inHook = false;
    uint32_t rateCommands = 0;
    uint32_t lastWrite = 0;
    machine->ports.setTrace([&](pc::PortAccess access, uint16_t port, uint8_t value) {
        if (access == pc::PortAccess::Write && port == 0x22C && value == 0x40 && lastWrite != 0x40)
            ++rateCommands;
        if (access == pc::PortAccess::Write && port == 0x22C)
            lastWrite = value;
        if (access == pc::PortAccess::Write && port == 0x0A && value == 0x01)
            unmasked = true;
        if (port == 0x61 && unmasked && !inHook && machine->passes() <= 60) {
            inHook = true;
            unmasked = false;
            machine->card.runBlock();
            inHook = false;
        }
    });
    EXPECT_EQ(machine->runProgram(&morsecardMain), 0);

    // The same steps worked out here: each over-run above 5000 takes 1500 off, and the next
    // pass programs the card, which gives back the rate it really runs at.
    uint16_t rate = cardRate(45454);
    uint16_t overRuns = 0;
    while (rate > 5000) {
        rate = cardRate(static_cast<uint16_t>(rate - 1500));
        ++overRuns;
    }
    EXPECT_EQ(settings.requestedRate, rate);
    EXPECT_LT(settings.requestedRate, 5000);
    EXPECT_GT(settings.requestedRate, 5000 - 1500);
    EXPECT_EQ(runState.dmaOverRuns, overRuns);
    EXPECT_EQ(rateCommands, 1u + overRuns); // the first pass, then once after each over-run
}

} // namespace
