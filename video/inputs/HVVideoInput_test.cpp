/*
 * Tests how a video input loads, saves and reuses its effect settings, and how it pauses,
 * completes a transition, appears in the switcher, hands on frames and takes a colour lookup
 * table. Most tests set up the fake view controller, the fake scenes or the input itself, call the
 * input, and then read back its state, the scene's values or the user defaults. The input is never
 * passed the fakes, yet its results follow them, so the fixture keeps them alive around it. Timed
 * behaviour is observed by running the main queue for a fixed span.
 */
#include "video/inputs/HVVideoInput.h"

#include <gtest/gtest.h>

#include <QImage>

#include "platform/avio/CaptureDeviceDiscovery.h"
#include "platform/foundation/Dispatch.h"
#include "video/compositor/HVChromaKeyOverlay.h"
#include "video/inputs/HVVideoInputController.h"
#include "video/inputs/HVVideoInputLookupTable.h"
#include "tests/support/CompositorFakeSceneController.h"
#include "tests/support/InputsControllerTest.h"
#include "tests/support/InputsFakeViewController.h"
#include "tests/support/TestEnv.h"
#include "video/SettingsKeys.h"

namespace hv {
namespace {

using namespace input_keys;
using test::InputsFakeInput;

// Members are destroyed in reverse order, so the fixture's reference to the input goes first,
// while the fakes and the resource folder still exist.
class HVVideoInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Comes first so that nothing stored by another test is found when an input loads.
        test::inputsIsolateDefaults();
        HVChromaKeyOverlay::setResourceDirectory(resources.path());
        QImage bricks(32, 18, QImage::Format_RGB32);
        bricks.fill(Qt::red);
        ASSERT_TRUE(bricks.save(QString::fromStdString((resources / "Bricks.jpg").string()), "JPG"));
        QImage backdrop(32, 18, QImage::Format_RGB32);
        backdrop.fill(Qt::blue);
        ASSERT_TRUE(backdrop.save(QString::fromStdString((resources / "Beach.png").string()), "PNG"));
        input = std::make_shared<InputsFakeInput>("Cam", "cam-1");
    }
    // Runs before the members are destroyed, so blocks still queued on the main queue can use the
    // fakes and the input.
    void TearDown() override { DispatchQueue::drainMainQueue(); }

    // Per-input settings are stored under the input's save name, a colon and the setting's key.
    // The prefix has to match the second argument given to the fixture's input.
    std::string key(const char* suffix) { return "cam-1:" + std::string(suffix); }

    test::TempDir resources;
    test::InputsFakeViewController vc;
    test::CompositorFakeSceneController scenes;
    std::shared_ptr<InputsFakeInput> input;
};

TEST_F(HVVideoInputTest, LoadingWithNothingStoredGivesTheDefaults) {
    // Three values are moved off their defaults first. Loading must put them back, which shows
    // that a missing setting is reset and not merely left alone.
    input->setGamma(0.7f);
    input->setLutLevel(0.2f);
    input->setChromaKeyThreshold(0.9f);
    input->loadEffectsSettings();
    EXPECT_FALSE(input->chromaKey());
    auto fx = input->effects();
    EXPECT_FLOAT_EQ(fx->ptz(), 0.0f);
    EXPECT_FALSE(fx->mirror());
    EXPECT_FALSE(fx->rotate());
    EXPECT_FLOAT_EQ(fx->zoom(), 1.0f);
    EXPECT_FLOAT_EQ(fx->panX(), 0.5f);
    EXPECT_FLOAT_EQ(fx->panY(), 0.5f);
    EXPECT_FLOAT_EQ(input->chromaKeyThreshold(), 0.33f);
    EXPECT_FLOAT_EQ(input->lutLevel(), 1.0f);
    EXPECT_FLOAT_EQ(input->gamma(), 0.0f);
    EXPECT_FALSE(input->manualFocus());
    EXPECT_FALSE(input->maxResolution());
    // No stored backdrop: the placeholder, which is never cached.
    ASSERT_TRUE(input->chromaKeyOverlay());
    EXPECT_TRUE(input->chromaKeyOverlay()->standin());
    EXPECT_FLOAT_EQ(input->chromaKeyOverlay()->blurLevel(), 1.0f);
    EXPECT_EQ(input->cachedChromaKeyLayer("scene-A"), nullptr);
}

