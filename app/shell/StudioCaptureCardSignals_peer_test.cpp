// Capture cards in the studio running in the test's process under the peers'
// display, on the driver's stand-in (HV_DECKLINK_LIBRARY), whose log
// (HV_FAKE_DECKLINK_LOG) tells which pixel format each card was enabled with
// and the stream time of each frame it sent:
//  - the Camera menu lists the two cards with an input, not the encoder, and
//    the mode list of the card that cannot detect its signal; a mode picked
//    there shows that card, the effects window's resolution line names the
//    mode, a refused v210 falls back to 2vuy (said once), a 59.94 signal
//    reaches the program every second frame, and a card removed leaves the
//    menu while the program picks the other;
//  - an RGB 4:4:4 signal restarts the detecting card in r210, except while
//    it captures v210;
//  - without the driver's library: one line says why and no card is listed.
#include "tests/support/RunningStudio.h"

#include <dlfcn.h>
#include <QComboBox>
#include <QLabel>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/decklink/DeckLinkAPI.h"
#include "ui/windows/EffectsWindowController.h"
#include "video/inputs/HVDeckLinkSource.h"
#include "video/inputs/HVDeckLinkVideoInput.h"
#include "video/inputs/HVVideoInputController.h"
#include "video/preview/HalvoOpenGLView.h"

namespace hv::test {
namespace {

constexpr const char* kNoDriverLine =
    "Could not get DeckLink discovery instance. The DeckLink drivers may not be installed.";

class StudioCaptureCardSignals : public RunningStudio {
protected:
    void SetUp() override {
        if (!prepareHome({{"last_source", "camera"}, {"SHOW_EFFECTS", false}}))
            GTEST_SKIP() << "needs the Xvfb of tools/peers (run through ./test)";
        ::setenv("HV_DECKLINK_LIBRARY", HV_FAKE_DECKLINK_LIBRARY, 1);
        ::setenv("HV_FAKE_DECKLINK_LOG", fakeLog().c_str(), 1);
        ::setenv("HV_FAKE_DECKLINK_REFUSE_V210", "0", 1);
    }
    void TearDown() override {
        for (const char* name : {"HV_DECKLINK_LIBRARY", "HV_FAKE_DECKLINK_LOG", "HV_FAKE_DECKLINK_REFUSE_V210"})
            ::unsetenv(name);
    }
    std::filesystem::path fakeLog() { return home / "fake-decklink.log"; }
    // The stand-in's lines beginning with `prefix`, and the last one's rest.
    std::pair<std::size_t, std::string> fakeLines(const std::string& prefix) {
        std::ifstream in(fakeLog());
        std::size_t n = 0;
        std::string last;
        for (std::string line; std::getline(in, line);)
            if (line.rfind(prefix, 0) == 0) ++n, last = line.substr(prefix.size());
        return {n, last};
    }
    std::size_t loggedCount(const std::string& line) {
        const std::string text = loggedText();
        std::size_t n = 0;
        for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
        return n;
    }

    static std::shared_ptr<HVDeckLinkVideoInput> card(const std::string& name) {
        auto inputs = HVVideoInputController::sharedController();
        if (inputs)
            for (const HVVideoInputRef& input : inputs->videoInputs())
                if (input->name() == name) return std::dynamic_pointer_cast<HVDeckLinkVideoInput>(input);
        return nullptr;
    }
    static QMenu* cameraMenu(MainWindow& window) { return window.findChild<QMenu*>("cameraMen"); }
    static QAction* itemTitled(QMenu* menu, const QString& title) {
        if (menu)
            for (QAction* action : menu->actions())
                if (action->text() == title) return action;
        return nullptr;
    }
    static std::vector<std::string> titles(QMenu* menu) {
        std::vector<std::string> all;
        if (menu)
            for (QAction* action : menu->actions())
                if (!action->isSeparator() && action->isVisible()) all.push_back(action->text().toStdString());
        return all;
    }
    // The share of the program's middle for which `match` holds.
    static double programShare(MainWindow& window, bool (*match)(QColor)) {
        const QImage frame = window.previewView()->grab().toImage();
        if (frame.isNull()) return 0;
        int n = 0, all = 0;
        for (int y = frame.height() / 4; y < frame.height() * 3 / 4; y += 4)
            for (int x = frame.width() / 4; x < frame.width() * 3 / 4; x += 4, ++all)
                n += match(frame.pixelColor(x, y)) ? 1 : 0;
        return all ? double(n) / all : 0;
    }
    static bool showing(MainWindow& window, bool (*match)(QColor)) {
        return pumpUntil([&] { return programShare(window, match) > 0.8; });
    }
    static bool green(QColor c) { return c.green() > 150 && c.red() < 80 && c.blue() < 80; }
    static bool magenta(QColor c) { return c.red() > 150 && c.blue() > 150 && c.green() < 80; }

