#pragma once
// What the studio tests of the platform destinations share: the running
// studio with a fake platform and its services, its main button pressed
// with the display's pointer, the fake platform's requests by path, nginx's
// recording waited for and probed, the broadcast ended, and the studio's logs
// searched for the secrets handed out.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <QAbstractButton>

#include "tests/support/MediaProbe.h"
#include "tests/support/RunningStudio.h"
#include "tests/support/SecretsInLogs.h"
#include "tests/support/WidgetPump.h"
#include "tests/support/qt/FakeExchange.h"
#include "tests/support/qt/FakePlatform.h"

namespace hv::test {

class PlatformRoad : public RunningStudio {
protected:
    // The running studio and a fresh fake platform, trusted, with `Service`
    // on it (the exchange service, a platform's own fake); the studio's hosts
    // are the test's to point.
    template <typename Service>
    void withFake(const std::function<void(MainWindow&, ViewController&, FakePlatform&, Service&)>& road) {
        withStudio([&](MainWindow& window, ViewController& controller) {
            ASSERT_TRUE(FakePlatform::trustInThisProcess());
            FakePlatform fake;
            ASSERT_TRUE(fake.ok());
            Service service(fake);
            road(window, controller, fake, service);
        });
    }
    static std::vector<const FakeRequest*> requestsTo(const FakePlatform& fake, const QByteArray& method,
                                                      const QByteArray& path) {
        std::vector<const FakeRequest*> found;
        for (const FakeRequest& r : fake.requests())
            if ((method.isEmpty() || r.method == method) && r.path == path) found.push_back(&r);
        return found;
    }
    static std::vector<const FakeRequest*> requestsTo(const FakePlatform& fake, const QByteArray& path) {
        return requestsTo(fake, {}, path);
    }
    static std::string requestList(const FakePlatform& fake) {
        std::string list;
        for (const FakeRequest& r : fake.requests()) list += (r.method + " " + r.path + "\n").toStdString();
        return list;
    }
    // nginx has a few seconds of the stream in `file`. The bytes come with the
    // frames, so a slow studio (a sanitizer build, or studios side by side on a
    // busy machine, render and encode fewer frames a second) takes longer to
    // reach them: at 15 frames a second the mark takes about 90 s.
    static bool recordingGrows(const std::filesystem::path& file) {
        return pumpUntil(
            [&] {
                std::error_code error;
                return std::filesystem::file_size(file, error) > 300000 && !error;
            },
            180 * kSanitizerSlowdown);
    }
    // End pressed through the controller, and the broadcast over.
    static void endBroadcast(ViewController& controller) {
        controller.stopAndEnd(true);
        ASSERT_TRUE(pumpUntil([&] { return !controller.running(); }, 60));
    }
    // No log of the studio holds one of `secrets`, nor a code or token that passed through the exchange service.
    void expectNoSecretsLogged(const FakeExchange& service, std::vector<std::string> secrets) {
        for (const std::string& s : service.secrets()) secrets.push_back(s);
        expectNoSecretsInLogs(home / ".local/state", secrets);
    }
    // `file` holds H.264 video and AAC sound, and lasts longer than `seconds` when given.
    static void expectH264AndAAC(const std::filesystem::path& file, double seconds = 0) {
        ASSERT_TRUE(std::filesystem::exists(file)) << "nothing recorded at " << file;
        const Value probe = probeMedia(file);
        const Value* video = probeStreamOfType(probe, "video");
        const Value* audio = probeStreamOfType(probe, "audio");
        ASSERT_TRUE(video && audio) << probe.dump();
        EXPECT_EQ(video->value("codec_name", ""), "h264");
        EXPECT_EQ(audio->value("codec_name", ""), "aac");
        if (seconds > 0) {
            EXPECT_GT(probeNumber(probe["format"]["duration"]), seconds);
        }
    }
};

}  // namespace hv::test
