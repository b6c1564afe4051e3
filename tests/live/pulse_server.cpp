/*
 * Runs helper programs as child processes and, on top of that, a private PulseAudio server for the
 * live tests. Programs are started with posix_spawnp and followed with wait4; polling, signalling
 * and stopping go through reap(), which collects the child once and keeps its exit code. The
 * server's constructor writes a start-up script into a scratch folder, starts the server, asks it
 * with pactl until it answers, then records from the monitor until bytes arrive. Server and
 * clients share the environment from clientEnv(), so they meet at the socket in that folder.
 */
#include "live/pulse_server.h"
#include "support/scratch_dir.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace e2e {

namespace {

using namespace std::chrono_literals;

// This process's environment with the changes applied, as NAME=value strings.
std::vector<std::string> changedEnvironment(const std::vector<std::string>& changes)
{
    // Keyed by name, so a change replaces the inherited value instead of adding a second entry for
    // the same variable.
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        // Only the first '=' separates: "LSAN_OPTIONS=suppressions=x" gives the name LSAN_OPTIONS
        // and the value "suppressions=x".
        const size_t equals = text.find('=');
        if (equals != std::string::npos)
            variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const std::string& change : changes) {
        const size_t equals = change.find('=');
        // A bare name removes the variable, while "NAME=" keeps it with an empty value.
        if (equals == std::string::npos)
            variables.erase(change);
        else
            variables[change.substr(0, equals)] = change.substr(equals + 1);
    }
    std::vector<std::string> result;
    for (const auto& [name, value] : variables)
        result.push_back(name + "=" + value);
    return result;
}

// The result points into the strings' own buffers, so they must outlive it and stay unchanged
// while it is used. The closing null marks the end of the list for posix_spawnp.
std::vector<char*> pointers(std::vector<std::string>& strings)
{
    std::vector<char*> result;
    for (std::string& s : strings)
        result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

// Runs a program to its end (at most timeout) and gives its exit code, -1 when it did not end.
int runToEnd(const std::vector<std::string>& argv, const std::vector<std::string>& env,
             std::chrono::milliseconds timeout, const std::string& outPath = "")
{
    ChildProcess child(argv, env, outPath);
    const std::optional<int> code = child.wait(timeout);
    // The child is stopped before returning, so a timed-out helper does not live on. A helper
    // ended by a signal gives -1 too, through wait().
    if (!code) {
        child.stop();
        return -1;
    }
    return *code;
}

} // namespace