    // The driver's steering entry points of the stand-in the studio loaded.
    template <class F>
    static F fakeEntry(const char* name) {
        void* handle = ::dlopen(HV_FAKE_DECKLINK_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
        return handle ? reinterpret_cast<F>(::dlsym(handle, name)) : nullptr;
    }
};

TEST_F(StudioCaptureCardSignals, APickedModeIsShownNamedAndPacedAndARemovedCardLeavesTheMenu) {
    withStudio([&](MainWindow& window, ViewController&, StudioApp&) {
        QMenu* menu = cameraMenu(window);
        ASSERT_TRUE(menu);
        ASSERT_TRUE(pumpUntil([&] { return itemTitled(menu, "Fake Recorder Modes") != nullptr; }))
            << "the cards are not in the Camera menu";
        EXPECT_TRUE(itemTitled(menu, "Fake Recorder Auto"));
        EXPECT_FALSE(itemTitled(menu, "Fake Encoder")) << "the card without an input is listed";
        ASSERT_TRUE(showing(window, green)) << "the detecting card's picture is not on the program";
        QMenu* modes = itemTitled(menu, "Fake Recorder Modes")->menu();
        ASSERT_TRUE(modes) << "the card without detection has no mode list";
        std::vector<std::string> listed = titles(modes);
        listed.erase(std::unique(listed.begin(), listed.end()), listed.end());  // each mode's Shift variant
        EXPECT_EQ(listed, (std::vector<std::string>{"NTSC", "HD 720p 50", "HD 720p 59.94", "HD 1080i 59.94",
                                                    "HD 1080p 29.97"}));

        // The card refuses v210 from now on; the user picks 720p 59.94.
        ::setenv("HV_FAKE_DECKLINK_REFUSE_V210", "1", 1);
        const std::size_t refusalsBefore = loggedCount("trying bmdFormat8BitYUV");
        QAction* mode = itemTitled(modes, "HD 720p 59.94");
        ASSERT_TRUE(mode);
        mode->trigger();
        ASSERT_TRUE(showing(window, magenta)) << "the picked card is not on the program";
        auto modesCard = card("Fake Recorder Modes");
        ASSERT_TRUE(modesCard);
        EXPECT_EQ(modesCard->deckLinkMode(), int64_t(decklink::code("hp59")));
        EXPECT_EQ(fakeLines("enable 2222 ").second, "2vuy");
        EXPECT_EQ(loggedCount("trying bmdFormat8BitYUV"), refusalsBefore + 1);

        // The effects window's resolution line names the mode.
        QAction* effectsItem = menuItem(window, "Camera Effects");
        ASSERT_TRUE(effectsItem);
        effectsItem->trigger();
        EffectsWindowController* effects = EffectsWindowController::instance();
        ASSERT_TRUE(effects);
        QComboBox* popup = effects->cameraPopup();
        ASSERT_TRUE(pumpUntil([&] {
            effects->setupControls();
            const int at = popup->findData(QString::fromStdString(modesCard->saveName()));
            if (at >= 0 && popup->currentIndex() != at) popup->setCurrentIndex(at);
            effects->refreshCameraInfo();
            return effects->cameraInfoLabel()->text() == "Resolution: HD 720p 59.94";
        })) << "the resolution line says \""
            << effects->cameraInfoLabel()->text().toStdString() << "\"";

        // Frames 1001/60000 s apart: every second one reaches the program.
        // The card's thread goes on meanwhile: each count of frames handed on is
        // read between two counts of frames sent, and a frame handed on may not
        // be in the stand-in's log yet.
        const auto handedOn = [&] { return long(modesCard->deckLinkSourceDevice()->framesHandedOn()); };
        const auto sent = [&] { return long(fakeLines("frame 2222 ").first); };
        const long sentBefore1 = sent(), handedBefore = handedOn(), sentBefore2 = sent();
        ASSERT_TRUE(pumpUntil([&] { return sent() >= sentBefore2 + 120; }));
        const long sentAfter1 = sent(), handedAfter = handedOn(), sentAfter2 = sent();
        const long handed = handedAfter - handedBefore;
        EXPECT_GE(2 * handed, sentAfter1 - sentBefore2 - 3)
            << "handed on " << handed << " of about " << sentAfter1 - sentBefore2;
        EXPECT_LE(2 * handed, sentAfter2 - sentBefore1 + 3)
            << "handed on " << handed << " of about " << sentAfter2 - sentBefore1;

        // The card is pulled out: it leaves the menu, the program takes the other.
        auto remove = fakeEntry<void (*)(long long)>("FakeDeckLinkRemoveCard");
        ASSERT_TRUE(remove);
        remove(2222);
        EXPECT_TRUE(pumpUntil([&] { return !itemTitled(menu, "Fake Recorder Modes"); }))
            << "the removed card stayed in the Camera menu";
        EXPECT_TRUE(itemTitled(menu, "Fake Recorder Auto"));
        EXPECT_TRUE(showing(window, green)) << "the program did not pick the other card";
    });
}

// The driver reports the colour space of the detecting card's signal: RGB
// 4:4:4 restarts it in r210 (converted by the driver into the picture the
// program shows), but a card capturing v210 carries RGB itself and stays.
TEST_F(StudioCaptureCardSignals, AnRGBSignalRestartsTheDetectingCardInR210ExceptFromV210) {
    withStudio([&](MainWindow& window, ViewController&, StudioApp&) {
        ASSERT_TRUE(pumpUntil([&] { return card("Fake Recorder Auto") && card("Fake Recorder Auto")->running(); }));
        ASSERT_TRUE(showing(window, green));
        auto signal = fakeEntry<int (*)(long long, unsigned)>("FakeDeckLinkSignalChange");
        ASSERT_TRUE(signal);
        ASSERT_EQ(fakeLines("enable 1111 ").second, "v210");
        // As the driver reports it: the colour space with the signal's bit depth.
        ASSERT_EQ(signal(1111, decklink::bmdDetectedVideoInputRGB444 | decklink::bmdDetectedVideoInput10BitDepth), 0);
        EXPECT_EQ(fakeLines("enable 1111 ").second, "r210");
        auto automatic = card("Fake Recorder Auto");
        const std::uint64_t before = automatic->deckLinkSourceDevice()->framesHandedOn();
        ASSERT_TRUE(pumpUntil([&] { return automatic->deckLinkSourceDevice()->framesHandedOn() > before + 10; }));
        EXPECT_TRUE(showing(window, green)) << "the r210 frames do not reach the program";

        ASSERT_EQ(signal(1111, decklink::bmdDetectedVideoInputYCbCr422 | decklink::bmdDetectedVideoInput8BitDepth), 0);
        EXPECT_EQ(fakeLines("enable 1111 ").second, "v210");
        const std::size_t enables = fakeLines("enable 1111 ").first;
        ASSERT_EQ(signal(1111, decklink::bmdDetectedVideoInputRGB444 | decklink::bmdDetectedVideoInput10BitDepth), 0);
        EXPECT_EQ(fakeLines("enable 1111 ").first, enables) << "restarted from v210";
    });
}

TEST_F(StudioCaptureCardSignals, WithoutTheDriverOneLineSaysSoAndNoCardIsListed) {
    ::setenv("HV_DECKLINK_LIBRARY", (home / "no-such-driver" / "libDeckLinkAPI.so").c_str(), 1);
    useOneColourCamera(QColor(0, 255, 0));
    withStudio([&](MainWindow& window, ViewController&, StudioApp&) {
        QMenu* menu = cameraMenu(window);
        ASSERT_TRUE(pumpUntil([&] { return itemTitled(menu, "One Colour") != nullptr; }))
            << "the camera is not in the Camera menu";
        EXPECT_EQ(loggedCount(kNoDriverLine), 1u);
        for (const std::string& title : titles(menu)) EXPECT_EQ(title.find("Fake"), std::string::npos) << title;
        EXPECT_FALSE(HVVideoInputController::sharedController()->hasDeckLinkDrivers());
    });
}

}  // namespace
}  // namespace hv::test
