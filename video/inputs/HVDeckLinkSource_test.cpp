// Capture cards through the driver's stand-in (libfakedecklink.so) and
// without any driver: the cards with an input become inputs named by model,
// the mode list is sorted, the chosen mode is shown and remembered, and a
// missing library is said once and leaves no card.
#include "video/inputs/HVDeckLinkSource.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "platform/avio/CaptureDeviceDiscovery.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/media/PixelFormat.h"
#include "tests/support/InputsControllerTest.h"
#include "tests/support/LogLines.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Wait.h"
#include "video/inputs/HVDeckLinkVideoInput.h"
#include "video/inputs/HVVideoInputController.h"

namespace hv {
namespace {

class HVDeckLinkSourceTest : public test::InputsControllerTest {
protected:
    void start(const char* library) {
        ::setenv("HV_DECKLINK_LIBRARY", library, 1);
        HVVideoInputController::Options options = isolatedOptions();
        options.watchSharedVideo = false;
        startController(options);
    }
    std::shared_ptr<HVDeckLinkVideoInput> card(const std::string& name) {
        for (const HVVideoInputRef& input : controller->videoInputs())
            if (input->name() == name) return std::dynamic_pointer_cast<HVDeckLinkVideoInput>(input);
        return nullptr;
    }
};

TEST_F(HVDeckLinkSourceTest, WithoutTheDriverNoCardAndTheReasonOnce) {
    test::LogLines log;
    start("/nonexistent/libDeckLinkAPI.so");
    EXPECT_FALSE(controller->hasDeckLinkDrivers());
    EXPECT_TRUE(controller->videoInputs().empty());
    EXPECT_EQ(HVDeckLinkSource::shared().initializeDeckLinkAPI(), 1);
    const std::vector<std::string> lines = log.messages();
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "Could not get DeckLink discovery instance. The DeckLink drivers may not be installed."),
              1);
}

TEST_F(HVDeckLinkSourceTest, CardsWithAnInputAreListedWithTheirModesAndTheChosenModeIsShownAndKept) {
    start(HV_FAKE_DECKLINK_LIBRARY);
    ASSERT_TRUE(controller->hasDeckLinkDrivers());
    auto automatic = card("Fake Recorder Auto"), modes = card("Fake Recorder Modes");
    ASSERT_TRUE(automatic && modes);
    EXPECT_EQ(controller->videoInputs().size(), 2u) << "the encoder became an input";
    EXPECT_EQ(automatic->saveName(), "HVDeckLink:Fake Recorder Auto(1111)");
    EXPECT_TRUE(automatic->supportsAuto());
    EXPECT_FALSE(modes->supportsAuto());
    std::vector<std::string> names;
    for (const Value& f : modes->getFormats()) names.push_back(f["name"]);
    EXPECT_EQ(names, (std::vector<std::string>{"NTSC", "HD 720p 50", "HD 720p 59.94", "HD 1080i 59.94",
                                               "HD 1080p 29.97"}));
    EXPECT_EQ(modes->camInfoString(), "--");

    // The mode list's card in 720p 59.94: its name and its frames.
    modes->setDeckLinkMode(decklink::code("hp59"));
    modes->setRunning(false);
    modes->setRunning(true);
    EXPECT_EQ(modes->camInfoString(), "Resolution: HD 720p 59.94");
    EXPECT_EQ(UserDefaults::standard().objectForKey("last_decklink_mode:HVDeckLink:Fake Recorder Modes(2222)"),
              Value(int64_t(decklink::code("hp59"))));
}

