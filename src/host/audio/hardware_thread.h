#pragma once
// Real time: the part of the sound card's clock. It takes audio from a source as it comes (or,
// for a recording, at its own pace by the wall clock), hands it to the card sample by sample
// through the DMA channel, and so raises the card's interrupt, under the machine's lock, whenever
// a block ends.
//
// A live source's reads block until its audio is there, and standard input's may stall, so
// they are read in a thread of its own, which tells the program of each block's end through an
// eventfd (and, for standard input, waits for each slice's time). A file or the demo needs no
// thread: its clock is a timer whose descriptor the program's wait sleeps on (wakeFd),
// set to the moment the block's last sample is due; when it fires, clearWake() hands the block to
// the card in the program's own thread. So the process wakes once a block, not twice.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pc/machine.h"
#include "pc/sample_source.h"

namespace host {

class HardwareThread {
public:
    // paceByClock: the source gives its samples at once (a file, the demo, a pipe that holds a
    // recording), so each slice is handed over at its time; otherwise the source's reads block
    // until the audio is there. The source never throws: one that fails ends its input (the
    // launcher wraps every source so). mayBlock: a read may wait (standard input, capture), so it
    // must not happen in the program's thread, where it would hold the keys and the screen.
    HardwareThread(pc::Machine& machine, pc::SampleSource& source, bool paceByClock, bool mayBlock);
    ~HardwareThread();
    HardwareThread(const HardwareThread&) = delete;
    HardwareThread& operator=(const HardwareThread&) = delete;

    // Readable after every block the card completes (and when the input has ended); paced by
    // the clock, when a slice is due.
    int wakeFd() const { return wakeFd_; }
    // Drains the wake-up count (call after poll() reports wakeFd readable); paced by the clock,
    // hands over the slices that are due. Only from the program's thread.
    void clearWake();
    void stop();

private:
    using Clock = std::chrono::steady_clock;
    using MachineLock = std::unique_lock<std::recursive_mutex>;

    void run();
    // Paced by the clock, in the program's thread.
    void blockStarted();
    void handOverDue();
    uint32_t nextSliceSamples() const;
    void armTimer(Clock::time_point due);
    void readSlice(std::vector<uint8_t>& slice, uint32_t count, uint32_t& got);
    bool waitForBlock(MachineLock& lock, Clock::time_point deadline);
    bool feed(MachineLock& lock, const std::vector<uint8_t>& slice, uint32_t fromSource,
              Clock::time_point deadline);
    void wake();

    pc::Machine& machine_;
    pc::SampleSource& source_;
    bool paceByClock_;
    bool onTimer_; // paced by the clock, in the program's thread
    int wakeFd_ = -1;
    // The thread sleeps on this, with the machine lock: until a slice is due, or until the
    // program starts a block when it waits for one (the machine's block-start hook notifies it
    // then, and only then).
    std::condition_variable_any news_;
    bool waitingForBlock_ = false; // guarded by the machine lock
    // Paced by the clock: the first block's start, the audio handed over since then, the next
    // slice's length and the moment it is due, and what of a slice no block has taken yet (when
    // the program had not started the next one), with the moment it is lost.
    bool started_ = false;
    Clock::time_point start_;
    uint64_t playedMicros_ = 0;
    uint32_t divisor_ = 0;
    uint32_t dueSamples_ = 0;
    Clock::time_point due_;
    bool ended_ = false;
    std::vector<uint8_t> slice_;
    std::vector<uint8_t> pending_;
    uint32_t pendingFromSource_ = 0;
    Clock::time_point pendingUntil_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace host
