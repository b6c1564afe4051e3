#pragma once
// Spots to an MQTT broker through libmosquitto, each a JSON object (spot_json.h) published with
// QoS 1 on one topic. libmosquitto's own thread holds the connection: it connects, reconnects
// with back-off (kFirstRetrySeconds growing to kLongestRetrySeconds) and keeps every message
// not yet acknowledged, sending them again, in order, once the broker is back. publish() never
// waits for the broker: while it is away, spots wait up to the queue's bound (kQueuedSpots);
// past it the newest are dropped and counted on standard error.
//
// At the start the broker's answer is awaited for kConnectSeconds: a refused login, a host with
// no address and a certificate that fails the check against the CA file end the run
// (std::invalid_argument, as a wrong option does); an absent broker is a warning and the run goes
// on, its spots queued. At the end the queue is given kDrainSeconds to be taken.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>

#include "host/cli/host_port.h"

struct mosquitto;

namespace host {

struct MqttSettings {
    HostPort broker;
    std::string topic;
    std::string user;     // empty: no login
    std::string password; // with the user
    std::string caFile;   // empty: no TLS
    size_t queuedSpots = 10000;
};

class MqttPublisher {
public:
    explicit MqttPublisher(const MqttSettings& settings);
    ~MqttPublisher();
    MqttPublisher(const MqttPublisher&) = delete;
    MqttPublisher& operator=(const MqttPublisher&) = delete;

    void publish(const std::string& json);

    static constexpr size_t kQueuedSpots = 10000;
    static constexpr double kConnectSeconds = 3.0;
    static constexpr double kDrainSeconds = 5.0;
    static constexpr unsigned kFirstRetrySeconds = 1;
    static constexpr unsigned kLongestRetrySeconds = 5;
    // Long beside a broker's stall: a client that gave up on a stopped broker and sent its queue
    // again elsewhere would have it twice, once from the stopped one's socket when it resumes.
    static constexpr int kKeepaliveSeconds = 60;

private:
    void connected(int code);
    void disconnected(int code);
    void tlsFailed(const char* text);
    [[noreturn]] void throwTlsFailure() const;
    void reportDropped();
    std::string where() const;
    void close();

    MqttSettings settings_;
    mosquitto* client_ = nullptr;
    std::atomic<size_t> outstanding_{0}; // given to libmosquitto, not yet acknowledged
    std::atomic<size_t> dropped_{0};
    std::mutex mutex_;
    std::condition_variable changed_;
    bool started_ = false;  // the constructor has returned
    bool answered_ = false; // the broker has answered a login or the first try has failed
    bool up_ = false;
    bool warned_ = false; // of the broker's loss, until it is back
    int refused_ = 0;     // the last login's refusal (a CONNACK code), 0 for none
    std::string tlsError_;
    size_t reportedDropped_ = 0;
};

} // namespace host