// A 59.94 signal: every second frame reaches the input; v210 refused: 2vuy.
TEST_F(HVDeckLinkSourceTest, ASixtyFrameSignalDeliversEverySecondFrameAndARefusedV210FallsBackTo2vuy) {
    for (const bool refuse : {false, true}) {
        SCOPED_TRACE(refuse ? "v210 refused" : "v210 taken");
        ::setenv("HV_FAKE_DECKLINK_REFUSE_V210", refuse ? "1" : "0", 1);
        test::LogLines log;
        if (!controller) start(HV_FAKE_DECKLINK_LIBRARY);
        auto modes = card("Fake Recorder Modes");
        ASSERT_TRUE(modes);
        // The card is stopped (its thread has ended when this returns) before
        // the stand-in's log is named: the log holds this run's frames alone,
        // not those the card sent since the controller started it.
        modes->setRunning(false);
        test::TempDir dir;
        const std::string fakeLog = (dir.path() / "fake.log").string();
        ::setenv("HV_FAKE_DECKLINK_LOG", fakeLog.c_str(), 1);
        modes->setDeckLinkMode(decklink::code("hp59"));
        const uint64_t before = modes->deckLinkSourceDevice()->framesHandedOn();
        modes->setRunning(true);
        ASSERT_TRUE(test::waitUntil([&] { return modes->deckLinkSourceDevice()->framesHandedOn() >= before + 20; }));
        modes->setRunning(false);
        const uint64_t handedOn = modes->deckLinkSourceDevice()->framesHandedOn() - before;
        const std::string sent = test::readFileText(fakeLog);
        uint64_t delivered = 0;
        for (size_t at = sent.find("frame 2222 "); at != std::string::npos; at = sent.find("frame 2222 ", at + 1))
            ++delivered;
        // Every second frame, from the first: the stand-in logs a frame once
        // its callback returned, and the stop returned after its last frame.
        EXPECT_EQ(handedOn, (delivered + 1) / 2) << "handed on " << handedOn << " of " << delivered;
        EXPECT_NE(sent.find(refuse ? "enable 2222 2vuy" : "enable 2222 v210"), std::string::npos) << sent;
        const std::vector<std::string> lines = log.messages();
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "trying bmdFormat8BitYUV"), refuse ? 1 : 0);
        EXPECT_EQ(modes->deckLinkSourceDevice()->pixelBufferManager()->format(), media::kPixelFormat_422YpCbCr8);
    }
}

// A card's sound reaches the audio engine only while the card is picked as
// the microphone, as 48 kHz 16-bit stereo, pictures needed or not.
TEST_F(HVDeckLinkSourceTest, TheCardsSoundGoesToTheMicrophoneOnlyWhenPicked) {
    start(HV_FAKE_DECKLINK_LIBRARY);
    auto auto_ = card("Fake Recorder Auto");
    ASSERT_TRUE(auto_);
    auto_->setRunning(true);
    auto blocks = [&] {
        std::lock_guard<std::mutex> hold(vc.mutex);
        return vc.micAudio.size();
    };
    const std::uint64_t frames = auto_->deckLinkSourceDevice()->framesHandedOn();
    ASSERT_TRUE(test::waitUntil([&] { return auto_->deckLinkSourceDevice()->framesHandedOn() > frames + 5; }));
    EXPECT_EQ(blocks(), 0u) << "sound of a card that is not the microphone";
    for (const bool pictures : {true, false}) {
        SCOPED_TRACE(pictures ? "pictures needed" : "no pictures needed");
        vc.cameraNeeded = pictures;
        vc.micInput = auto_.get();
        const std::size_t before = blocks();
        ASSERT_TRUE(test::waitUntil([&] { return blocks() > before + 5; }));
        vc.micInput = nullptr;
        std::lock_guard<std::mutex> hold(vc.mutex);
        const test::InputsFakeViewController::AudioBlock& last = vc.micAudio.back();
        EXPECT_EQ(last.input, auto_.get());
        EXPECT_EQ(last.frames, 801u);
        EXPECT_EQ(last.channels, 2u);
        EXPECT_EQ(last.bits, 16u);
        EXPECT_EQ(last.rate, 48000);
    }
    auto_->setRunning(false);
}

// Mode changes in a row refresh the effects window once, a second after the last.
TEST_F(HVDeckLinkSourceTest, ABurstOfFormatChangesRefreshesTheEffectsWindowOnce) {
    start(HV_FAKE_DECKLINK_LIBRARY);
    auto modes = card("Fake Recorder Modes");
    ASSERT_TRUE(modes);
    modes->setRunning(true);
    DispatchQueue::runMainQueueFor(1.5, [] { return false; });  // the start's own refresh
    const int before = vc.camInfoUpdates.load();
    // The user picks four modes in a row.
    for (const std::uint32_t mode : {decklink::code("hp59"), decklink::code("Hp29"), decklink::code("Hi59"),
                                     decklink::code("hp50")}) {
        modes->setRunning(false);
        modes->setDeckLinkMode(mode);
        modes->setRunning(true);
    }
    ASSERT_TRUE(modes->running());
    DispatchQueue::runMainQueueFor(test::kGenerousSeconds, [&] { return vc.camInfoUpdates.load() > before; });
    EXPECT_EQ(vc.camInfoUpdates.load(), before + 1);
    DispatchQueue::runMainQueueFor(2, [] { return false; });  // nothing more is pending
    EXPECT_EQ(vc.camInfoUpdates.load(), before + 1);
    EXPECT_EQ(modes->camInfoString(), "Resolution: HD 720p 50");
}

