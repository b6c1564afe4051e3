// The machine a run starts: the host's environment, and the BLASTER the program finds in it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "station/machine_setup.h"

namespace {

TEST(MachineSetup, TheEnvironmentAndItsBlaster)
{
    // Each setting differs from the BLASTER in the host rows, so the expected text shows which of
    // the two was used. The port is written in hex: 0x240 becomes A240.
    pc::CardSettings card;
    card.basePort = 0x240;
    card.irq = 5;
    card.dmaChannel = 3;
    card.type = 6;
    using Entries = std::vector<std::string>;
    // With noBlaster set, the host's entry goes and the card's is not added either. The BLASTERX
    // row shows that the name must match up to the equals sign.
    const struct {
        const char* name;
        Entries host;
        bool noBlaster;
        Entries expected;
    } cases[] = {
        {"none in the host's: the card's added last",
         {"PATH=/bin", "HOME=/root"},
         false,
         {"PATH=/bin", "HOME=/root", "BLASTER=A240 I5 D3 T6"}},
        {"the host's own is kept as it is",
         {"BLASTER=A220 I7 D1 T2", "TERM=xterm"},
         false,
         {"BLASTER=A220 I7 D1 T2", "TERM=xterm"}},
        {"--no-blaster leaves every one out",
         {"BLASTER=A220 I7 D1 T2", "TERM=xterm"},
         true,
         {"TERM=xterm"}},
        {"an empty environment gets the card's", {}, false, {"BLASTER=A240 I5 D3 T6"}},
        {"a name that only starts like it is no BLASTER", {"BLASTERX=1"}, true, {"BLASTERX=1"}},
    };
    for (const auto& c : cases) {
        const pc::MachineConfig config = station::machineConfig(card, 4096, c.noBlaster, c.host);
        EXPECT_EQ(config.environment, c.expected) << c.name;
        // The card keeps its own port even in the row where the host's BLASTER says A220.
        EXPECT_EQ(config.card.basePort, 0x240) << c.name;
        EXPECT_EQ(config.farHeapBytes, 4096u) << c.name;
    }
}

} // namespace
