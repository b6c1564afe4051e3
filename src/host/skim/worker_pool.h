#pragma once
// The skimmer's threads for the channels' paths: they run one piece of work together, each
// until it is done, then wait for the next. Nothing forks while they exist (the channels'
// processes come from a process forked before them). Threads that cannot be made (ulimit -u,
// ulimit -v) leave fewer helpers, down to none; an exception in a piece of work reaches the
// caller of run(), on its own thread.

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace host {

class WorkerPool {
public:
    WorkerPool()
    {
        const unsigned n = std::max(1u, std::thread::hardware_concurrency()) - 1;
        try {
            for (unsigned i = 0; i < n; ++i)
                threads_.emplace_back([this] { serve(); });
        } catch (const std::system_error&) {
        }
    }
    ~WorkerPool()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (std::thread& t : threads_)
            t.join();
    }
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Runs work on this thread and up to helpers - 1 others; returns when all have finished.
    void run(const std::function<void()>& work, size_t helpers)
    {
        const size_t others = std::min(threads_.size(), helpers > 0 ? helpers - 1 : 0);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            work_ = &work;
            wanted_ = others;
            busy_ = others;
            ++generation_;
        }
        if (others > 0)
            wake_.notify_all();
        std::exception_ptr failure;
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [&] { return busy_ == 0; });
        work_ = nullptr;
        if (!failure)
            failure = std::exchange(failure_, nullptr);
        failure_ = nullptr;
        if (failure)
            std::rethrow_exception(failure);
    }

private:
    void serve()
    {
        uint64_t seen = 0;
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return stopping_ || (generation_ != seen && wanted_ > 0); });
            if (stopping_)
                return;
            seen = generation_;
            --wanted_;
            const std::function<void()>* work = work_;
            lock.unlock();
            std::exception_ptr failure;
            try {
                (*work)();
            } catch (...) {
                failure = std::current_exception();
            }
            lock.lock();
            if (failure && !failure_)
                failure_ = failure;
            if (--busy_ == 0)
                done_.notify_one();
        }
    }

    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    const std::function<void()>* work_ = nullptr;
    size_t wanted_ = 0;
    size_t busy_ = 0;
    uint64_t generation_ = 0;
    bool stopping_ = false;
    std::exception_ptr failure_;
};

} // namespace host