// The driver's steering entry points of the stand-in.
template <class F>
F fakeEntry(const char* name) {
    void* handle = ::dlopen(HV_FAKE_DECKLINK_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
    return handle ? reinterpret_cast<F>(::dlsym(handle, name)) : nullptr;
}

// A card's input is handed over on the main thread (a card found again, a
// second controller) while the capture thread reads it for every frame.
TEST_F(HVDeckLinkSourceTest, TheCardsInputIsHandedOverWhileItsFramesArrive) {
    start(HV_FAKE_DECKLINK_LIBRARY);
    auto automatic = card("Fake Recorder Auto");
    ASSERT_TRUE(automatic && automatic->running());
    const HVDeckLinkSourceDeviceRef device = automatic->deckLinkSourceDevice();
    const uint64_t before = device->framesHandedOn();
    EXPECT_TRUE(test::waitUntil([&] {
        device->setInput(nullptr);
        device->setInput(automatic);
        return device->framesHandedOn() > before + 10;
    })) << "the frames stopped while the input was handed over";
    EXPECT_EQ(device->input(), automatic);
}

// RGB 4:4:4 restarts a card in r210 (converted to 2vuy by the driver's
// conversion) unless the card already captures v210, which carries it itself.
// The driver reports the signal's bit depth (and 3D) beside its colour space.
TEST_F(HVDeckLinkSourceTest, RGBSignalRestartsInR210ExceptFromV210AndARemovedCardLeaves) {
    test::TempDir dir;
    const std::string fakeLog = (dir.path() / "fake.log").string();
    ::setenv("HV_FAKE_DECKLINK_LOG", fakeLog.c_str(), 1);
    start(HV_FAKE_DECKLINK_LIBRARY);
    auto signal = fakeEntry<int (*)(long long, unsigned)>("FakeDeckLinkSignalChange");
    auto remove = fakeEntry<void (*)(long long)>("FakeDeckLinkRemoveCard");
    ASSERT_TRUE(signal && remove);
    auto automatic = card("Fake Recorder Auto");
    ASSERT_TRUE(automatic && automatic->running());
    auto enables = [&] {
        const std::string text = test::readFileText(fakeLog);
        size_t n = 0;
        for (size_t at = text.find("enable 1111 "); at != std::string::npos; at = text.find("enable 1111 ", at + 1)) ++n;
        return std::make_pair(n, text.substr(text.rfind("enable 1111 ") + 12, 4));
    };
    using namespace decklink;
    ASSERT_EQ(enables().second, "v210");
    ASSERT_EQ(signal(1111, bmdDetectedVideoInputRGB444 | bmdDetectedVideoInputYCbCr422), -1)
        << "the stand-in sent flags the driver never sends";
    ASSERT_EQ(signal(1111, bmdDetectedVideoInputRGB444 | bmdDetectedVideoInput10BitDepth), 0);
    EXPECT_EQ(enables().second, "r210");
    const uint64_t before = automatic->deckLinkSourceDevice()->framesHandedOn();
    EXPECT_TRUE(test::waitUntil([&] { return automatic->deckLinkSourceDevice()->framesHandedOn() > before + 3; }))
        << "r210 frames are not converted";
    // Back to 4:2:2 (v210), then RGB again: no restart.
    ASSERT_EQ(signal(1111, bmdDetectedVideoInputYCbCr422 | bmdDetectedVideoInput8BitDepth), 0);
    EXPECT_EQ(enables().second, "v210");
    const size_t count = enables().first;
    ASSERT_EQ(signal(1111, bmdDetectedVideoInputRGB444 | bmdDetectedVideoInput12BitDepth), 0);
    EXPECT_EQ(enables().first, count) << "restarted from v210";

    remove(2222);
    DispatchQueue::drainMainQueue();
    EXPECT_FALSE(card("Fake Recorder Modes")) << "the removed card stayed";
    EXPECT_TRUE(card("Fake Recorder Auto"));
}

}  // namespace
}  // namespace hv
