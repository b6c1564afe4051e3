#include "pc/memory.h"

namespace pc {

FarHeap::FarHeap(uint16_t firstParagraph, uint32_t bytes)
    : next_(uint32_t{firstParagraph} << 4), end_(next_ + bytes)
{
    if (end_ > kConventionalMemoryEnd)
        end_ = kConventionalMemoryEnd;
}

FarPtr FarHeap::allocate(uint32_t bytes)
{
    const uint32_t block = next_ + 16;
    // In 64 bits: a request near 4 GiB must not round up to a small block.
    const uint64_t rounded = (uint64_t{bytes} + 15) / 16 * 16;
    if (bytes == 0 || block > end_ || rounded > end_ - block)
        return kNullFar;
    next_ = block + static_cast<uint32_t>(rounded);
    return {static_cast<uint16_t>(block >> 4), 0};
}

} // namespace pc