TEST_F(HVVideoInputTest, SettingsRoundTripThroughTheSceneAndTheDefaults) {
    input->loadEffectsSettings();
    const std::string beach = (resources / "Beach.png").string();
    // The arguments after the path are the blur switch and the blur level, read back below as
    // blur() and blurLevel().
    ASSERT_TRUE(input->createChromaKeyLayerWithImage(&beach, true, 0.4f));
    input->chromaKeyOverlay()->setTransparent(true);
    auto fx = input->effects();
    // PTZ is set as the float 1.0, is expected in the scene as the boolean true, and must load
    // again as 1.0.
    fx->setPtz(1.0f);
    fx->setMirror(true);
    fx->setZoom(1.5f);
    fx->setPanX(0.25f);
    fx->setPanY(0.75f);
    input->setChromaKeyThreshold(0.4f);
    input->setDeinterlace(true);
    input->setGamma(0.1f);
    input->setTemp(0.2f);
    input->setTint(0.3f);
    input->setSaturation(0.4f);
    input->setBrightness(0.5f);
    input->setManualFocusValue(true);
    input->setManualFocusLevel(-0.5f);
    input->setLutLevel(0.6f);
    input->setClutName("Warm");
    input->saveEffectsSettings();

    // Stored forms: MANUAL_FOCUS as a float, the backdrop as a record with a bare file name.
    EXPECT_EQ(UserDefaults::standard().objectForKey(key(kManualFocus)), Value(1.0));
    EXPECT_EQ(scenes.currentScene[key(kChromaKeyImage)]["OrigPath"], "Beach.png");
    EXPECT_EQ(scenes.currentScene[key(kPTZ)], Value(true));

    // A second input with the same save name shares only the stored values with the first, so
    // whatever it shows after loading has been through the scene or the defaults.
    auto fresh = std::make_shared<InputsFakeInput>("Cam", "cam-1");
    fresh->loadEffectsSettings();
    EXPECT_TRUE(fresh->chromaKey());
    ASSERT_TRUE(fresh->chromaKeyOverlay());
    EXPECT_FALSE(fresh->chromaKeyOverlay()->standin());
    EXPECT_EQ(fresh->chromaKeyOverlay()->origPath(), beach);  // the bare name loads from the resource folder
    EXPECT_TRUE(fresh->chromaKeyOverlay()->blur());
    EXPECT_TRUE(fresh->chromaKeyOverlay()->transparent());
    EXPECT_FLOAT_EQ(fresh->chromaKeyOverlay()->blurLevel(), 0.4f);
    // Loading a real backdrop also caches it for the scene, unlike the placeholder in the defaults
    // test.
    EXPECT_EQ(fresh->cachedChromaKeyLayer("scene-A"), fresh->chromaKeyOverlay());
    auto loaded = fresh->effects();
    EXPECT_FLOAT_EQ(loaded->ptz(), 1.0f);
    EXPECT_TRUE(loaded->mirror());
    EXPECT_FLOAT_EQ(loaded->zoom(), 1.5f);
    EXPECT_FLOAT_EQ(loaded->panX(), 0.25f);
    EXPECT_FLOAT_EQ(loaded->panY(), 0.75f);
    EXPECT_FLOAT_EQ(fresh->chromaKeyThreshold(), 0.4f);
    EXPECT_TRUE(fresh->deinterlace());
    EXPECT_FLOAT_EQ(fresh->gamma(), 0.1f);
    EXPECT_FLOAT_EQ(fresh->temp(), 0.2f);
    EXPECT_FLOAT_EQ(fresh->tint(), 0.3f);
    EXPECT_FLOAT_EQ(fresh->saturation(), 0.4f);
    EXPECT_FLOAT_EQ(fresh->brightness(), 0.5f);
    EXPECT_TRUE(fresh->manualFocus());
    EXPECT_FLOAT_EQ(fresh->manualFocusLevel(), -0.5f);
    EXPECT_FLOAT_EQ(fresh->lutLevel(), 0.6f);
    EXPECT_EQ(fresh->clutName(), "Warm");
}

// The same input serves each case in turn, so a value left over from an earlier case would show.
// The second case stores no pan and must give 0.5, not the 0.2 that the first one loaded.
TEST_F(HVVideoInputTest, ScenesKeepTheirOwnValuesAndMissingOnesFallBack) {
    struct Case {
        const char* name;
        Value scene;
        float panX, panY, zoom;
    };
    const std::vector<Case> cases = {
        {"PANX only", Value{{key(kPanX), 0.2}}, 0.2f, 0.5f, 1.0f},
        {"neither pan", Value{{key(kZoom), 2.0}}, 0.5f, 0.5f, 2.0f},
        {"both", Value{{key(kPanX), 0.1}, {key(kPanY), 0.9}}, 0.1f, 0.9f, 1.0f},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        scenes.transitionScene = tc.scene;
        // Passing true reads the transition scene and fills effectsForTransition().
        input->loadEffectsSettings(true);
        auto fx = input->effectsForTransition();
        EXPECT_FLOAT_EQ(fx->panX(), tc.panX);
        EXPECT_FLOAT_EQ(fx->panY(), tc.panY);
        EXPECT_FLOAT_EQ(fx->zoom(), tc.zoom);
    }
}

