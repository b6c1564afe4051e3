/*
 * Queues spots with libmosquitto and keeps its own count of those not yet acknowledged, so that a
 * broker's absence costs bounded memory and no waiting. The constructor checks the settings, makes
 * the client, starts the library's thread and waits for a first outcome. The callbacks record that
 * outcome under mutex_ and signal changed_, on which the constructor and the destructor wait.
 * publish() itself works on two atomic counters and leaves mutex_ alone. Until started_ is set,
 * failures are the constructor's to throw; from then on the callbacks print them.
 */
#include "host/skim/mqtt_publisher.h"

#include <mosquitto.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace host {

namespace {

// Shared by all publishers in the process, so that the library is initialised once however many
// are made.
std::once_flag libraryStarted;

// The pointer is the `this` given to mosquitto_new, which libmosquitto hands back to each
// callback.
MqttPublisher* owner(void* userData)
{
    return static_cast<MqttPublisher*>(userData);
}

} // namespace

MqttPublisher::MqttPublisher(const MqttSettings& settings) : settings_(settings)
{
    std::call_once(libraryStarted, [] { mosquitto_lib_init(); });
    // This check and the next come before the client exists, so throwing here leaves nothing to
    // release.
    if (mosquitto_pub_topic_check(settings_.topic.c_str()) != MOSQ_ERR_SUCCESS)
        throw std::invalid_argument("--mqtt-topic '" + settings_.topic +
                                    "': give a topic without + or # (such as "
                                    "morsecard/spots/N0CALL)");
    if (!settings_.caFile.empty() && ::access(settings_.caFile.c_str(), R_OK) != 0)
        throw std::invalid_argument("--mqtt-tls '" + settings_.caFile +
                                    "': cannot read the CA certificate file");
    // A null client id makes libmosquitto generate one, which it accepts only together with a
    // clean session (the true).
    client_ = mosquitto_new(nullptr, true, this);
    if (client_ == nullptr)
        throw std::runtime_error("cannot make an MQTT client");
    mosquitto_connect_callback_set(
        client_, [](mosquitto*, void* self, int code) { owner(self)->connected(code); });
    mosquitto_disconnect_callback_set(
        client_, [](mosquitto*, void* self, int code) { owner(self)->disconnected(code); });
    mosquitto_publish_callback_set(client_, [](mosquitto*, void* self, int) {
        MqttPublisher& p = *owner(self);
        // The count falls before the lock is taken, but the notification is made under it: the
        // destructor tests the count while holding mutex_, so it cannot miss the last
        // acknowledgement between its test and its sleep.
        p.outstanding_.fetch_sub(1);
        std::lock_guard<std::mutex> lock(p.mutex_);
        p.changed_.notify_all();
    });
    // A failed TLS check in libmosquitto's thread ends the thread, its only word a log line.
    mosquitto_log_callback_set(client_, [](mosquitto*, void* self, int level, const char* text) {
        // The level is a bit mask. Other errors and lines without "SSL" are ignored here, since
        // tlsFailed() treats what it gets as final.
        if ((level & MOSQ_LOG_ERR) != 0 && std::strstr(text, "SSL") != nullptr)
            owner(self)->tlsFailed(text);
    });
    mosquitto_reconnect_delay_set(client_, kFirstRetrySeconds, kLongestRetrySeconds, true);
    // Every spot not yet acknowledged is kept, however many the queue's bound lets wait.
    mosquitto_max_inflight_messages_set(client_, 0);
    // An empty password becomes null, so the login carries a user name and no password at all, not
    // a password of zero length.
    if (!settings_.user.empty())
        mosquitto_username_pw_set(client_, settings_.user.c_str(),
                                  settings_.password.empty() ? nullptr
                                                             : settings_.password.c_str());
    // This has to come before the connection is tried. Only a CA file is given: the broker is
    // checked against it, and the client presents no certificate of its own.
    if (!settings_.caFile.empty()) {
        const int rc = mosquitto_tls_set(client_, settings_.caFile.c_str(), nullptr, nullptr,
                                         nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            // A constructor that throws gets no destructor call, so from here on each failing path
            // has to call close() itself.
            close();
            throw std::invalid_argument("--mqtt-tls '" + settings_.caFile +
                                        "': " + mosquitto_strerror(rc));
        }
    }
    // The first try here, before libmosquitto's thread runs, so that its failure is known: a
    // host that has no address, or a certificate that does not check out against the CA file
    // (found here or, as the handshake goes on, in the thread), is a wrong setting, as a refused
    // login is.
    const int rc = mosquitto_connect_async(client_, settings_.broker.host.c_str(),
                                           settings_.broker.port, kKeepaliveSeconds);
    if (rc == MOSQ_ERR_INVAL || rc == MOSQ_ERR_EAI) {
        close();
        throw std::invalid_argument("--mqtt '" + settings_.broker.host + "': no such host (" +
                                    mosquitto_strerror(rc) + ")");
    }
    if (rc == MOSQ_ERR_TLS) {
        close();
        throwTlsFailure();
    }
    if (const int started = mosquitto_loop_start(client_); started != MOSQ_ERR_SUCCESS) {
        close();
        throw std::runtime_error(std::string("cannot start the MQTT client's thread: ") +
                                 mosquitto_strerror(started));
    }
    // A broker that is not there: the thread tries again, as after a lost connection.
    if (rc != MOSQ_ERR_SUCCESS) {
        mosquitto_reconnect_async(client_);
    }
    // Woken by whichever comes first of connected(), disconnected() and tlsFailed(); with none of
    // them in time the constructor goes on with answered_ still false.
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::duration<double>(kConnectSeconds),
                      [this] { return answered_; });
    // An SSL error line is fatal only if no login has succeeded. The lock is released before
    // close(), because that joins the library's thread, and a callback there may be waiting for
    // mutex_.
    if (!up_ && !tlsError_.empty()) {
        lock.unlock();
        close();
        throwTlsFailure();
    }
    if (refused_ != 0) {
        // The text is copied while the lock still guards refused_.
        const std::string reason = mosquitto_connack_string(refused_);
        lock.unlock();
        close();
        throw std::invalid_argument("the MQTT broker at " + where() +
                                    " refused the login: " + reason);
    }
    if (!up_ && !warned_) {
        // Setting this keeps disconnected() from repeating the warning at each failed retry, and
        // makes connected() announce that the broker is back.
        warned_ = true;
        std::fprintf(stderr,
                     "morsecard: the MQTT broker at %s does not answer: up to %zu spots wait for "
                     "it; trying again\n",
                     where().c_str(), settings_.queuedSpots);
    }
    // Still under the lock taken for the wait, so a callback sees the constructor either at work
    // or done, and no failure is reported by both.
    started_ = true;
}

