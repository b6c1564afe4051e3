#include "host/audio/hardware_thread.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <vector>

#include "host/audio/wait_interrupt.h"

namespace host {

namespace {
constexpr uint8_t kSilence = 128;
// A slice's length before the program has started any block.
constexpr uint32_t kFirstSliceSamples = 750;
} // namespace

HardwareThread::HardwareThread(pc::Machine& machine, pc::SampleSource& source, bool paceByClock,
                               bool mayBlock)
    : machine_(machine), source_(source), paceByClock_(paceByClock),
      onTimer_(paceByClock && !mayBlock),
      wakeFd_(onTimer_
                  ? offStandardFds(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC))
                  : openEventFd())
{
    std::lock_guard<std::recursive_mutex> lock(machine_.mutex());
    if (onTimer_) {
        machine_.setBlockStartHook([this] { blockStarted(); });
        return;
    }
    machine_.setBlockStartHook([this] {
        if (waitingForBlock_)
            news_.notify_all();
    });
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
    if (onTimer_)
        handOverDue();
}

// Paced by the clock: the timer fires at `due` (absolute, on the monotonic clock that
// steady_clock reads); a moment already past fires at once.
void HardwareThread::armTimer(Clock::time_point due)
{
    const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(due.time_since_epoch());
    const auto nanos = std::max<int64_t>(since.count(), 1); // 0 would disarm it
    itimerspec at{};
    at.it_value.tv_sec = static_cast<time_t>(nanos / 1000000000);
    at.it_value.tv_nsec = static_cast<long>(nanos % 1000000000);
    ::timerfd_settime(wakeFd_, TFD_TIMER_ABSTIME, &at, nullptr);
}

// One slice reaches up to the end of the block in progress (or is one block long when none is),
// so that it is due when the block's last sample is. Under the machine lock.
uint32_t HardwareThread::nextSliceSamples() const
{
    const pc::DspState& dsp = machine_.card.state();
    uint32_t count = dsp.blockSamples > 0 ? dsp.blockSamples : kFirstSliceSamples;
    if (machine_.card.transferActive() && dsp.samplesDone < dsp.blockSamples)
        count = dsp.blockSamples - dsp.samplesDone;
    return count;
}

// The source's next count samples (silence once it has ended); got: how many came from it.
void HardwareThread::readSlice(std::vector<uint8_t>& slice, uint32_t count, uint32_t& got)
{
    slice.assign(count, kSilence);
    got = 0;
    if (ended_)
        return;
    got = static_cast<uint32_t>(source_.read(slice.data(), count));
    ended_ = got < count;
}

// Paced by the clock, under the machine lock (the program is starting a block): the input starts
// with the first block, so that nothing of a recording is lost to the program's start-up; a
// slice that waits for this block is handed over at once.
void HardwareThread::blockStarted()
{
    if (stop_)
        return;
    if (!started_) {
        started_ = true;
        start_ = Clock::now();
        dueSamples_ = nextSliceSamples();
        divisor_ = machine_.card.rateDivisor();
        source_.setCardRate(divisor_);
        playedMicros_ = uint64_t{dueSamples_} * divisor_;
        due_ = start_ + std::chrono::microseconds(playedMicros_);
        armTimer(due_);
    } else if (!pending_.empty()) {
        armTimer(Clock::time_point{});
    }
}

// Paced by the clock, in the program's wait: every slice that is due goes to the card, then the
// timer is set for the next one.
void HardwareThread::handOverDue()
{
    std::lock_guard<std::recursive_mutex> lock(machine_.mutex());
    if (!started_ || stop_)
        return;
    const Clock::time_point now = Clock::now();
    // What waited for the program to start a block, while it may still be taken; once its time
    // is over it is lost, as on a card that over-runs (and the timer never fires in the past).
    if (!pending_.empty() && now >= pendingUntil_) {
        pending_.clear();
    } else if (!pending_.empty() && machine_.card.transferActive()) {
        const auto count = static_cast<uint32_t>(pending_.size());
        const pc::FeedResult r =
            machine_.card.feedSamples(pending_.data(), count, pendingFromSource_);
        pending_.erase(pending_.begin(), pending_.begin() + r.taken);
        pendingFromSource_ = pendingFromSource_ > r.taken ? pendingFromSource_ - r.taken : 0;
    }
    while (now >= due_ && pending_.empty()) {
        const uint32_t cardDivisor = machine_.card.rateDivisor();
        if (cardDivisor != divisor_) {
            divisor_ = cardDivisor;
            source_.setCardRate(divisor_);
        }
        uint32_t got = 0;
        readSlice(slice_, dueSamples_, got);
        if (got > 0)
            machine_.startClock();
        const auto count = static_cast<uint32_t>(slice_.size());
        uint32_t at = 0;
        while (at < count && machine_.card.transferActive()) {
            const pc::FeedResult r =
                machine_.card.feedSamples(slice_.data() + at, count - at, got > at ? got - at : 0);
            at += r.taken;
            if (r.blocksEnded == 0 && at < count)
                break; // the DMA channel stopped answering
        }
        // The rest waits for the program to start the next block.
        if (at < count && !machine_.card.transferActive()) {
            pending_.assign(slice_.begin() + at, slice_.end());
            pendingFromSource_ = got > at ? got - at : 0;
            pendingUntil_ = now + std::chrono::microseconds(uint64_t{count} * divisor_);
        }
        dueSamples_ = nextSliceSamples();
        playedMicros_ += uint64_t{dueSamples_} * divisor_;
        due_ = start_ + std::chrono::microseconds(playedMicros_);
    }
    armTimer(pending_.empty() ? due_ : pendingUntil_);
}

void HardwareThread::wake()
{
    const uint64_t one = 1;
    (void)!::write(wakeFd_, &one, sizeof one);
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
        // A recording that may stall (standard input), and the silence after any source's
        // end, are played at their own pace; a live source hands over what it has as soon
        // as it has it.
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
    }
}

} // namespace host
