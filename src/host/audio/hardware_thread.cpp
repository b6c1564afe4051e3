#include "host/audio/hardware_thread.h"

#include <unistd.h>

#include <chrono>
#include <exception>
#include <mutex>
#include <vector>

#include "host/audio/wait_interrupt.h"

namespace host {

namespace {
constexpr uint8_t kSilence = 128;
// A slice's length before the program has started any block.
constexpr uint32_t kFirstSliceSamples = 750;
} // namespace

HardwareThread::HardwareThread(pc::Machine& machine, pc::SampleSource& source, bool paceByClock)
    : machine_(machine), source_(source), paceByClock_(paceByClock), wakeFd_(openEventFd())
{
    {
        std::lock_guard<std::recursive_mutex> lock(machine_.mutex());
        machine_.setBlockStartHook([this] {
            if (waitingForBlock_)
                news_.notify_all();
        });
    }
    thread_ = std::thread([this] { run(); });
}

HardwareThread::~HardwareThread()
{
    stop();
    if (wakeFd_ >= 0)
        ::close(wakeFd_);
}

void HardwareThread::stop()
{
    {
        std::lock_guard<std::recursive_mutex> lock(machine_.mutex());
        stop_ = true;
        news_.notify_all();
    }
    if (thread_.joinable())
        thread_.join();
    std::lock_guard<std::recursive_mutex> lock(machine_.mutex());
    machine_.setBlockStartHook(nullptr);
}

void HardwareThread::clearWake()
{
    uint64_t count = 0;
    while (::read(wakeFd_, &count, sizeof count) == sizeof count) {
    }
}

void HardwareThread::wake()
{
    const uint64_t one = 1;
    (void)!::write(wakeFd_, &one, sizeof one);
}

std::string HardwareThread::failure() const
{
    std::lock_guard<std::recursive_mutex> lock(machine_.mutex());
    return failure_;
}

// Sleeps until the program has started a block (true), or until the deadline has passed or the
// thread is stopped (false).
bool HardwareThread::waitForBlock(MachineLock& lock, Clock::time_point deadline)
{
    waitingForBlock_ = true;
    news_.wait_until(lock, deadline, [this] { return stop_ || machine_.card.transferActive(); });
    waitingForBlock_ = false;
    return !stop_ && machine_.card.transferActive();
}

// Hands a slice to the card: into the block in progress and, when that block ends within the
// slice, the rest into the next one once the program has started it, as samples wait in a real
// card's input for the moment the program takes to start the next transfer. What no block has
// taken by the deadline is lost, as on a card that over-runs. Returns whether a block ended whose
// end the main thread has not yet been told of.
bool HardwareThread::feed(MachineLock& lock, const std::vector<uint8_t>& slice, uint32_t fromSource,
                          Clock::time_point deadline)
{
    const auto count = static_cast<uint32_t>(slice.size());
    uint32_t at = 0;
    bool untold = false;
    while (at < count) {
        if (!machine_.card.transferActive()) {
            if (untold)
                wake(); // the program must hear of the block's end before it starts the next
            untold = false;
            if (!waitForBlock(lock, deadline))
                break;
        }
        const pc::FeedResult r = machine_.card.feedSamples(slice.data() + at, count - at,
                                                           fromSource > at ? fromSource - at : 0);
        at += r.taken;
        untold = untold || r.blocksEnded > 0;
        if (r.blocksEnded == 0 && at < count)
            break; // the DMA channel stopped answering
    }
    return untold;
}

void HardwareThread::run()
{
    // The input starts when the program starts its first block, so that nothing of a recording
    // is lost to the program's start-up.
    {
        MachineLock lock(machine_.mutex());
        waitingForBlock_ = true;
        news_.wait(lock, [this] { return stop_ || machine_.card.transferActive(); });
        waitingForBlock_ = false;
    }
    const Clock::time_point start = Clock::now();
    uint64_t playedMicros = 0;
    uint32_t divisor = 0;
    bool ended = false;
    std::vector<uint8_t> slice;

    while (!stop_) {
        try {
            // One slice reaches up to the end of the block in progress (or is one block long
            // when none is): the thread then wakes once a block, when the block's last sample
            // is due, and hands over the whole block at once.
            uint32_t cardDivisor = 0;
            uint32_t count = kFirstSliceSamples;
            {
                std::lock_guard<std::recursive_mutex> lock(machine_.mutex());
                cardDivisor = machine_.card.rateDivisor();
                const pc::DspState& dsp = machine_.card.state();
                if (dsp.blockSamples > 0)
                    count = dsp.blockSamples;
                if (machine_.card.transferActive() && dsp.samplesDone < dsp.blockSamples)
                    count = dsp.blockSamples - dsp.samplesDone;
            }
            if (cardDivisor != divisor) {
                divisor = cardDivisor;
                source_.setCardRate(divisor);
            }
            slice.assign(count, kSilence);
            uint32_t got = 0;
            if (!ended) {
                got = static_cast<uint32_t>(source_.read(slice.data(), count));
                ended = got < count;
            }
            const auto sliceTime = std::chrono::microseconds(uint64_t{count} * divisor);

            MachineLock lock(machine_.mutex());
            // A recording (or the silence after any input) is played at its own pace; a live
            // source hands over what it has as soon as it has it.
            if (paceByClock_ || ended) {
                playedMicros += uint64_t{count} * divisor;
                news_.wait_until(lock, start + std::chrono::microseconds(playedMicros),
                                 [this] { return stop_.load(); });
                if (stop_)
                    break;
            }
            if (got > 0)
                machine_.startClock();
            const bool untold = feed(lock, slice, got, Clock::now() + sliceTime);
            lock.unlock();
            if (untold)
                wake();
        } catch (const std::exception& e) {
            {
                std::lock_guard<std::recursive_mutex> lock(machine_.mutex());
                failure_ = e.what();
            }
            failed_ = true;
            ended = true;
            wake();
        }
    }
}

} // namespace host
