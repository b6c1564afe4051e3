#include "station/machine_setup.h"

#include <cstdio>

namespace station {

std::string blasterValue(const pc::CardSettings& card)
{
    char text[64];
    std::snprintf(text, sizeof text, "A%X I%u D%u T%u", unsigned{card.basePort}, unsigned{card.irq},
                  unsigned{card.dmaChannel}, unsigned{card.type});
    return text;
}

pc::MachineConfig machineConfig(const pc::CardSettings& card, uint32_t farHeapBytes, bool noBlaster,
                                const std::vector<std::string>& hostEnvironment)
{
    pc::MachineConfig config;
    config.card = card;
    config.farHeapBytes = farHeapBytes;
    bool hasBlaster = false;
    for (const std::string& entry : hostEnvironment) {
        const bool isBlaster = entry.rfind("BLASTER=", 0) == 0;
        if (isBlaster && noBlaster)
            continue;
        hasBlaster = hasBlaster || isBlaster;
        config.environment.push_back(entry);
    }
    if (!hasBlaster && !noBlaster)
        config.environment.push_back("BLASTER=" + blasterValue(card));
    return config;
}

} // namespace station
