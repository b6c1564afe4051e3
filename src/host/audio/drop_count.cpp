#include "host/audio/drop_count.h"

#include <cmath>

namespace host {

void DropCount::read(size_t count, bool stamped, long long timeNs)
{
    if (stamped) {
        const auto at = static_cast<double>(timeNs);
        // A stamp later than the last read's end by half a sample or more: the stream skipped.
        if (expected_ && at > nextNs_) {
            const double gap = (at - nextNs_) * rateHz_ / 1e9;
            if (gap >= 0.5)
                dropped_ += static_cast<uint64_t>(std::llround(gap));
        } else if (overflowed_ && !expected_) {
            dropped_ += mtu_;
        }
        nextNs_ = at + static_cast<double>(count) * 1e9 / rateHz_;
        expected_ = true;
    } else {
        if (overflowed_)
            dropped_ += mtu_;
        expected_ = false;
    }
    overflowed_ = false;
}

void DropCount::overflow()
{
    overflowed_ = true;
}

std::string droppedLine(uint64_t dropped)
{
    return std::to_string(dropped) +
           " I/Q sample(s) were dropped (the SDR overflowed, or was not read in time)";
}

} // namespace host
