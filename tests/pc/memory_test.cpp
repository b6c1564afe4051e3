#include <gtest/gtest.h>

#include "pc/memory.h"

namespace {

TEST(FarHeapTest, HandsOutParagraphAlignedBlocksUntilFull)
{
    pc::FarHeap heap(0x1000, 0x100);
    // A control block of one paragraph precedes each block.
    EXPECT_EQ(heap.allocate(1), (pc::FarPtr{0x1001, 0}));
    EXPECT_EQ(heap.allocate(17), (pc::FarPtr{0x1003, 0}));
    EXPECT_EQ(heap.allocate(0), pc::kNullFar);
    EXPECT_EQ(heap.allocate(0xFFFFFFFFu), pc::kNullFar); // must not round up to nothing
    EXPECT_EQ(heap.allocate(0x100), pc::kNullFar);
    EXPECT_EQ(heap.allocate(0x100 - 0x60 - 0x10), (pc::FarPtr{0x1006, 0}));
    EXPECT_EQ(heap.allocate(1), pc::kNullFar);
}

} // namespace
