#pragma once
// A channel of the skimmer: a carrier the search found, its signal path from the band to the
// card's samples, the process of its emulated PC with the pipes' traffic both ways, and what
// its program has reported (its text, screen and end). The skimmer (skimmer.cpp) runs it.

#include <signal.h>
#include <sndfile.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "host/skim/channel_process.h"
#include "radio/channelizer.h"
#include "skim/channel_text.h"
#include "station/receiver_feed.h"

namespace host {

// A channel's figures as its path had them when it had taken the input up to a sample.
struct ChannelFigures {
    uint64_t at = 0;
    double hz = 0.0; // of the input
    double snrDb = 0.0;
    double wpm = 0.0;
};

struct SkimChannel {
    SkimChannel(uint32_t channelId, double inputRateHz, double toneHz)
        : id(channelId), path(inputRateHz, toneHz)
    {
    }
    uint32_t id;
    radio::ChannelPath path;
    uint64_t startsAt = 0; // input sample at which the path begins
    uint64_t pathAt = 0;   // input sample the path has taken up to
    radio::ChannelInfo info{};
    ChannelProcess process;
    double hz = 0.0; // of the input
    double snrDb = 0.0;
    double cardRateHz = 0.0;
    bool rowsKnown = false;
    station::SignalRows rows;
    bool pathEnded = false; // the channelizer let it go
    bool dataClosed = false;
    bool finished = false;              // its PC has exited
    bool reaped = false;                // and its pipes are closed
    std::deque<ChannelFigures> figures; // the last minute's, a record per block of input
    uint64_t produced = 0;              // card samples made
    ChannelFigures heard;               // at the latest character
    std::vector<uint8_t> outbound;
    size_t outboundAt = 0;
    std::vector<uint8_t> inbound;
    skim::ChannelText text;
    std::vector<uint8_t> screen;
    SNDFILE* dump = nullptr;
    std::vector<uint8_t> card;           // this chunk's samples
    std::atomic<bool> dumpFailed{false}; // a write of the dump failed (on a worker thread)
    bool exited = false;                 // its 'X' came: it ended as a run ends
    int32_t exitCode = 0;
    bool statusKnown = false; // its 'Z' came
    int32_t waitStatus = 0;
    bool hung = false;                           // it stopped answering and was killed
    std::chrono::steady_clock::time_point since; // of the last progress, while waited for

    size_t pending() const { return outbound.size() - outboundAt; }

    // A channel dropped before its process has ended (an error ends the run) ends it: its
    // process is killed and its pipes closed, so that the factory, which waits for it, can end.
    ~SkimChannel()
    {
        if (!reaped && process.pid > 0)
            ::kill(process.pid, SIGKILL);
        if (!dataClosed && process.dataFd >= 0)
            ::close(process.dataFd);
        if (!reaped && process.reportFd >= 0)
            ::close(process.reportFd);
        if (dump != nullptr)
            sf_close(dump);
    }
    SkimChannel(const SkimChannel&) = delete;
    SkimChannel& operator=(const SkimChannel&) = delete;
};

} // namespace host
