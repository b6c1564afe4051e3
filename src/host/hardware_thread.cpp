#include "host/hardware_thread.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <mutex>
#include <vector>

namespace host {

namespace {
// Audio goes to the card in slices of about four milliseconds.
constexpr uint32_t kSliceMicros = 4000;
constexpr uint8_t kSilence = 128;
} // namespace

HardwareThread::HardwareThread(pc::Machine& machine, pc::SampleSource& source, bool paceByClock)
    : machine_(machine), source_(source), paceByClock_(paceByClock),
      wakeFd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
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
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
}

void HardwareThread::clearWake()
{
    uint64_t count = 0;
    while (::read(wakeFd_, &count, sizeof count) == sizeof count) {
    }
}

std::string HardwareThread::failure() const
{
    std::lock_guard<std::recursive_mutex> lock(machine_.mutex());
    return failure_;
}

// Waits, at most a few milliseconds, until the program has started its next block.
void HardwareThread::waitForTransfer()
{
    constexpr auto kLongestWait = std::chrono::milliseconds(5);
    const auto until = std::chrono::steady_clock::now() + kLongestWait;
    while (!stop_ && std::chrono::steady_clock::now() < until) {
        {
            std::lock_guard<std::recursive_mutex> lock(machine_.mutex());
            if (machine_.card.transferActive())
                return;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

void HardwareThread::run()
{
    using Clock = std::chrono::steady_clock;
    // The input starts when the program starts its first block, so that nothing of a recording
    // is lost to the program's start-up.
    while (!stop_) {
        {
            std::lock_guard<std::recursive_mutex> lock(machine_.mutex());
            if (machine_.card.transferActive())
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const Clock::time_point start = Clock::now();
    uint64_t playedMicros = 0;
    uint32_t divisor = 0;
    bool ended = false;
    std::vector<uint8_t> slice;
    // Samples that arrived after a block ended, in the same slice: they belong to the next
    // block if the program starts it before the next slice comes, and are lost otherwise.
    std::vector<uint8_t> carried;
    uint32_t carriedFromSource = 0;
    const auto wake = [this] {
        const uint64_t one = 1;
        (void)!::write(wakeFd_, &one, sizeof one);
    };

    while (!stop_) {
        try {
            uint32_t cardDivisor = 0;
            {
                std::lock_guard<std::recursive_mutex> lock(machine_.mutex());
                cardDivisor = machine_.card.rateDivisor();
            }
            if (cardDivisor != divisor) {
                divisor = cardDivisor;
                source_.setCardRate(divisor);
            }
            const uint32_t count = std::max<uint32_t>(1, kSliceMicros / divisor);
            slice.assign(count, kSilence);
            uint32_t got = 0;
            if (!ended) {
                got = static_cast<uint32_t>(source_.read(slice.data(), count));
                ended = got < count;
            }
            // A recording (or the silence after any input) is played at its own pace.
            if (paceByClock_ || ended) {
                playedMicros += uint64_t{count} * divisor;
                std::this_thread::sleep_until(start + std::chrono::microseconds(playedMicros));
            }

            // A live source hands over what it has buffered at once; samples that came after a
            // block's end wait, as on a real card, the moment the program takes to start the
            // next block.
            if (!carried.empty())
                waitForTransfer();
            uint32_t blocksEnded = 0;
            {
                std::lock_guard<std::recursive_mutex> lock(machine_.mutex());
                if (!carried.empty())
                    blocksEnded +=
                        machine_.card
                            .feedSamples(carried.data(), static_cast<uint32_t>(carried.size()),
                                         carriedFromSource)
                            .blocksEnded;
                carried.clear();
                if (got > 0)
                    machine_.startClock();
                const pc::FeedResult r = machine_.card.feedSamples(slice.data(), count, got);
                blocksEnded += r.blocksEnded;
                if (r.blocksEnded > 0 && r.taken < count) {
                    carried.assign(slice.begin() + r.taken, slice.end());
                    carriedFromSource = got > r.taken ? got - r.taken : 0;
                }
            }
            if (blocksEnded > 0)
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