TEST_F(HVVideoInputTest, SavingThePlaceholderWritesNoBackdropAndNothingHappensTooEarly) {
    input->loadEffectsSettings();
    input->saveEffectsSettings();
    EXPECT_FALSE(scenes.currentScene.contains(key(kChromaKeyImage)));
    // The chroma key switch is still written, so its presence shows that the save ran and left out
    // only the backdrop.
    EXPECT_TRUE(scenes.currentScene.contains(key(kChromaKey)));

    // Before the overlays exist, or without a saveName, nothing is read or written.
    scenes.currentScene = Value::object();
    // Each of the two conditions is tried alone: the overlays are put back before the unnamed
    // input saves, so that only its empty save name can stop the write.
    vc.overlaysExist = false;
    input->saveEffectsSettings();
    EXPECT_TRUE(scenes.currentScene.empty());
    vc.overlaysExist = true;
    auto unnamed = std::make_shared<InputsFakeInput>("x", "");
    unnamed->saveEffectsSettings();
    EXPECT_TRUE(scenes.currentScene.empty());
}

TEST_F(HVVideoInputTest, BackdropsWhoseFileWentAreFoundAgainAndKeptPerScene) {
    const std::string gone = (resources / "gone.png").string();
    const std::string beach = (resources / "Beach.png").string();
    // Both paths name a file that does not exist in the resource folder, so loading has to look
    // elsewhere.
    const Value record{{"OrigPath", gone}, {"CachePath", gone}, {"IsMovie", false}};
    struct Case {
        const char* name;
        std::map<std::string, std::string> located;
        std::optional<std::string> folder;
        std::string expected;
    };
    test::TempDir elsewhere;
    QImage moved(16, 9, QImage::Format_RGB32);
    moved.fill(Qt::green);
    ASSERT_TRUE(moved.save(QString::fromStdString((elsewhere / "gone.png").string()), "PNG"));
    // The folder stays allowed for the remaining cases. The last case still finds nothing, because
    // its backgroundsFolder is unset and the input is given no folder to check.
    HVChromaKeyOverlay::allowBackdropFolder(elsewhere.path());
    const std::vector<Case> cases = {
        {"located by the user", {{gone, beach}}, std::nullopt, beach},
        {"found in the folder to check", {}, elsewhere.path().string(), (elsewhere / "gone.png").string()},
        {"not found: the record stays", {}, std::nullopt, gone},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        // A new input for each case starts with no cached backdrop, so an overlay found for
        // scene-A in one case cannot answer for the next.
        auto fresh = std::make_shared<InputsFakeInput>("Cam", "cam-1");
        vc.located = tc.located;
        vc.backgroundsFolder = tc.folder;
        scenes.currentScene = Value{{key(kChromaKey), true}, {key(kChromaKeyImage), record}};
        fresh->loadEffectsSettings();
        ASSERT_TRUE(fresh->chromaKeyOverlay());
        EXPECT_EQ(fresh->chromaKeyOverlay()->origPath(), tc.expected);
        // Only a backdrop found nowhere makes the studio ask the user where it went.
        EXPECT_EQ(vc.askedAbout, tc.expected == gone ? std::vector<std::string>{gone} : std::vector<std::string>{});
        vc.askedAbout.clear();
        EXPECT_TRUE(fresh->chromaKey());
        // An image backdrop is kept for its scene and reused there.
        EXPECT_EQ(fresh->cachedChromaKeyLayer("scene-A"), fresh->chromaKeyOverlay());
        // The second load must return the same object, not an equal one: the comparison is between
        // shared pointers.
        auto first = fresh->chromaKeyOverlay();
        fresh->loadEffectsSettings();
        EXPECT_EQ(fresh->chromaKeyOverlay(), first);
    }
}

