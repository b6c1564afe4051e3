#pragma once
// The emulated PC that a run starts: the card where the options place it, the far heap they
// give, and the environment the program reads its BLASTER from. One rule for the terminal
// program, the skimmer's channels and the page.

#include <cstdint>
#include <string>
#include <vector>

#include "pc/machine.h"

namespace station {

// "A220 I7 D1 T2": the BLASTER value that describes a card, as its installer would write it.
std::string blasterValue(const pc::CardSettings& card);

// The machine's set-up. Its environment is the host's (NAME=value entries, in order), with a
// BLASTER for the card added when the host has none, as the card's installer would have
// written it; with noBlaster every BLASTER is left out.
pc::MachineConfig machineConfig(const pc::CardSettings& card, uint32_t farHeapBytes, bool noBlaster,
                                const std::vector<std::string>& hostEnvironment);

} // namespace station
