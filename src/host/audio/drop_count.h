#pragma once
// The samples an SDR's stream lost, from what its reads say: the gap between the time stamps of
// two reads (a stream that stamps its samples: exact, with or without an overflow flagged), else
// a read's worth (the stream's MTU) for each overflow flagged; and samples the reader took too
// late, which the ring they wait in let go. Counted on the device's thread, read from any.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace host {

class DropCount {
public:
    // rateHz: the stream's; mtu: the samples of one read.
    DropCount(double rateHz, size_t mtu) : rateHz_(rateHz), mtu_(mtu) {}

    // A read of count samples, the first stamped timeNs when stamped.
    void read(size_t count, bool stamped, long long timeNs);
    // The stream said it overflowed: samples went between the last read and the next.
    void overflow();
    // count samples went unread from the ring.
    void overran(uint64_t count) { dropped_ += count; }

    uint64_t dropped() const { return dropped_.load(); }

private:
    double rateHz_;
    size_t mtu_;
    bool expected_ = false; // whether nextNs_ holds the stamp the next read should bear
    double nextNs_ = 0.0;
    bool overflowed_ = false; // flagged, and not yet counted
    std::atomic<uint64_t> dropped_{0};
};

// The line said at the end of a run that lost samples: "N I/Q sample(s) were dropped (...)".
std::string droppedLine(uint64_t dropped);

} // namespace host