TEST_F(HVVideoInputTest, CompletingATransitionTakesTheTransitionSide) {
    scenes.transitionScene = Value{{key(kChromaKey), true}, {key(kZoom), 3.0}};
    input->loadEffectsSettings(true);
    // The scene switches chroma key on but names no image, so this overlay is a placeholder. It is
    // held here so that its identity can be checked once the transition completes.
    auto transitionBackdrop = input->chromaKeyOverlayForTransition();
    ASSERT_TRUE(transitionBackdrop);
    input->completeTransition();
    EXPECT_TRUE(input->chromaKey());
    EXPECT_EQ(input->chromaKeyOverlay(), transitionBackdrop);
    EXPECT_EQ(input->chromaKeyOverlayForTransition(), nullptr);
    EXPECT_FLOAT_EQ(input->effects()->zoom(), 3.0f);
    // A new record has zoom 0, whereas loading a scene without a stored zoom gives 1, so this also
    // shows that nothing has been loaded into it.
    EXPECT_FLOAT_EQ(input->effectsForTransition()->zoom(), 0.0f);  // a new record
    EXPECT_EQ(input->defaultBackground(), transitionBackdrop);     // the placeholders swapped
}

// Save names ending in -SampleVideo are excluded under that shared suffix, not under their full
// names. Excluding one therefore hides the other, and including either brings both back.
TEST_F(HVVideoInputTest, SampleVideosShareOneSwitcherEntry) {
    auto one = std::make_shared<InputsFakeInput>("One", "a-SampleVideo");
    auto two = std::make_shared<InputsFakeInput>("Two", "b-SampleVideo");
    EXPECT_TRUE(one->includeInSwitcher());  // no list excludes nothing
    one->setIncludeInSwitcher(false);
    EXPECT_FALSE(two->includeInSwitcher());
    EXPECT_TRUE(input->includeInSwitcher());
    // Excluding a second time must not add a duplicate; the list below still has a single entry.
    one->setIncludeInSwitcher(false);
    EXPECT_EQ(UserDefaults::standard().objectForKey(kExcludedFromSwitcherDefault), Value::array({"-SampleVideo"}));
    two->setIncludeInSwitcher(true);
    EXPECT_TRUE(one->includeInSwitcher());
    input->setAsDefaultCamera();
    EXPECT_EQ(UserDefaults::standard().stringForKey(kDefaultCamDefault), "cam-1");
}

TEST_F(HVVideoInputTest, PausingStopsOnlyInputsWithoutSound) {
    input->setRunning(true);
    // With sound, pause() leaves the input running and not paused, and the matching unpause()
    // changes nothing.
    input->audio = true;
    input->pause();
    EXPECT_TRUE(input->running());
    EXPECT_FALSE(input->paused());
    input->unpause();
    EXPECT_TRUE(input->running());

    input->audio = false;
    // Gives the input a picture to lose, so the null check after pausing shows that the buffer was
    // cleared.
    input->setImageBuffer(media::PixelBuffer::create(8, 8, media::kPixelFormat_32BGRA));
    input->pause();
    EXPECT_FALSE(input->running());
    EXPECT_TRUE(input->paused());
    EXPECT_EQ(input->imageBuffer(), nullptr);
    input->unpause();
    EXPECT_TRUE(input->running());
    EXPECT_FALSE(input->paused());
    EXPECT_EQ(input->camInfoString(), "");
    input->setCurrentResolutionHeight(1080);
    EXPECT_EQ(input->camInfoString(), "Resolution: 1080p");
}

TEST_F(HVVideoInputTest, TheWatchdogHandsASilentInputOnAndStopsAfterSwitchingOff) {
    test::TempDir dev, sys;
    // Discovery looks in two temporary folders instead of the machine's own device folders. It is
    // declared before the controller that uses it, so it is destroyed after it.
    avio::CaptureDeviceDiscovery discovery(dev.path().string(), sys.path().string());
    HVVideoInputController controller(test::isolatedInputOptions(discovery));
    controller.addInput("cam-1", [&] { return input; });
    input->setRunning(true);

    // Never delivered: the black placeholder, handed on about every 0.3 s.
    const int before = vc.programHandOffs.load();
    DispatchQueue::runMainQueueFor(1.0);
    EXPECT_EQ(input->imageBuffer(), vc.black);
    const int silentHandOffs = vc.programHandOffs.load() - before;
    // At about 0.3 s apart, one second holds about three hand-offs. The bounds of 1 and 5 leave
    // room for a slow or uneven timer.
    EXPECT_GE(silentHandOffs, 1);
    EXPECT_LE(silentHandOffs, 5);

    // Delivered once, then silent: the last frame stays.
    auto frame = media::PixelBuffer::create(8, 8, media::kPixelFormat_32BGRA);
    controller.captureVideo(nullptr, frame, nullptr, input);
    controller.rendereredFrame();
    // Half a second is longer than the interval of about 0.3 s, so the watchdog has had time to
    // act on the silence, and the delivered frame must not have given way to the black
    // placeholder.
    DispatchQueue::runMainQueueFor(0.5);
    EXPECT_EQ(input->imageBuffer(), frame);

    input->setRunning(false);
    EXPECT_FALSE(input->hasWatchdogTimer());
    // The timer is gone at once, but a tick already under way may still hand on a frame. The count
    // is taken after this wait, and the next 0.6 s, about two intervals, must add nothing.
    DispatchQueue::runMainQueueFor(0.3);  // the last tick
    const int afterStop = vc.programHandOffs.load();
    DispatchQueue::runMainQueueFor(0.6);
    EXPECT_EQ(vc.programHandOffs.load(), afterStop);
    EXPECT_EQ(input->imageBuffer(), nullptr);
}

