// BLASTER strings: the system's own reading of the variable in a machine whose environment
// holds it, and the launcher's --card, whose accepted placements must read back the same from
// the BLASTER value it writes for them.

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "host/cli/options.h"
#include "hw/bind.h"
#include "pc/machine.h"
#include "soundcard/card_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string value(reinterpret_cast<const char*>(data), size);
    try {
        const pc::CardSettings card = host::parseCardPlacement(value);
        const pc::CardSettings again = host::parseCardPlacement(station::blasterValue(card));
        if (again.basePort != card.basePort || again.irq != card.irq ||
            again.dmaChannel != card.dmaChannel || again.type != card.type)
            std::abort();
    } catch (const std::invalid_argument&) {
    }
    // An environment string ends at its first NUL.
    if (value.find('\0') != std::string::npos)
        return 0;
    pc::MachineConfig config;
    config.environment.push_back("BLASTER=" + value);
    pc::Machine machine(config);
    const hw::Binding binding(machine);
    std::string output;
    machine.setStandardOutputSink([&output](std::string_view text) { output += text; });
    resetCardConfig();
    if (readBlasterConfig() != 0)
        std::abort();
    return 0;
}
