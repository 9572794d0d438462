// Output shape and picture-in-picture shape: the menus' tags and ticks, the
// main window following the aspect, the output-height fallback, the inset's
// shape and its place after a drag, and the paste-as-overlay item.
#include <gtest/gtest.h>

// First: the controller's header uses a name Qt defines as a macro.
#include "tests/support/AppControllerFixture.h"

#include <QMimeData>
#include <QUrl>

#include "tests/support/CompositorFakeSceneController.h"
#include "video/compositor/HVPIPSettings.h"

namespace hv {
namespace {

using Ticks = std::vector<int>;

class ViewControllerShape : public test::AppControllerFixture {
protected:
    ViewControllerShape() {
        make();
        controller->setPipSettings(pip);
    }
    std::shared_ptr<HVPIPSettings> pip = std::make_shared<HVPIPSettings>();
};

TEST_F(ViewControllerShape, AspectTagsAndTheirTicks) {
    const float display = 1.6f;
    struct Row {
        int tag;
        float aspect;
    } tags[] = {{0, 1.7777778f}, {1, 1.7777778f}, {2, 1.3333334f}, {3, 1.0f},       {4, 0.5625f},
                {5, display},    {6, 2.1333334f}, {7, 2.0f},       {42, 1.7777778f}};
    for (const Row& r : tags) EXPECT_FLOAT_EQ(ViewController::aspectForTag(r.tag, display), r.aspect) << r.tag;

    struct Tick {
        float aspect, display;
        Ticks ticked;
    } ticks[] = {
        {1.7777778f, 1.7777778f, {1}},  // a 16:9 display never ticks the screen-shape item
        {1.78f, 1.7777778f, {1}},       // within 0.01
        {1.6f, 1.6f, {5}},
        {1.3333334f, 1.3333334f, {2, 5}},
        {1.0f, 1.6f, {3}},
        {0.5625f, 1.6f, {4}},
        {2.1333334f, 1.6f, {6}},
        {2.0f, 1.6f, {7}},
        {1.5f, 1.6f, {}},
    };
    for (const Tick& t : ticks)
        EXPECT_EQ(ViewController::aspectMenuTicks(t.aspect, t.display), t.ticked) << t.aspect << " on " << t.display;
}

TEST_F(ViewControllerShape, TallKeepsASixteenByNineWindowAndTwoToOneWidensItAroundItsCentre) {
    struct Row {
        float aspect;
        double width, x, shape;
    } rows[] = {
        {0.5625f, 1280, 100, 1.7777778},                            // tall
        {1.0f, 1280, 100, 1.7777778},                               // square
        {1.3333334f, 1280, 100, 1.7777778}, {2.0f, 1440, 20, 2.0},  // centre 740 kept
        {2.1333334f, 1536, -28, 2.1333334},
    };
    for (const Row& r : rows) {
        view.mainFrame = {100, 50, 1280, 720};
        controller->setAspect(r.aspect, false);
        EXPECT_NEAR(view.mainFrame.width, r.width, 0.5) << r.aspect;
        EXPECT_NEAR(view.mainFrame.x, r.x, 0.5) << r.aspect;
        EXPECT_EQ(view.mainFrame.y, 50);
        EXPECT_EQ(view.mainFrame.height, 720);
        EXPECT_NEAR(view.shapeAspect, r.shape, 1e-4);
        EXPECT_NEAR(view.shapeMinimum.width, 460 * r.shape, 0.01);
        EXPECT_NEAR(view.shapeMaximum.width, 720 * r.shape, 0.01);
        EXPECT_EQ(view.shapeMaximum.height, 720);
        EXPECT_FLOAT_EQ(float(defaults->doubleForKey("ASPECT_RATIO")), r.aspect);
    }
    EXPECT_EQ(capture.count("setEngineAspect"), 0) << "only the window follows without a change";
}

TEST_F(ViewControllerShape, AChangedAspectReachesEngineCachesOverlaysGrabbersAndMenu) {
    controller->mAskingAboutResuming = true;
    view.sheets[AlertHost::MainWindow] = [](int, bool) {};
    view.screen = {0, 0, 1920, 1080};
    controller->aspectPicked(3);
    EXPECT_EQ(capture.calls,
              (std::vector<std::string>{"setEngineAspect", "clearSceneCaches", "setCurrentSceneLastAspect",
                                        "setupOverlayLayers", "fixPIP", "updateStreamPrefs"}));
    EXPECT_FLOAT_EQ(capture.lastAspect, 1.0f);
    EXPECT_EQ(services.count("stopDisplayStreams"), 1);
    EXPECT_EQ(controller->shapeMenus().aspect, Ticks{3});
    EXPECT_EQ(view.endedSheets, 1) << "the resume question depends on the aspect";
}

TEST_F(ViewControllerShape, AStoredHeightTheEncoderCannotMakeFallsBackTo720) {
    struct Row {
        Value stored;
        float aspect;
        int maxWidth, maxHeight;
        int height;
        Value after;
    } rows[] = {
        {nullptr, 1.7777778f, 3840, 3840, 720, nullptr},
        {2160, 1.7777778f, 3840, 3840, 2160, 2160},
        {2160, 1.7777778f, 3800, 3840, 720, 720},  // 3840 wide at 16:9
        {1080, 1.7777778f, 1920, 1080, 1080, 1080},
        {1080, 0.5625f, 1920, 1920, 1080, 1080},  // 1920 tall
        {1440, 0.5625f, 3840, 1920, 720, 720},    // 2560 tall
        {1080, 1.0f, 1000, 3840, 720, 720},
    };
    for (const Row& r : rows) {
        if (r.stored.is_null())
            defaults->removeObjectForKey("STREAM_HEIGHT");
        else
            defaults->setObject("STREAM_HEIGHT", r.stored);
        capture.aspect = r.aspect;
        services.encoderWidth = r.maxWidth, services.encoderHeight = r.maxHeight;
        controller->updateSizeMenu();
        EXPECT_EQ(controller->shapeMenus().size, Ticks{r.height}) << r.stored << " at " << r.aspect;
        EXPECT_EQ(defaults->objectForKey("STREAM_HEIGHT"), r.after) << r.stored << " at " << r.aspect;
    }
}

TEST_F(ViewControllerShape, APickedHeightReloadsEverythingOnlyWhenTheRenderHeightChanges) {
    controller->sizePicked(720);
    EXPECT_EQ(capture.count("setupOverlayLayers"), 0);
    EXPECT_EQ(services.count("resetInputs"), 1);
    controller->sizePicked(1080);
    EXPECT_EQ(capture.count("setupOverlayLayers"), 1);
    EXPECT_EQ(defaults->integerForKey("STREAM_HEIGHT"), 1080);
    EXPECT_EQ(controller->shapeMenus().size, Ticks{1080});
}

TEST_F(ViewControllerShape, InsetShapesTicksAndTheCircle) {
    struct Tag {
        int tag;
        float aspect;
        bool round;
    } tags[] = {{2, 1.3333334f, false}, {3, 1.0f, false}, {4, 0.5625f, false}, {5, 1.0f, true}, {9, 1.7777778f, false}};
    for (const Tag& t : tags) {
        EXPECT_FLOAT_EQ(ViewController::pipShapeForTag(t.tag).aspect, t.aspect) << t.tag;
        EXPECT_EQ(ViewController::pipShapeForTag(t.tag).round, t.round) << t.tag;
    }
    struct Tick {
        float aspect;
        bool round;
        Ticks ticked;
    } ticks[] = {{1.7777778f, false, {1}}, {1.5001f, false, {1}}, {1.5f, false, {2}},
                 {1.3333334f, false, {2}}, {1.0f, false, {3}},    {0.5625f, false, {4}},
                 {0.99f, false, {4}},      {1.0f, true, {5}},     {1.7777778f, true, {5}}};
    for (const Tick& t : ticks)
        EXPECT_EQ(ViewController::pipAspectMenuTicks(t.aspect, t.round), t.ticked) << t.aspect << " " << t.round;

    controller->updatePIPAspectMenu();
    EXPECT_EQ(controller->shapeMenus().pip, Ticks{1}) << "nothing stored: 16:9";
    controller->pipAspectPicked(5);
    loop.drain();
    EXPECT_EQ(services.scene["PIP_ASPECT_RATIO"], Value(1.0f));
    EXPECT_EQ(services.scene["PIP_IS_ROUND"], Value(true));
    EXPECT_TRUE(pip->round());
    EXPECT_FLOAT_EQ(pip->aspect(), 1.0f);
    EXPECT_FLOAT_EQ(pip->selectedAspect(), 1.0f);
    EXPECT_EQ(controller->shapeMenus().pip, Ticks{5}) << "only the circle";
    EXPECT_EQ(capture.count("fixPIP"), 1);
}

TEST_F(ViewControllerShape, ADraggedInsetStoresThreeFloatsThatTheSettingsReadBack) {
    pip->setPercentage(0.31f);
    pip->setLocation({0.4f, 0.12f});
    services.clear();
    controller->doneDraggingPIP();
    EXPECT_EQ(services.calls(),
              (std::vector<std::string>{"setObjectForCurrentScene:pip_x", "setObjectForCurrentScene:pip_y",
                                        "setObjectForCurrentScene:pip_size"}));
    for (const char* key : {"pip_x", "pip_y", "pip_size"}) EXPECT_TRUE(services.scene[key].is_number_float()) << key;

    // Another scene, then this one again: the settings are filled from the scene.
    test::CompositorFakeSceneController scenes;
    scenes.currentScene["pip_x"] = 0.9f;
    auto other = std::make_shared<HVPIPSettings>();
    other->setupForTransition(false);
    EXPECT_FLOAT_EQ(float(other->location().x), 0.9f);
    for (const char* key : {"pip_x", "pip_y", "pip_size"}) scenes.currentScene[key] = services.scene[key];
    auto back = std::make_shared<HVPIPSettings>();
    back->setupForTransition(false);
    EXPECT_FLOAT_EQ(float(back->location().x), 0.4f);
    EXPECT_FLOAT_EQ(float(back->location().y), 0.12f);
    EXPECT_FLOAT_EQ(back->percentage(), 0.31f);
}

TEST_F(ViewControllerShape, PasteAsOverlayNeedsTextOrAPictureAndAnyFilesMustHoldOne) {
    using Content = ViewController::PasteboardContent;
    struct Row {
        const char* what;
        Content content;
        bool enabled;
    } rows[] = {
        {"nothing", {}, false},
        {"text", {true, false, false, {}}, true},
        {"styled text", {false, true, false, {}}, true},
        {"a picture", {false, false, true, {}}, true},
        {"a text file", {true, false, false, {"/tmp/notes.txt"}}, false},
        {"a PDF and text", {true, true, false, {"/tmp/a.pdf"}}, false},
        {"a PNG among others", {true, false, false, {"/tmp/a.txt", "/tmp/b.PNG"}}, true},
        {"a JPEG", {false, false, false, {"/tmp/photo.jpeg"}}, true},
        {"a JPG", {false, false, false, {"/tmp/photo.jpg"}}, true},
        {"a GIF", {false, false, false, {"/tmp/anim.gif"}}, true},
        {"a TIFF", {false, false, false, {"/tmp/scan.tiff"}}, false},
    };
    for (const Row& r : rows) EXPECT_EQ(ViewController::pasteAsOverlayEnabled(r.content), r.enabled) << r.what;

    QMimeData data;
    data.setUrls({QUrl::fromLocalFile("/tmp/a.txt"), QUrl("https://example.com/b.png")});
    Content content = ViewController::pasteboardContent(data);
    EXPECT_EQ(content.fileURLs, std::vector<std::string>{"/tmp/a.txt"}) << "only local files count as files";
    EXPECT_FALSE(ViewController::pasteAsOverlayEnabled(content));
    data.setHtml("<b>bold</b>");
    EXPECT_TRUE(ViewController::pasteboardContent(data).hasAttributedString);
}

TEST_F(ViewControllerShape, InlineMessagesKeepAWelcomeUp) {
    controller->displayInlineWelcomeMessage("Signed in", "Thanks");
    loop.drain();
    EXPECT_EQ(capture.count("welcome:Signed in|Thanks"), 1);
    EXPECT_TRUE(controller->showingWelcomeMessage());
    controller->displayInlineMessage("Later");
    loop.drain();
    EXPECT_EQ(services.count("displayInlineMessage:Later"), 0) << "the welcome stays";
    controller->setShowingWelcomeMessage(false);
    controller->displayInlineMessage("Now");
    loop.drain();
    EXPECT_EQ(services.count("displayInlineMessage:Now"), 1);
    EXPECT_TRUE(controller->showMessage());
}

TEST_F(ViewControllerShape, ThePlayerStartsWithTheStoredMovieVolume) {
    controller->setupPlayer();
    EXPECT_EQ(services.count("doSetVolume:1=1.000000"), 1) << "1.0 when none is stored";
    defaults->setObject("volumebus_1", 0.25);
    controller->setupPlayer();
    EXPECT_EQ(services.count("doSetVolume:1=0.250000"), 1);
}

}  // namespace
}  // namespace hv
