/*
 * Checks the byte format that passes between the skimmer and its child processes. Frame headers
 * are four bytes, a sample count and a value. Reports are a type byte, a two-byte length and a
 * payload, built by the report functions and taken back off the front of a growing buffer by
 * takeReport. The readers u32At and u64At then pick numbers out of the payload.
 */
#include "skim/wire.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using namespace skim::wire;

TEST(Wire, FrameHeadersRoundTripLittleEndian)
{
    // 65535 is the largest count that two bytes hold, and the zero counts show that a header may
    // carry a value without samples.
    for (const FrameHeader h : {FrameHeader{0, 0}, FrameHeader{4096, 253}, FrameHeader{0, kViewOn},
                                FrameHeader{0, kViewOff}, FrameHeader{65535, 0x1C0D}}) {
        uint8_t bytes[kFrameHeaderBytes];
        putFrameHeader(bytes, h);
        const FrameHeader back = frameHeaderAt(bytes);
        EXPECT_EQ(back.samples, h.samples);
        EXPECT_EQ(back.value, h.value);
    }
    // A round trip alone would also pass with both ends using the wrong byte order, so the bytes
    // themselves are compared: 0x1234 goes out as 34 12.
    uint8_t bytes[kFrameHeaderBytes];
    putFrameHeader(bytes, {0x1234, 0xABCD});
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 4),
              (std::vector<uint8_t>{0x34, 0x12, 0xCD, 0xAB}));
}

// Every report, in one stream as the child writes them, comes back whole and in order, however
// the pipe cuts the stream.
TEST(Wire, ReportsRoundTripThroughAStreamReadInPieces)
{
    std::vector<uint8_t> screen(4000);
    // Steps of 7 modulo 256 repeat only after 256 bytes, so a payload shifted by a few bytes or
    // with some lost would not compare equal.
    for (size_t i = 0; i < screen.size(); ++i)
        screen[i] = static_cast<uint8_t>(i * 7);
    const std::vector<std::vector<uint8_t>> messages = {
        rateReport(90),
        rowsReport(7, 3),
        glyphReport(0x0102030405060708ull, 0xDB),
        keyReport(41, 0x1C0D),
        progressReport(1234567),
        reportBytes(kView, screen.data(), screen.size()),
        reportBytes(kScreen, screen.data(), screen.size()),
        exitReport(-2),
        statusReport(0x0900),
        reportBytes('?', nullptr, 0),
    };
    std::vector<uint8_t> stream;
    for (const auto& m : messages)
        stream.insert(stream.end(), m.begin(), m.end());
    // Pieces of 1 and 5 cut inside headers as well as payloads. The first 4096 bytes hold the five
    // short reports, 52 bytes, and the 4003 of the view, then end 41 bytes into the screen report,
    // which has to wait for the next piece.
    for (const size_t piece : {size_t{1}, size_t{5}, size_t{4096}, stream.size()}) {
        std::vector<uint8_t> inbound;
        std::vector<Report> got;
        for (size_t at = 0; at < stream.size(); at += piece) {
            const size_t n = std::min(piece, stream.size() - at);
            inbound.insert(inbound.end(), stream.begin() + static_cast<std::ptrdiff_t>(at),
                           stream.begin() + static_cast<std::ptrdiff_t>(at + n));
            // One piece can complete several reports, so they are taken until none is whole; an
            // unfinished tail stays in inbound. The same Report is filled again each time, so its
            // payload must be replaced, not added to: the last report's has to come out empty.
            Report r;
            while (takeReport(inbound, r))
                got.push_back(r);
        }
        EXPECT_TRUE(inbound.empty());
        ASSERT_EQ(got.size(), messages.size()) << "in pieces of " << piece;
        EXPECT_EQ(got[0].type, kRate);
        EXPECT_EQ(u32At(got[0], 0), 90u);
        EXPECT_EQ(got[1].type, kRows);
        EXPECT_EQ(u32At(got[1], 0), 7u);
        // The index counts 32-bit words, not bytes: word 1 starts at payload byte 4.
        EXPECT_EQ(u32At(got[1], 1), 3u);
        EXPECT_EQ(got[2].type, kGlyph);
        EXPECT_EQ(u64At(got[2]), 0x0102030405060708ull);
        EXPECT_EQ(got[2].payload[8], 0xDB);
        EXPECT_EQ(got[3].type, kKey);
        EXPECT_EQ(u32At(got[3], 0), 41u);
        EXPECT_EQ(u32At(got[3], 1), 0x1C0Du);
        EXPECT_EQ(got[4].type, kProgress);
        EXPECT_EQ(u64At(got[4]), 1234567u);
        EXPECT_EQ(got[5].type, kView);
        EXPECT_EQ(got[5].payload, screen);
        EXPECT_EQ(got[6].type, kScreen);
        EXPECT_EQ(got[6].payload, screen);
        EXPECT_EQ(got[7].type, kExit);
        // The exit code travels as unsigned, -2 as 0xFFFFFFFE, and the cast brings the sign back.
        EXPECT_EQ(static_cast<int32_t>(u32At(got[7], 0)), -2);
        EXPECT_EQ(got[8].type, kStatus);
        EXPECT_EQ(u32At(got[8], 0), 0x0900u);
        EXPECT_EQ(got[9].type, '?');
        EXPECT_TRUE(got[9].payload.empty());
    }
}

// The message's header as the other end reads it: the type, then the length, low byte first.
TEST(Wire, ReportHeaderBytes)
{
    const std::vector<uint8_t> m = statusReport(0x01020304);
    ASSERT_EQ(m.size(), 7u);
    EXPECT_EQ(m[0], 'Z');
    EXPECT_EQ(m[1], 4);
    EXPECT_EQ(m[2], 0);
    const std::vector<uint8_t> screen(4000);
    // 4000 needs both length bytes, 160 and then 15.
    const std::vector<uint8_t> v = reportBytes(kView, screen.data(), screen.size());
    EXPECT_EQ(v[1], 4000 % 256);
    EXPECT_EQ(v[2], 4000 / 256);
}

// Each typed report holds at least what its reader takes: the fixed ones exactly that, the exit
// and status reports their number (read only when it is there), the screens any size.
TEST(Wire, LeastPayloads)
{
    const struct {
        std::vector<uint8_t> message;
        // A least of 0 means that the size alone does not promise a number, so a reader must check
        // it before calling u32At.
        size_t least;
    } cases[] = {
        {rateReport(1), 4},   {rowsReport(1, 2), 8},  {glyphReport(1, 'E'), 9},
        {keyReport(1, 2), 8}, {progressReport(1), 8}, {exitReport(0), 0},
        {statusReport(0), 0},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> bytes = c.message;
        Report r;
        ASSERT_TRUE(takeReport(bytes, r));
        EXPECT_EQ(leastPayload(r.type), c.least) << r.type;
        EXPECT_GE(r.payload.size(), leastPayload(r.type)) << r.type;
    }
    EXPECT_EQ(leastPayload(kView), 0u);
    EXPECT_EQ(leastPayload(kScreen), 0u);
}

} // namespace
