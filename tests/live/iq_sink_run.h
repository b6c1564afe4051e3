#pragma once
// A private sound server with a stereo sink for I/Q, and a program that reads that sink
// (through its monitor) while a band is played into it, then is ended by SIGINT as an
// operator ends a live run.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/run_program.h"
#include "live/pulse_server.h"

namespace e2e {

// A private sound server with a stereo sink of that name for I/Q, in server. Fatal failures
// when there is none; call it within ASSERT_NO_FATAL_FAILURE.
inline void startIqSinkServer(std::optional<PulseServer>& server, const std::string& sink)
{
    try {
        server.emplace();
    } catch (const std::exception& e) {
        FAIL() << "no sound server for the live tests: " << e.what();
    }
    ASSERT_NO_THROW(server->addStereoSink(sink));
}

// Starts argv with the server's client environment, env added, reading sink's monitor; waits
// (up to streamWait) for its recording stream to join the two that keep the server's sinks
// live, plays band into sink, lets settle pass, and ends the program with SIGINT: it must end
// within 10 s as shells expect of a run a signal ended (128 + 2). Its standard output and error
// go to out and err. Fatal failures on the way; call it within ASSERT_NO_FATAL_FAILURE.
inline void runWhileBandPlays(const PulseServer& server, const std::string& sink,
                              const std::vector<std::string>& argv,
                              const std::vector<std::string>& env,
                              const std::filesystem::path& band, std::chrono::milliseconds settle,
                              std::chrono::seconds streamWait, const std::string& out,
                              const std::string& err)
{
    using namespace std::chrono_literals;
    ChildProcess program(
        argv,
        joined(server.clientEnv(), joined({"PULSE_SOURCE=" + sink + ".monitor", "BLASTER"}, env)),
        out, err);
    const auto until = std::chrono::steady_clock::now() + streamWait;
    while (server.countStreams("source-outputs") < 3) {
        ASSERT_TRUE(program.running()) << readFile(err);
        ASSERT_LT(std::chrono::steady_clock::now(), until) << "no recording stream";
        std::this_thread::sleep_for(50ms);
    }
    ChildProcess player({"paplay", "--device=" + sink, band.string()}, server.clientEnv());
    const std::optional<int> played = player.wait(30000ms);
    ASSERT_TRUE(played.has_value()) << "paplay did not end";
    ASSERT_EQ(*played, 0) << "paplay failed";
    std::this_thread::sleep_for(settle);
    ASSERT_TRUE(program.running()) << readFile(err);
    program.sendSignal(SIGINT);
    const std::optional<int> code = program.wait(10000ms);
    ASSERT_TRUE(code.has_value()) << argv.front() << " did not end after SIGINT";
    EXPECT_EQ(*code, 130) << readFile(err);
}

} // namespace e2e
