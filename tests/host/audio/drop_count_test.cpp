/*
 * Replays short scripts of reads and overflows into a drop counter and compares its total with the
 * expected loss. Stamped reads reveal a loss by the gap between their times; without stamps an
 * overflow has to stand for an assumed amount.
 */
#include "host/audio/drop_count.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// One event of a scripted SDR stream: a read of count samples (stamped or not), or an overflow.
struct Event {
    // When set, the replay loop ignores the other fields.
    bool overflow = false;
    size_t count = 0;
    bool stamped = false;
    // Time of the read's first sample, used only when stamped is true.
    long long timeNs = 0;
};

Event readAt(size_t count, long long timeNs)
{
    return {false, count, true, timeNs};
}
Event readUnstamped(size_t count)
{
    return {false, count, false, 0};
}
const Event kOverflow{true};

TEST(DropCount, CountsTheSamplesAStreamLost)
{
    // 1 MHz: a sample a microsecond; reads of 1000 samples (1 ms), the MTU 1000.
    const struct {
        const char* name;
        std::vector<Event> events;
        // With stamps, 3500000 - 1000000 ns is 2500 samples, and the overflow adds nothing on top.
        // Unstamped, two overflows in a row count once: 1000 + 1000, not 3000.
        uint64_t dropped;
    } cases[] = {
        {"stamped reads back to back", {readAt(1000, 0), readAt(1000, 1000000)}, 0},
        {"an overflow and 2500 samples skipped",
         {readAt(1000, 0), kOverflow, readAt(1000, 3500000)},
         2500},
        {"a skip without the flag", {readAt(1000, 0), readAt(1000, 1400000)}, 400},
        {"jitter of under half a sample", {readAt(1000, 0), readAt(1000, 1000400)}, 0},
        {"unstamped: a read's worth an overflow",
         {readUnstamped(1000), kOverflow, readUnstamped(1000), kOverflow, kOverflow,
          readUnstamped(1000)},
         2000},
        {"an overflow before the first stamped read", {kOverflow, readAt(1000, 0)}, 1000},
    };
    for (const auto& c : cases) {
        // A fresh counter for each case, so no earlier stamp or total carries over.
        host::DropCount drops(1e6, 1000);
        for (const Event& e : c.events) {
            if (e.overflow)
                drops.overflow();
            else
                drops.read(e.count, e.stamped, e.timeNs);
        }
        EXPECT_EQ(drops.dropped(), c.dropped) << c.name;
    }
    host::DropCount drops(1e6, 1000);
    drops.overran(123);
    EXPECT_EQ(drops.dropped(), 123u) << "the ring's overrun";
}

} // namespace
