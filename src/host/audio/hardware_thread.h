#pragma once
// Real time: a thread that plays the part of the sound card's clock. It takes audio from a source
// as it comes (or, for a recording, at its own pace by the wall clock), hands it to the card
// sample by sample through the DMA channel, and so raises the card's interrupt asynchronously,
// under the machine's lock, whenever a block ends.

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
    // paceByClock: the source gives its samples at once (a file, the demo), so the thread waits
    // for each one's time; otherwise the source's reads block until the audio is there.
    HardwareThread(pc::Machine& machine, pc::SampleSource& source, bool paceByClock);
    ~HardwareThread();
    HardwareThread(const HardwareThread&) = delete;
    HardwareThread& operator=(const HardwareThread&) = delete;

    // Readable after every block the card completes (and when the input has ended).
    int wakeFd() const { return wakeFd_; }
    // Drains the wake-up count (call after poll() reports wakeFd readable).
    void clearWake();
    // Set when the source failed; the message says why.
    bool failed() const { return failed_; }
    std::string failure() const;
    void stop();

private:
    using Clock = std::chrono::steady_clock;
    using MachineLock = std::unique_lock<std::recursive_mutex>;

    void run();
    bool waitForBlock(MachineLock& lock, Clock::time_point deadline);
    bool feed(MachineLock& lock, const std::vector<uint8_t>& slice, uint32_t fromSource,
              Clock::time_point deadline);
    void wake();

    pc::Machine& machine_;
    pc::SampleSource& source_;
    bool paceByClock_;
    int wakeFd_ = -1;
    // The thread sleeps on this, with the machine lock: until a slice is due, or until the
    // program starts a block when it waits for one (the machine's block-start hook notifies it
    // then, and only then).
    std::condition_variable_any news_;
    bool waitingForBlock_ = false; // guarded by the machine lock
    std::atomic<bool> stop_{false};
    std::atomic<bool> failed_{false};
    std::string failure_;
    std::thread thread_;
};

} // namespace host