std::string findProgram(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t from = 0;
    // "/usr/bin:/bin" has 13 characters: the first pass takes 0 to 8, the second 9 to 13, and from
    // = 14 ends the loop. Empty entries are skipped by the to > from test.
    while (from <= folders.size()) {
        size_t to = folders.find(':', from);
        if (to == std::string::npos)
            to = folders.size();
        const std::string candidate = folders.substr(from, to - from) + "/" + name;
        if (to > from && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        from = to + 1;
    }
    return "";
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::vector<std::string>& env, const std::string& outPath,
                           const std::string& errPath)
{
    // Copies, because posix_spawnp takes pointers to non-const characters; both live until the
    // call has returned.
    std::vector<std::string> args = argv;
    std::vector<std::string> environment = changedEnvironment(env);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // O_TRUNC matters when runs share a path, as the signal cases do with out.txt: text left by
    // the run before would look like output of this one.
    posix_spawn_file_actions_addopen(&actions, 1, outPath.empty() ? "/dev/null" : outPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.empty() ? "/dev/null" : errPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    start_ = std::chrono::steady_clock::now();
    // posix_spawnp returns the error number, which is why errno is not read below. The file
    // actions are destroyed before the throw, so they are released on failure as well.
    const int error = posix_spawnp(&pid_, args[0].c_str(), &actions, nullptr, pointers(args).data(),
                                   pointers(environment).data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(error));
}

ChildProcess::~ChildProcess()
{
    // running() collects a child that has already ended, so the kill goes only to one not yet
    // reaped. The blocking reap afterwards leaves no zombie.
    if (running()) {
        ::kill(pid_, SIGKILL);
        reap(0);
    }
}

// Collects the child if it has ended and says whether it has. With WNOHANG it returns at once,
// with 0 it blocks. The first success stores usage, end time and exit code together; later calls
// return early, since the system may reuse a reaped PID.
bool ChildProcess::reap(int options)
{
    if (exitCode_)
        return true;
    int status = 0;
    pid_t got = 0;
    do {
        got = ::wait4(pid_, &status, options, &usage_);
    } while (got < 0 && errno == EINTR);
    if (got != pid_)
        return false;
    end_ = std::chrono::steady_clock::now();
    // A program that handles SIGINT and exits with 130 gives 130; one that the signal itself kills
    // gives -1.
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return true;
}

bool ChildProcess::running()
{
    return !reap(WNOHANG);
}

void ChildProcess::sendSignal(int signalNumber)
{
    // After reaping, the PID may belong to another process, so nothing is sent then.
    if (running())
        ::kill(pid_, signalNumber);
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout)
{
    const auto until = std::chrono::steady_clock::now() + timeout;
    // The child is checked before the clock, so even a zero timeout notices one that has ended.
    // The pause between checks means the recorded end can lag the real one by some milliseconds.
    while (!reap(WNOHANG)) {
        if (std::chrono::steady_clock::now() >= until)
            return std::nullopt;
        std::this_thread::sleep_for(5ms);
    }
    return exitCode_;
}

void ChildProcess::stop()
{
    sendSignal(SIGTERM);
    // This tests whether there is a code, not its value: exit code 0 counts as ended. SIGKILL
    // cannot be caught, so the blocking reap can follow it.
    if (!wait(1000ms)) {
        ::kill(pid_, SIGKILL);
        reap(0);
    }
}

PulseServer::PulseServer()
{
    // Checked before the folder is made, so a missing program leaves nothing to clean up.
    for (const char* program : {"pulseaudio", "pactl", "paplay", "parec"})
        if (findProgram(program).empty())
            throw std::runtime_error(std::string(program) +
                                     " is not installed: the live audio tests need the packages "
                                     "pulseaudio and pulseaudio-utils (scripts/install-deps.sh)");
    folder_ = testsupport::makeScratchFolder("pulse");
    std::filesystem::create_directories(folder_ / "run");
    std::filesystem::create_directories(folder_ / "home");
    ::chmod((folder_ / "run").c_str(), 0700);
    {
        // The enclosing block closes the file, so the whole script is written before the server
        // reads it. The sinks come before the loopback that names them.
        std::ofstream script(folder_ / "server.pa");
        script << "load-module module-null-sink sink_name=ci_sink rate=48000 channels=1\n"
                  "load-module module-null-sink sink_name=ci_discard rate=48000 channels=1\n"
                  "load-module module-loopback source=ci_sink.monitor sink=ci_discard "
                  "latency_msec=10 source_dont_move=1 sink_dont_move=1\n"
                  "load-module module-native-protocol-unix auth-anonymous=1 socket="
               << (folder_ / "run" / "native").string()
               << "\n"
                  "set-default-sink ci_sink\n"
                  "set-default-source ci_sink.monitor\n";
    }
    const std::string log = (folder_ / "pulse.log").string();
    // Without daemonizing, the server stays a direct child, so its PID is the one that is
    // signalled and reaped. "-n" with "-F" loads only the script above, and the idle time of -1
    // keeps the server up between clients.
    server_.emplace(std::vector<std::string>{"pulseaudio", "--daemonize=no", "-n", "-F",
                                             (folder_ / "server.pa").string(),
                                             "--exit-idle-time=-1", "--use-pid-file=no",
                                             "--log-target=file:" + log},
                    clientEnv(), "", (folder_ / "pulse.out").string());

    // The destructor does not run when the constructor throws, so the server is stopped and the
    // folder removed here. The server's output is read first, as it lies in that folder.
    const auto fail = [&](const std::string& what) {
        std::ifstream out(folder_ / "pulse.out");
        const std::string text{std::istreambuf_iterator<char>(out),
                               std::istreambuf_iterator<char>()};
        server_->stop();
        server_.reset();
        std::filesystem::remove_all(folder_);
        throw std::runtime_error("the private PulseAudio server " + what + ": " + text);
    };
    // The server answers within a tenth of a second or so.
    bool answers = false;
    // Looking at the process first makes a server that died fail at once. When pactl fails
    // quickly, the 100 pauses of 50 ms give about five seconds.
    for (int attempt = 0; attempt < 100 && !answers; ++attempt) {
        if (!server_->running())
            fail("ended at start-up");
        answers = runToEnd({"pactl", "info"}, clientEnv(), 2000ms) == 0;
        if (!answers)
            std::this_thread::sleep_for(50ms);
    }
    if (!answers)
        fail("does not answer");
    // An answer to pactl does not show that audio flows. The empty name leaves parec on the
    // default source, which the script set to ci_sink.monitor.
    if (!monitorDelivers(""))
        fail("gives no samples on its monitor");
}

bool PulseServer::monitorDelivers(const std::string& source)
{
    // The null sink renders ahead once when it is made; the monitor delivers after that.
    const std::filesystem::path probe = folder_ / "probe.raw";
    // Bytes from an earlier probe must not count as samples of this source.
    std::filesystem::remove(probe);
    std::vector<std::string> argv = {"parec", "--latency-msec=10", "--raw"};
    if (!source.empty())
        argv.push_back("--device=" + source);
    ChildProcess reader(argv, clientEnv(), probe.string());
    const auto until = std::chrono::steady_clock::now() + 6s;
    std::error_code error;
    // On failure file_size returns the largest value, which is not below 4, so the error is tested
    // as well and a file not there yet keeps the loop going.
    while (std::filesystem::file_size(probe, error) < 4 || error) {
        // Returning here leaves the recorder to its destructor, which kills it if it still runs.
        if (std::chrono::steady_clock::now() > until || !reader.running())
            return false;
        std::this_thread::sleep_for(10ms);
    }
    reader.stop();
    return true;
}

void PulseServer::addStereoSink(const std::string& name)
{
    const std::string monitor = name + ".monitor";
    // The loopback is loaded only if the sink was made, since it reads that sink's monitor. It
    // plays into ci_discard from the start-up script.
    if (runToEnd({"pactl", "load-module", "module-null-sink", "sink_name=" + name, "rate=48000",
                  "channels=2"},
                 clientEnv(), 5000ms) != 0 ||
        runToEnd({"pactl", "load-module", "module-loopback", "source=" + monitor, "sink=ci_discard",
                  "latency_msec=10", "source_dont_move=1", "sink_dont_move=1"},
                 clientEnv(), 5000ms) != 0)
        throw std::runtime_error("the private PulseAudio server refused the stereo sink " + name);
    // The monitor is named because the default source is still that of ci_sink.
    if (!monitorDelivers(monitor))
        throw std::runtime_error("the stereo sink " + name + " gives nothing");
}

PulseServer::~PulseServer()
{
    if (server_) {
        // The server goes before its folder, which holds its socket and log.
        server_->stop();
        server_.reset();
    }
    std::filesystem::remove_all(folder_);
}

int PulseServer::countStreams(const std::string& kind) const
{
    const std::filesystem::path list = folder_ / ("list-" + kind + ".txt");
    // The short listing has one line per stream, so no streams gives 0, distinct from the -1 of a
    // failed pactl.
    if (runToEnd({"pactl", "list", "short", kind}, clientEnv(), 2000ms, list.string()) != 0)
        return -1;
    std::ifstream in(list);
    int lines = 0;
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            ++lines;
    return lines;
}

std::vector<std::string> PulseServer::clientEnv() const
{
    // The entries have the NAME=value form that ChildProcess lays over the inherited environment,
    // so other variables such as PATH remain.
    return {"PULSE_SERVER=unix:" + (folder_ / "run" / "native").string(),
            "HOME=" + (folder_ / "home").string(), "XDG_RUNTIME_DIR=" + (folder_ / "run").string()};
}

} // namespace e2e
