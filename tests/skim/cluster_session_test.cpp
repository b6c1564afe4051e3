/*
 * Drives the node's side of a cluster login with plain strings, no socket needed. Each receive()
 * takes a piece of the client's bytes and the history to answer from, and returns the reply;
 * ended() then tells whether the conversation is over. The first line is taken as the call, later
 * ones as commands. The history's order and limit are checked as well.
 */
#include "skim/cluster_session.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using skim::ClusterSession;
using skim::SpotHistory;

// Spots go in oldest first, so historyOf(3) has "spot 3" as its newest.
SpotHistory historyOf(int count)
{
    SpotHistory history;
    for (int i = 1; i <= count; ++i)
        history.add("spot " + std::to_string(i));
    return history;
}

// What the client typed, in pieces as they arrived, and what the node answered to the last.
struct Conversation {
    const char* what;
    std::vector<std::string> sent;
    std::string lastAnswer;
    bool ended;
};

TEST(ClusterSession, AnswersAsAClusterNode)
{
    const SpotHistory history = historyOf(3);
    const std::string prompt = "N0CALL de TEST-# >\r\n";
    // In the login sent in pieces, the CR alone ends the line: the greeting answers the third
    // piece, and the last gets only the spot and the prompt. That last piece is given a length
    // because it begins with NUL, where a plain literal would end.
    const Conversation cases[] = {
        {"a login", {"n0call\r\n"}, "Hello N0CALL, this is TEST-# (morsecard)\r\n" + prompt, false},
        {"a login in pieces, telnet's CR NUL one end of line",
         {"n0", "ca", "ll\r", std::string("\0sh/dx 1\r\n", 11)},
         "spot 3\r\n" + prompt,
         false},
        {"telnet negotiation is not part of the call",
         {"\xff\xfb\x01\xff\xfa\x18\x01\xff\xf0n0call\n"},
         "Hello N0CALL, this is TEST-# (morsecard)\r\n" + prompt,
         false},
        {"sh/dx: the newest first",
         {"n0call\r\n", "sh/dx\r\n"},
         "spot 3\r\nspot 2\r\nspot 1\r\n" + prompt,
         false},
        {"show/dx 2, any case",
         {"n0call\r\n", "SHOW/DX 2\r\n"},
         "spot 3\r\nspot 2\r\n" + prompt,
         false},
        {"sh/dx of more than there are",
         {"n0call\n", "sh/dx 500\n"},
         "spot 3\r\nspot 2\r\nspot 1\r\n" + prompt,
         false},
        {"sh/dx with a bad count",
         {"n0call\n", "sh/dx x\n"},
         "sh/dx takes a count of spots from 1 to 100\r\n" + prompt,
         false},
        {"an empty line", {"n0call\r\n", "\r\n"}, prompt, false},
        {"an unknown command",
         {"n0call\r\n", "set/name Al\r\n"},
         "Unknown command 'set/name Al': try sh/dx [N] or bye\r\n" + prompt,
         false},
        {"a line that is too long",
         {"n0call\r\n", std::string(500, 'x') + "\r\n"},
         "The line is too long (80 characters at most)\r\n" + prompt,
         false},
        {"bye", {"n0call\r\n", "bye\r\n"}, "73 N0CALL de TEST-#\r\n", true},
        {"quit, and what follows is not read",
         {"n0call\r\n", "quit\r\nsh/dx\r\n"},
         "73 N0CALL de TEST-#\r\n",
         true},
        {"a call too long", {std::string(40, 'A')}, "", true},
    };
    for (const Conversation& c : cases) {
        ClusterSession session("TEST");
        std::string answer;
        // One session takes the pieces in order, so commands follow their login; each answer
        // replaces the one before.
        for (const std::string& piece : c.sent)
            answer = session.receive(piece, history);
        EXPECT_EQ(answer, c.lastAnswer) << c.what;
        // An overlong call ends the session even without a line end, while an overlong command
        // gets an error and the session goes on.
        EXPECT_EQ(session.ended(), c.ended) << c.what;
    }
}

// The prompt matches clients waiting for either convention's words.
TEST(ClusterSession, GreetingMatchesBothConventions)
{
    const std::string greeting(ClusterSession::greeting());
    EXPECT_NE(greeting.find("login:"), std::string::npos);
    EXPECT_NE(greeting.find("Please enter your call"), std::string::npos);
    ClusterSession session("TEST");
    EXPECT_EQ(session.receive("sh/dx\r\n", SpotHistory{}),
              "Hello SH/DX, this is TEST-# (morsecard)\r\nSH/DX de TEST-# >\r\n")
        << "before the login, the first line is the call";
}

TEST(SpotHistory, KeepsTheLastHundred)
{
    const SpotHistory history = historyOf(250);
    const std::vector<std::string> all = history.newest(1000);
    ASSERT_EQ(all.size(), SpotHistory::kKept);
    EXPECT_EQ(all.front(), "spot 250");
    EXPECT_EQ(all.back(), "spot 151");
    ClusterSession session("TEST");
    session.receive("n0call\r\n", history);
    // The session answers from the history passed to this call, here an empty one, and not from
    // the one given at login.
    EXPECT_EQ(session.receive("sh/dx\r\n", SpotHistory{}),
              "No spots yet\r\nN0CALL de TEST-# >\r\n");
}

} // namespace
