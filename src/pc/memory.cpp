#include "pc/memory.h"

namespace pc {

FarHeap::FarHeap(uint16_t firstParagraph, uint32_t bytes)
    : next_(uint32_t{firstParagraph} << 4), end_(next_ + bytes)
{
    if (end_ > 0xA0000)
        end_ = 0xA0000; // conventional memory ends at 640 KiB
}

hw::FarPtr FarHeap::allocate(uint32_t bytes)
{
    const uint32_t block = next_ + 16;
    const uint32_t paragraphs = (bytes + 15) / 16;
    if (bytes == 0 || block > end_ || paragraphs * 16 > end_ - block)
        return hw::kNullFar;
    next_ = block + paragraphs * 16;
    return {static_cast<uint16_t>(block >> 4), 0};
}

} // namespace pc
