// Key scripts (--keys): any text gives keys or a one-line reason, never a crash; keys come in
// script order with passes from 1.

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "station/key_script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string script(reinterpret_cast<const char*>(data), size);
    try {
        for (const station::ScriptedKey& key : station::parseKeyScript(script))
            if (key.pass == 0)
                std::abort();
    } catch (const std::invalid_argument& e) {
        const std::string reason = e.what();
        if (reason.empty() || reason.find('\n') != std::string::npos)
            std::abort();
    }
    return 0;
}
