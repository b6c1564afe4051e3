/*
 * Splits argument strings, spreads indexed tasks over threads, and runs one child process per Run
 * while collecting its two output streams and exit code. runAll() hands the run indices to
 * parallelFor(), whose threads claim them from a shared counter and call runOne(), so no two
 * threads write the same Run. A thread stays in runOne() until its child has ended, which makes
 * the thread count the limit on children as well.
 */
#include "corpus/runner.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace corpus {

std::vector<std::string> splitArguments(const std::string& arguments)
{
    std::vector<std::string> result;
    std::string word;
    // Kept apart from word.empty() so that a pair of quotes with nothing between them still gives
    // an empty argument.
    bool inWord = false;
    char quote = 0;
    for (const char c : arguments) {
        if (quote != 0) {
            if (c == quote)
                quote = 0;
            else
                word += c;
        } else if (c == '\'' || c == '"') {
            // A quote does not end the word around it: a'b c'd becomes the one argument "ab cd".
            quote = c;
            inWord = true;
        } else if (c == ' ' || c == '\t' || c == '\n') {
            if (inWord)
                result.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord)
        result.push_back(word);
    return result;
}

unsigned defaultJobs()
{
    // hardware_concurrency() may return 0 when the number is unknown.
    return std::max(1u, std::thread::hardware_concurrency());
}

void parallelFor(size_t count, unsigned jobs, const std::function<void(size_t)>& task)
{
    std::atomic<size_t> next{0};
    std::exception_ptr failure;
    std::mutex failureLock;
    const auto work = [&] {
        // The atomic increment gives each index to one thread only.
        for (size_t i = next++; i < count; i = next++) {
            try {
                task(i);
            } catch (...) {
                const std::lock_guard<std::mutex> lock(failureLock);
                if (!failure)
                    failure = std::current_exception();
                // Leaves no index to claim, so the other threads stop after the task they are in.
                next = count;
            }
        }
    };
    std::vector<std::thread> threads;
    // Zero jobs count as one, and there are never more threads than tasks.
    const size_t n = std::min<size_t>(std::max(1u, jobs), count);
    for (size_t t = 0; t < n; ++t)
        threads.emplace_back(work);
    for (std::thread& t : threads)
        t.join();
    if (failure)
        std::rethrow_exception(failure);
}

namespace {

// The parent's environment without BLASTER, so that the launcher describes its own card.
std::vector<char*> childEnvironment()
{
    std::vector<char*> env;
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "BLASTER=", 8) != 0)
            env.push_back(*e);
    env.push_back(nullptr);
    return env;
}

void runOne(const std::string& binary, Run& run)
{
    std::vector<std::string> words = {binary, "--headless", "--input", run.file};
    words.insert(words.end(), run.arguments.begin(), run.arguments.end());
    // argv points into the strings of words, so words must stay unchanged until the spawn.
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    std::vector<char*> env = childEnvironment();

    // Close-on-exec from the start: children of other threads must not hold these open.
    int out[2];
    int err[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("cannot make a pipe");
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        throw std::runtime_error("cannot make a pipe");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The duplicates at 1 and 2 lose close-on-exec, so they survive into the child while the pipe
    // ends themselves do not.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    pid_t pid = 0;
    const int spawned =
        ::posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), env.data());
    // The parent's write ends must be closed as well, or its reads would never see end of file.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    if (spawned != 0) {
        ::close(out[0]);
        ::close(err[0]);
        throw std::runtime_error("cannot start " + binary + ": " + std::strerror(spawned));
    }
    run.decoded.clear();
    run.errors.clear();
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&run.decoded, &run.errors};
    int open = 2;
    char buffer[4096];
    // Both pipes are drained together: a child that fills one would block forever if the parent
    // were waiting on the other.
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0)
            continue; // interrupted
        for (int k = 0; k < 2; ++k) {
            // poll() ignores a negative descriptor, which is how a finished pipe drops out.
            if (fds[k].fd < 0 || fds[k].revents == 0)
                continue;
            const ssize_t got = ::read(fds[k].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[k]->append(buffer, static_cast<size_t>(got));
            } else {
                ::close(fds[k].fd);
                fds[k].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    // Reaps the child, so that no zombie is left behind.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

void runAll(const std::string& binary, std::vector<Run>& runs, unsigned jobs)
{
    parallelFor(runs.size(), jobs, [&](size_t i) { runOne(binary, runs[i]); });
}

} // namespace corpus
