#pragma once
// Background programs known by their PID, and a private PulseAudio server for the live audio
// tests: one null sink "ci_sink" (the default sink, its monitor the default source), a second
// null sink that a loopback inside the server keeps reading from the first one's monitor so that
// no new stream starts seconds late, and a socket of its own in a scratch folder.

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

// a followed by b: an environment and the entries added to it, say.
inline std::vector<std::string> joined(std::vector<std::string> a,
                                       const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The full path of a program found in PATH, or "" when there is none.
std::string findProgram(const std::string& name);

// A program started in the background. Its standard input is /dev/null; its standard output and
// error go to files ("" for /dev/null).
class ChildProcess {
public:
    // argv[0] is looked up in PATH. Each entry of env is "NAME=value", which sets or replaces
    // that variable of this process's environment, or "NAME", which removes it. Throws
    // std::runtime_error when the program cannot be started.
    ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                 const std::string& outPath = "", const std::string& errPath = "");
    // A program still running is killed (SIGKILL) and reaped.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool running();
    void sendSignal(int signalNumber);

    // Waits up to timeout for the program to end. Returns its exit code, or -1 when a signal
    // ended it; nothing when it is still running after the timeout.
    std::optional<int> wait(std::chrono::milliseconds timeout);
    // Ends the program with SIGTERM (SIGKILL after a second) and reaps it.
    void stop();

    // The resources the program used, once it has ended.
    const struct rusage& usage() const { return usage_; }
    // Wall time from the start to the moment the end was seen.
    std::chrono::duration<double> elapsed() const { return end_ - start_; }

private:
    bool reap(int options);

    pid_t pid_ = -1;
    std::optional<int> exitCode_;
    struct rusage usage_ {};
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point end_;
};

class PulseServer {
public:
    // Starts the server and waits until it answers and its sink's monitor really delivers
    // samples (about two seconds). Throws std::runtime_error with a message that says what to do
    // when pulseaudio or its utilities are not installed or the server does not come up.
    PulseServer();
    // Stops the server by its PID and removes its folder.
    ~PulseServer();
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    // The environment of a client of this server: PULSE_SERVER, HOME and XDG_RUNTIME_DIR, all
    // in the scratch folder.
    std::vector<std::string> clientEnv() const;
    const std::filesystem::path& folder() const { return folder_; }
    // The number of streams of a kind ("source-outputs": recording, "sink-inputs": playing)
    // that the server has now, from pactl; -1 when pactl fails.
    int countStreams(const std::string& kind) const;
    pid_t pid() const { return server_ ? server_->pid() : -1; }
    // A stereo null sink (for I/Q: I left, Q right) kept live as the server's own sink is, once
    // its monitor delivers samples. Throws std::runtime_error with what failed.
    void addStereoSink(const std::string& name);

    static constexpr const char* kSink = "ci_sink";
    static constexpr const char* kMonitor = "ci_sink.monitor";
    static constexpr unsigned kRateHz = 48000;

private:
    // Waits until the monitor source (or the default one) gives samples: a new null sink
    // renders ahead once. False after some seconds without.
    bool monitorDelivers(const std::string& source);

    std::filesystem::path folder_;
    std::optional<ChildProcess> server_;
};

} // namespace e2e
