/*
 * Turns command-line options into a running rig client and broker publisher, or a null pointer
 * when the matching host is empty, so callers test the pointer.
 */
#include "host/skim/station_links.h"

#include <cstdlib>

namespace host {

std::optional<skim::Dial> givenDial(const Options& options)
{
    if (!options.dialKhz)
        return std::nullopt;
    // The option is in kHz and the dial in Hz: 7030.5 becomes 7030500.0.
    return skim::Dial{*options.dialKhz * 1000.0,
                      options.lsb ? skim::Sideband::Lower : skim::Sideband::Upper};
}

std::unique_ptr<RigClient> openRig(const Options& options)
{
    if (options.rig.host.empty())
        return nullptr;
    auto rig = std::make_unique<RigClient>(options.rig, givenDial(options));
    rig->waitForAnswer(RigClient::kAnswerSeconds);
    return rig;
}

std::unique_ptr<MqttPublisher> openBroker(const Options& options)
{
    if (options.mqtt.host.empty())
        return nullptr;
    MqttSettings settings{options.mqtt,         options.mqttTopic,  options.mqttUser,
                          options.mqttPassword, options.mqttCaFile, MqttPublisher::kQueuedSpots};
    // A smaller queue for the tests of what is dropped past it.
    if (const char* text = std::getenv("MORSECARD_MQTT_QUEUE")) {
        // Text that does not begin with a number gives 0, which keeps the default size just as a
        // zero or negative value does.
        const long spots = std::strtol(text, nullptr, 10);
        if (spots > 0)
            settings.queuedSpots = static_cast<size_t>(spots);
    }
    return std::make_unique<MqttPublisher>(settings);
}

} // namespace host
