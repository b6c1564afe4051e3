#pragma once
// Which emulated machine the platform interface acts on. Only the launcher, pc/ and tests
// include this; the system sees hw.h alone.

#include <cstdint>

namespace pc {
class Machine;
}

namespace hw {

void bind(pc::Machine& machine);
void unbind();
pc::Machine* boundMachine();
void setStoreWatch(uint32_t begin, uint32_t end);

} // namespace hw