MqttPublisher::~MqttPublisher()
{
    {
        // With nothing outstanding this returns at once. The inner scope gives the lock back
        // before reportDropped(), which takes the same non-recursive mutex, and before close()
        // joins the thread.
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, std::chrono::duration<double>(kDrainSeconds),
                          [this] { return outstanding_.load() == 0; });
    }
    const size_t left = outstanding_.load();
    reportDropped();
    if (left > 0)
        std::fprintf(stderr, "morsecard: %zu spot(s) were not taken by the MQTT broker at %s\n",
                     left, where().c_str());
    close();
}

// The order matters: the thread uses the client until it has been stopped, so the client can be
// destroyed only after that. Callers must not hold mutex_.
void MqttPublisher::close()
{
    mosquitto_disconnect(client_);
    // Forced: a thread waiting to reconnect would otherwise wait out its back-off first.
    mosquitto_loop_stop(client_, true);
    mosquitto_destroy(client_);
    client_ = nullptr;
}

// Reads only settings_, which does not change after construction, so it can be called with or
// without mutex_.
std::string MqttPublisher::where() const
{
    return settings_.broker.host + ":" + std::to_string(settings_.broker.port);
}

void MqttPublisher::publish(const std::string& json)
{
    // Counted before the message is handed over, since its acknowledgement may arrive on the other
    // thread before mosquitto_publish returns and would take the count below zero. With a bound of
    // 10000, a previous count of 9999 lets the spot in, while 10000 undoes the addition and drops
    // it.
    if (outstanding_.fetch_add(1) >= settings_.queuedSpots) {
        outstanding_.fetch_sub(1);
        dropped_.fetch_add(1);
        return;
    }
    // Not connected (MOSQ_ERR_NO_CONN) the message is kept and sent once the broker is back.
    const int rc = mosquitto_publish(client_, nullptr, settings_.topic.c_str(),
                                     static_cast<int>(json.size()), json.data(), 1, false);
    // The library has not taken the message, so no acknowledgement will ever lower the count; it
    // is lowered here and the spot counted as dropped.
    if (rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_NO_CONN) {
        outstanding_.fetch_sub(1);
        dropped_.fetch_add(1);
    }
}

