// Capture through ALSA without a sound card: ALSA's file plugin in a private configuration
// stands in for a device and delivers a prepared recording, and a missing device gives the
// one-line message.

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "audio_test_support.h"
#include "host/audio/capture_alsa.h"
#include "host/audio/input_error.h"

namespace {

// Points HOME at a scratch folder with its own .asoundrc for the test, and back afterwards.
class PrivateAlsa : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const char* home = std::getenv("HOME"))
            oldHome_ = home;
        setenv("HOME", folder.path().c_str(), 1);
        snd_config_update_free_global();
    }
    void TearDown() override
    {
        if (oldHome_)
            setenv("HOME", oldHome_->c_str(), 1);
        else
            unsetenv("HOME");
        snd_config_update_free_global();
    }
    void writeConfig(const std::string& text)
    {
        std::ofstream(folder.file(".asoundrc")) << text;
        snd_config_update_free_global();
    }

    audiotest::ScratchFolder folder;

private:
    std::optional<std::string> oldHome_;
};

TEST_F(PrivateAlsa, CapturesTheDevicesSamples)
{
    // The recording: a 16-bit little-endian ramp over every 97th value.
    std::vector<int16_t> recording;
    for (int v = -32768; v < 32768; v += 97)
        recording.push_back(static_cast<int16_t>(v));
    const std::string in = folder.file("in.s16");
    std::ofstream(in, std::ios::binary)
        .write(reinterpret_cast<const char*>(recording.data()),
               static_cast<std::streamsize>(recording.size() * 2));
    writeConfig("pcm.mctest { type file; slave.pcm \"null\"; file \"/dev/null\"; infile \"" + in +
                "\"; format \"raw\" }\n");

    host::AlsaCapture capture("mctest");
    EXPECT_EQ(capture.rateHz(), 48000.0);
    std::vector<float> samples(recording.size());
    ASSERT_EQ(capture.read(samples.data(), samples.size()), samples.size());
    for (size_t i = 0; i < recording.size(); ++i)
        ASSERT_EQ(samples[i], recording[i] / 32768.0f) << "sample " << i;

    bool listed = false;
    for (const host::CaptureDevice& device : host::listCaptureDevices())
        listed = listed || device.name == "mctest";
    EXPECT_TRUE(listed);
}

TEST_F(PrivateAlsa, AMissingDeviceSaysWhatToTry)
{
    writeConfig("");
    try {
        host::AlsaCapture capture("nosuchdevice");
        FAIL() << "opened";
    } catch (const host::InputError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "no audio input: ALSA device 'nosuchdevice': No such file or directory (try "
                  "--input demo or --input FILE)");
    }
}

} // namespace

namespace {

// The list: the default first and marked, the user's own device, none of ALSA's plugins.
TEST_F(PrivateAlsa, TheListHoldsCaptureDevicesAndMarksTheDefault)
{
    writeConfig("pcm.mctest { type file; slave.pcm \"null\"; file \"/dev/null\"; infile "
                "\"/dev/zero\"; format \"raw\" }\n");
    const std::vector<host::CaptureDevice> devices = host::listCaptureDevices();
    ASSERT_FALSE(devices.empty());
    EXPECT_EQ(devices.front().name, "default");
    EXPECT_TRUE(devices.front().isDefault);
    bool listed = false;
    for (size_t i = 0; i < devices.size(); ++i) {
        listed = listed || devices[i].name == "mctest";
        EXPECT_EQ(devices[i].isDefault, i == 0) << devices[i].name;
        for (const char* plugin : {"null", "upmix", "vdownmix", "speexrate", "samplerate"})
            EXPECT_NE(devices[i].name, plugin);
    }
    EXPECT_TRUE(listed);
}

} // namespace
