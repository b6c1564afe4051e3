#pragma once
// The telnet spot server, as DX cluster nodes serve spots: a client logs in with its call, is
// greeted, then sent every spot line as it is made, each ended by CR LF, and may ask for the
// recent ones (sh/dx); ClusterSession holds the conversation, this class the sockets.
//
// The server runs in a thread of its own over non-blocking sockets and poll(), so that no
// client can stall the skimmer: what a client sends is read a bounded amount at a time (a
// login line longer than ClusterSession::kLongestLogin ends the connection), and what it has not
// taken is held up to kClientBufferBytes, past which the client is dropped. A client must log in
// within the login deadline (kLoginSeconds); at most kMostLoggingIn may be logging in at once,
// apart from the kMostClients logged in: one more closes the one that has waited longest, so that
// idle or hostile connections cannot lock others out. It listens on the loopback address unless
// given another.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "skim/cluster_session.h"

namespace host {

class SpotServer {
public:
    // Throws std::runtime_error when the address cannot be listened on.
    SpotServer(const std::string& bindAddress, uint16_t port, const std::string& nodeCall,
               double loginSeconds = kLoginSeconds);
    ~SpotServer();
    SpotServer(const SpotServer&) = delete;
    SpotServer& operator=(const SpotServer&) = delete;

    // Queues a line for every logged-in client; never blocks on a client.
    void send(const std::string& line);
    uint16_t port() const { return port_; }

    static constexpr size_t kClientBufferBytes = 64 * 1024;
    static constexpr size_t kMostClients = 64;
    static constexpr size_t kMostLoggingIn = 16;
    static constexpr double kLoginSeconds = 30.0;

private:
    struct Client {
        int fd = -1;
        skim::ClusterSession session;
        std::chrono::steady_clock::time_point connected;
        std::string out;
    };
    void serve();
    void accept();
    void readFrom(Client& c);
    bool writeTo(Client& c); // false: drop it

    int listener_ = -1;
    int wake_[2] = {-1, -1};
    uint16_t port_ = 0;
    std::string nodeCall_;
    std::chrono::steady_clock::duration loginDeadline_;
    std::mutex mutex_;
    std::vector<std::string> queued_;
    bool stopping_ = false;
    std::vector<Client> clients_;
    skim::SpotHistory history_; // the server thread's
    std::thread thread_;
};

} // namespace host