// Reports only what was dropped since the last report: with 12 dropped in all and 5 already
// reported, it says 7. Takes mutex_, so the caller must not hold it.
void MqttPublisher::reportDropped()
{
    const size_t dropped = dropped_.load();
    std::lock_guard<std::mutex> lock(mutex_);
    if (dropped == reportedDropped_)
        return;
    std::fprintf(stderr,
                 "morsecard: %zu spot(s) were dropped while the MQTT broker was away (the queue "
                 "holds %zu)\n",
                 dropped - reportedDropped_, settings_.queuedSpots);
    reportedDropped_ = dropped;
}

void MqttPublisher::connected(int code)
{
    bool back = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        answered_ = true;
        changed_.notify_all();
        if (code != 0) {
            // At the start the constructor says it; later, once for each new refusal.
            if (started_ && refused_ != code)
                std::fprintf(stderr,
                             "morsecard: the MQTT broker at %s refused the login: %s; trying "
                             "again\n",
                             where().c_str(), mosquitto_connack_string(code));
            refused_ = code;
            up_ = false;
            return;
        }
        // Clearing the code lets the same refusal be reported anew if it comes after a successful
        // login.
        refused_ = 0;
        up_ = true;
        // Taken before the flag is cleared, so the return is announced only if a loss was.
        back = warned_;
        warned_ = false;
    }
    if (back)
        std::fprintf(stderr, "morsecard: the MQTT broker at %s is back\n", where().c_str());
    reportDropped();
}

// Reads tlsError_ without the lock: both callers have called close() first, so no callback can be
// writing it. The text may be empty when the connection call itself returned the TLS error.
void MqttPublisher::throwTlsFailure() const
{
    throw std::invalid_argument("the MQTT broker at " + where() +
                                " failed the TLS check against --mqtt-tls '" + settings_.caFile +
                                "'" + (tlsError_.empty() ? "" : " (" + tlsError_ + ")"));
}

void MqttPublisher::tlsFailed(const char* text)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // tlsError_ is not cleared again, so after the start only the first failure is printed, though
    // later ones replace the text.
    if (started_ && tlsError_.empty())
        std::fprintf(stderr,
                     "morsecard: the MQTT broker at %s failed the TLS check (%s): no more "
                     "spots go to it\n",
                     where().c_str(), text);
    tlsError_ = text;
    answered_ = true;
    changed_.notify_all();
}

void MqttPublisher::disconnected(int code)
{
    std::lock_guard<std::mutex> lock(mutex_);
    answered_ = true;
    changed_.notify_all();
    // Kept before the flag falls, to tell a connection that was lost from a retry that never got
    // through.
    const bool wasUp = up_;
    up_ = false;
    // 0: the end of the run asked for it. A failed first try is the constructor's to say.
    if (code == 0 || !started_ || warned_)
        return;
    warned_ = true;
    std::fprintf(stderr,
                 "morsecard: %s the MQTT broker at %s (%s): up to %zu spots wait for it; "
                 "trying again\n",
                 wasUp ? "lost" : "cannot reach", where().c_str(), mosquitto_strerror(code),
                 settings_.queuedSpots);
}

} // namespace host