TEST(HVVideoInputLookupTable, TablesMapColoursAtTheirIntensity) {
    // A 4-cube strip (16 × 4) that inverts red.
    const int n = 4;
    std::vector<uint8_t> bgra(size_t(n * n) * n * 4);
    for (int b = 0; b < n; ++b)
        for (int g = 0; g < n; ++g)
            for (int r = 0; r < n; ++r) {
                // Each picture row holds all the blue tiles side by side. For r = 3, g = 1, b = 2
                // the pixel is 16 + 8 + 3 = 27, which is byte 108 of 256.
                uint8_t* p = &bgra[(size_t(g) * n * n + b * n + r) * 4];
                p[0] = uint8_t(b * 255 / (n - 1));
                p[1] = uint8_t(g * 255 / (n - 1));
                // Red runs 255, 170, 85, 0 as r goes from 0 to 3, while green and blue keep their
                // identity values.
                p[2] = uint8_t(255 - r * 255 / (n - 1));
                p[3] = 255;
            }
    auto full = lookupTableCube(n * n, n, bgra.data(), size_t(n * n) * 4, 1.0f);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->dimension, n);
    auto at = [&](const image::CubeData& cube, int r, int g, int b, int c) {
        // Has to match the order in which lookupTableCube fills the cube: red fastest, then green,
        // then blue, with four floats to an entry.
        return cube.values[((size_t(b) * n + g) * n + r) * 4 + c];
    };
    EXPECT_NEAR(at(*full, 0, 1, 2, 0), 1.0f, 0.01f);
    EXPECT_NEAR(at(*full, 3, 1, 2, 0), 0.0f, 0.01f);
    EXPECT_NEAR(at(*full, 3, 1, 2, 1), 1.0f / 3, 0.01f);
    auto half = lookupTableCube(n * n, n, bgra.data(), size_t(n * n) * 4, 0.5f);
    // Red 0 maps to 1 in the table, so half intensity lands midway at 0.5.
    EXPECT_NEAR(at(*half, 0, 0, 0, 0), 0.5f, 0.01f);
    auto none = lookupTableCube(n * n, n, bgra.data(), size_t(n * n) * 4, 0.0f);
    // At intensity 0 red 3 keeps its identity value of 1, although the table holds 0 there.
    EXPECT_NEAR(at(*none, 3, 0, 0, 0), 1.0f, 0.01f);
    // Other layouts give no table.
    EXPECT_EQ(lookupTableCube(10, 7, bgra.data(), 40, 1.0f), nullptr);
}

TEST_F(HVVideoInputTest, ALookupFileBecomesTheInputsFilterAndAMissingOneNone) {
    // 64 × 8 is a strip, since 8² = 64, and gives a cube of dimension 8.
    QImage strip(64, 8, QImage::Format_ARGB32);
    strip.fill(Qt::white);
    const std::string path = (resources / "lut.png").string();
    ASSERT_TRUE(strip.save(QString::fromStdString(path), "PNG"));
    input->setClutPath(path);
    ASSERT_TRUE(input->clut());
    EXPECT_EQ(input->clut()->name(), "CIColorCube");
    // Follows a successful load, so the null result shows that a failed one drops the earlier
    // filter instead of keeping it.
    input->setClutPath((resources / "missing.png").string());
    EXPECT_EQ(input->clut(), nullptr);
    input->setClutPath("");
    EXPECT_EQ(input->clut(), nullptr);
}

}  // namespace
}  // namespace hv
