/*
 * Checks the input registry from discovery through selection to the frame slots, with fake inputs
 * and test cameras in place of real devices. Every test calls startController() before it acts on
 * controller; conditions that matter at start-up, such as cameras already present, are set up
 * before that. Arrivals, announcements and delayed work pass through the main queue, so tests
 * drain or run it before they look at the outcome. Selection tests compare save names in order and
 * read scenes to see what was stored, while slot tests number their frames to trace a drawn buffer
 * to its delivery.
 */
#include "video/inputs/HVVideoInputController.h"

#include <gtest/gtest.h>

#include <chrono>

#include "platform/avio/CaptureDeviceDiscovery.h"
#include "platform/avio/CaptureTestDevice.h"
#include "platform/foundation/Dispatch.h"
#include "tests/support/InputsControllerTest.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Wait.h"
#include "video/SettingsKeys.h"

namespace hv {
namespace {

using test::InputsFakeInput;

// Keeps the order of the list, so a comparison checks the order as well as the members.
std::vector<std::string> names(const HVVideoInputList& inputs) {
    std::vector<std::string> out;
    for (const auto& input : inputs) out.push_back(input->saveName());
    return out;
}

class HVVideoInputControllerTest : public test::InputsControllerTest {
protected:
    std::shared_ptr<InputsFakeInput> add(const std::string& name, const std::string& saveName,
                                         const std::string& maker = "") {
        auto input = std::make_shared<InputsFakeInput>(name, saveName, maker);
        // Expects the registry to hand back the very object made here, which shows that the save
        // name was not taken yet. The fake's own type is returned so that tests can reach its
        // controls.
        EXPECT_EQ(controller->addInput(saveName, [&] { return input; }), input);
        return input;
    }

    static std::shared_ptr<avio::CaptureTestDevice> testCamera(const std::string& id, const std::string& name,
                                                               const std::string& maker = "Halvo Vida tests") {
        avio::CaptureTestDeviceConfiguration config;
        config.identity.uniqueID = id;
        config.identity.localizedName = name;
        config.identity.manufacturer = maker;
        config.modes = {{media::fourCC("yuvs"), 320, 180, 30}};
        return avio::CaptureTestDevice::create(config);
    }
};

// --- Discovery and hot-plug -----------------------------------------------------

TEST_F(HVVideoInputControllerTest, CamerasOfOneNameAreNamedUniquelyInDiscoveryOrder) {
    vc.cameraNeeded = false;
    // The three share a display name and differ in identifier, so only the registry can tell their
    // names apart.
    for (const char* id : {"test:a", "test:b", "test:c"}) discovery->registerTestDevice(testCamera(id, "Cam"));
    startController();
    HVVideoInputList inputs = controller->videoInputs();
    ASSERT_EQ(inputs.size(), 3u);
    EXPECT_EQ(inputs[0]->name(), "Cam");
    // Numbering starts at 2; the first camera keeps its plain name.
    EXPECT_EQ(inputs[1]->name(), "Cam 2");
    EXPECT_EQ(inputs[2]->name(), "Cam 3");
    EXPECT_EQ(names(inputs), (std::vector<std::string>{"test:a", "test:b", "test:c"}));
    // A fourth arriving later takes the next free number; names freed by departures are reused.
    auto fourth = testCamera("test:d", "Cam");
    discovery->registerTestDevice(fourth);
    // The arrival is handled on the main queue, so the fourth input is expected only after this
    // drain.
    DispatchQueue::drainMainQueue();
    ASSERT_EQ(controller->videoInputs().size(), 4u);
    EXPECT_EQ(controller->videoInputs()[3]->name(), "Cam 4");
    EXPECT_EQ(controller->uniqueName("Other"), "Other");
}

TEST_F(HVVideoInputControllerTest, SimulateNoCamLeavesTheBuiltInCameraOutAtStartOnly) {
    vc.cameraNeeded = false;
    // Set before startController(), because the default matters for the cameras found at start.
    UserDefaults::standard().setBool(kSimulateNoCamDefault, true);
    auto builtIn = testCamera("0x1410000005ac8514", "FaceTime HD Camera", "Apple Inc.");
    discovery->registerTestDevice(builtIn);
    discovery->registerTestDevice(testCamera("test:usb", "USB Camera"));
    startController();
    EXPECT_EQ(names(controller->videoInputs()), std::vector<std::string>{"test:usb"});
    // Re-plugged, it arrives through the connected notification.
    discovery->unregisterTestDevice(builtIn);
    // A new device object with the same identifier, as when a real camera is plugged in again.
    auto again = testCamera("0x1410000005ac8514", "FaceTime HD Camera", "Apple Inc.");
    discovery->registerTestDevice(again);
    DispatchQueue::drainMainQueue();
    // The default is still set, so this shows that it does not hold back later arrivals. The
    // camera comes last because it was registered last.
    EXPECT_EQ(names(controller->videoInputs()), (std::vector<std::string>{"test:usb", "0x1410000005ac8514"}));
}

TEST_F(HVVideoInputControllerTest, HotPlugRegistersAnnouncesAndRemovesAfterReleasingTheLock) {
    vc.cameraNeeded = false;
    startController();
    std::vector<std::shared_ptr<void>> announced;
    // Starts at -1, a size that cannot occur, so an observer that never ran is told apart from an
    // empty registry.
    std::atomic<int> seenFromOtherThread{-1};
    NotificationObservation observation(
        NotificationCenter::defaultCenter(),
        NotificationCenter::defaultCenter().addObserver(
            kHVInputDevicesChangedNotification, nullptr, [&](const Notification& n) {
                announced.push_back(n.object);
                // Another thread can reach the registry meanwhile.
                std::thread t([&] { seenFromOtherThread = int(controller->videoInputs().size()); });
                t.join();
            }));
    auto camera = testCamera("test:hot", "Hot Cam");
    discovery->registerTestDevice(camera);
    DispatchQueue::drainMainQueue();
    ASSERT_EQ(controller->videoInputs().size(), 1u);
    HVVideoInputRef input = controller->videoInputs()[0];
    // A size of 1 shows that the input was already registered when its arrival was announced.
    EXPECT_EQ(seenFromOtherThread.load(), 1);
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_EQ(announced[0].get(), input.get());
    // The first input of an empty registry joins the program at once.
    EXPECT_EQ(controller->currentInputs(), HVVideoInputList{input});
    EXPECT_TRUE(input->running());

    // Registered twice: one input.
    controller->avCaptureDeviceConnected(camera);
    EXPECT_EQ(controller->videoInputs().size(), 1u);

    discovery->unregisterTestDevice(camera);
    DispatchQueue::drainMainQueue();
    EXPECT_TRUE(controller->videoInputs().empty());
    EXPECT_TRUE(controller->currentInputs().empty());  // until the main window controller picks again
    EXPECT_FALSE(input->running());
    EXPECT_FALSE(input->newFrame());
    ASSERT_EQ(announced.size(), 2u);
    // A size of 0 shows that the input had left the registry before its departure was announced.
    EXPECT_EQ(seenFromOtherThread.load(), 0);
    // A departure of a device with no input does nothing.
    controller->avCaptureDeviceDisconnected(camera);
    EXPECT_EQ(announced.size(), 2u);
}

// The pick comes no sooner than half a second after creation (a timer never
// fires early; a busy machine only makes it later), and it comes once.
TEST_F(HVVideoInputControllerTest, StartUpPickHalfASecondLaterAnnouncesAndTurnsPipOffWithoutInputs) {
    std::vector<bool> objects;
    std::vector<std::chrono::steady_clock::time_point> times;
    NotificationObservation observation(NotificationCenter::defaultCenter(),
                                        NotificationCenter::defaultCenter().addObserver(
                                            kHVInputDevicesChangedNotification, nullptr, [&](const Notification& n) {
                                                // Records only whether an object came with the
                                                // announcement; the start-up pick passes null, which
                                                // is stored as false.
                                                objects.push_back(n.object != nullptr);
                                                times.push_back(std::chrono::steady_clock::now());
                                            }));
    // Both flags are switched on first, so that finding them off at the end proves the pick turned
    // them off.
    vc.programPIPSettings->setCamPIP(true);
    vc.programPIPSettings->setScreenPIP(true);
    HVVideoInputController::Options options = isolatedOptions();
    options.pickAfterDelay = true;
    // Taken before the controller is created, so the measured time includes the whole delay and
    // the lower bound below holds.
    const auto created = std::chrono::steady_clock::now();
    startController(options);
    // Returns as soon as the first announcement is there; the long limit matters only on a busy
    // machine.
    DispatchQueue::runMainQueueFor(test::kGenerousSeconds, [&] { return !objects.empty(); });
    DispatchQueue::runMainQueueFor(0.5);  // room for a second announcement, which must not come
    EXPECT_EQ(objects, std::vector<bool>{false});
    ASSERT_EQ(times.size(), 1u);
    EXPECT_GE(times[0] - created, std::chrono::milliseconds(500));
    EXPECT_FALSE(vc.programPIPSettings->camPIP());
    EXPECT_FALSE(vc.programPIPSettings->screenPIP());
    // One update means the settings reached the engine once, together, and not once for each flag.
    EXPECT_EQ(vc.engineSettingsUpdates.load(), 1);
    EXPECT_EQ(controller->defaultCamera(), "");
}

// --- Selection ------------------------------------------------------------------------

TEST_F(HVVideoInputControllerTest, ShiftClicksAddUpToNineAndNeverEmptyTheList) {
    startController();
    std::vector<std::shared_ptr<InputsFakeInput>> inputs;
    for (int i = 1; i <= 10; ++i) inputs.push_back(add("Cam " + std::to_string(i), "id" + std::to_string(i)));
    ASSERT_EQ(controller->currentInputs().size(), 1u);  // the first arrival
    // Eight additions to the one input that joined on arrival make nine, the full list.
    for (int i = 1; i < 9; ++i) EXPECT_TRUE(controller->toggleInput(inputs[i], true, true, false));
    EXPECT_EQ(controller->currentInputs().size(), 9u);
    EXPECT_TRUE(controller->moreThanOneInputSelected());
    EXPECT_EQ(controller->numInputsSelected(), 9);

    // The tenth is refused and nothing changes.
    const std::vector<std::string> before = controller->currentInputList(false);
    EXPECT_FALSE(controller->toggleInput(inputs[9], true, true, false));
    EXPECT_EQ(controller->currentInputList(false), before);
    // A refused input must not be started, or it would run without being shown.
    EXPECT_FALSE(inputs[9]->running());
    EXPECT_EQ(scenes.currentScene[kLastCamerasSetting].size(), 9u);

    // A shift-click removes; on the only input it keeps it and answers YES.
    for (int i = 8; i >= 1; --i) EXPECT_TRUE(controller->toggleInput(inputs[i], true, true, false));
    EXPECT_EQ(controller->currentInputList(false), std::vector<std::string>{"id1"});
    EXPECT_TRUE(controller->toggleInput(inputs[0], true, true, false));
    EXPECT_EQ(controller->currentInputList(false), std::vector<std::string>{"id1"});
    EXPECT_FALSE(controller->moreThanOneInputSelected());

    // A plain toggle makes the input the only entry.
    controller->toggleInput(inputs[4], true, false, false);
    EXPECT_TRUE(controller->toggleInput(inputs[2], false, true, false));
    EXPECT_EQ(controller->currentInputList(false), std::vector<std::string>{"id3"});
    EXPECT_EQ(scenes.currentScene[kLastCamerasSetting], Value::array({"id3"}));
}

TEST_F(HVVideoInputControllerTest, ClicksKeepPictureInPictureEntriesAndTitles) {
    startController();
    auto a = add("A", "a"), b = add("B", "b"), c = add("C", "c");
    auto titles = add("Titles", "t");
    titles->setTitles(true);
    controller->setFullScreenTitles(true);

    struct Case {
        const char* name;
        // The order matters, since a plain click with picture in picture drops the first entry and
        // keeps the rest.
        std::vector<HVVideoInputRef> before;
        bool pip;
        bool shiftKey;
        HVVideoInputRef clicked;
        std::vector<std::string> after;
    };
    const std::vector<Case> cases = {
        {"plain click on a new input replaces all", {a, b}, false, false, c, {"c"}},
        {"plain click with PIP keeps the others behind", {a, b}, true, false, c, {"c", "b"}},
        {"plain click on a selected input leaves it alone", {a, b}, true, false, b, {"b"}},
        {"shift click adds", {a}, false, true, c, {"a", "c"}},
        {"titles survive a plain click", {a, titles}, false, false, c, {"c", "t"}},
        {"a title input toggles as with shift", {a}, false, false, titles, {"a", "t"}},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        controller->removeAllCams();
        // Built with shift toggles and without saving, so the list has exactly this order and the
        // scene is not written on purpose.
        for (const auto& in : tc.before) controller->toggleInput(in, true, false, false);
        vc.pipOn = tc.pip;
        vc.shift = tc.shiftKey;
        controller->toggleInputForClick(tc.clicked);
        EXPECT_EQ(controller->currentInputList(false), tc.after);
    }
    // The title input does not count as a selected input.
    EXPECT_FALSE(controller->moreThanOneInputSelected());
    // The last case ended with {a, t}: two entries less the titles leave one.
    EXPECT_EQ(controller->numInputsSelected(), 1);
}

TEST_F(HVVideoInputControllerTest, PickFallsBackInOrderAndKeepsTheRememberedList) {
    startController();
    auto usb = add("USB", "usb");
    auto apple = add("FaceTime", "apple", "Apple Inc.");
    auto system = add("System", "system");
    system->setDefaultAVCaptureDevice(true);
    // Registered last but first by name, so the last-resort case shows that the fallback follows
    // the sorted order.
    auto first = add("Another", "another");

    struct Case {
        const char* name;
        Value lastCameras;  // null: the scene has none
        const char* defaultCam;
        bool appleGone;
        bool systemGone;
        std::vector<std::string> picked;
        // Names that are gone must still be here after a fallback pick, so that the input is found
        // again on its return.
        Value storedAfter;
    };
    const std::vector<Case> cases = {
        {"remembered inputs, gone ones skipped",
         Value::array({"gone", "system", "usb"}),
         "",
         false,
         false,
         {"system", "usb"},
         Value::array({"gone", "system", "usb"})},
        {"none left: the default camera", Value::array({"gone"}), "usb", false, false, {"usb"}, Value::array({"gone"})},
        {"then the built-in camera", Value::array({"gone"}), "", false, false, {"apple"}, Value::array({"gone"})},
        {"then the system default", Value::array({"gone"}), "", true, false, {"system"}, Value::array({"gone"})},
        {"then the first in the switcher", Value::array({"gone"}), "", true, true, {"another"}, Value::array({"gone"})},
        {"a scene without a list stores the fallback", Value(), "", false, false, {"apple"}, Value::array({"apple"})},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        // Each case starts from an empty scene; otherwise a list stored by an earlier case would
        // be picked from.
        scenes.currentScene = Value::object();
        if (!tc.lastCameras.is_null()) scenes.currentScene[kLastCamerasSetting] = tc.lastCameras;
        UserDefaults::standard().setString(kDefaultCamDefault, tc.defaultCam);
        // Hiding stands for a departed device here, as the input itself stays registered.
        apple->isHidden = tc.appleGone;
        system->isHidden = tc.systemGone;
        // Leaves the last step only inputs that belong in the switcher to choose from.
        if (tc.systemGone) usb->setIncludeInSwitcher(false);
        // Needed because pickCam adds to the list: entries left from the case before would prevent
        // a fallback.
        controller->removeAllCams();
        controller->pickCam();
        EXPECT_EQ(controller->currentInputList(false), tc.picked);
        EXPECT_EQ(scenes.currentScene[kLastCamerasSetting], tc.storedAfter);
        // Put back for the cases that follow, which share the same fakes.
        usb->setIncludeInSwitcher(true);
    }
    (void)first;
}

TEST_F(HVVideoInputControllerTest, OlderSingleCameraDefaultMovesIntoTheScene) {
    startController();
    add("A", "a");
    auto b = add("B", "b");
    UserDefaults::standard().setString(kLastCameraDefault, "b");
    // The first input joined on arrival; without this clear the result would hold both.
    controller->removeAllCams();
    controller->pickCam();
    // b is neither first registered nor first by name, so only the older default can explain this
    // pick.
    EXPECT_EQ(controller->currentInputList(false), std::vector<std::string>{"b"});
    EXPECT_FALSE(UserDefaults::standard().hasStoredValue(kLastCameraDefault));
}

TEST_F(HVVideoInputControllerTest, SelectAllTakesNineInNameOrderThatDeliveredAndSwapMovesTheLast) {
    startController();
    std::vector<std::shared_ptr<InputsFakeInput>> inputs;
    // Registered from 12 down to 1, so the expected result cannot come from registration order. It
    // also needs numbers compared as numbers: plain text order would put Cam 10 before Cam 2.
    for (int i = 12; i >= 1; --i) {
        auto in = add("Cam " + std::to_string(i), "id" + std::to_string(i));
        in->setNewFrame(true);
        inputs.push_back(in);
    }
    // Sorts before all the others, so it would head the list if inputs without a frame were taken.
    auto silent = add("Cam 0", "silent");  // has not delivered a frame
    controller->selectAllInputs();
    EXPECT_EQ(controller->currentInputList(false),
              (std::vector<std::string>{"id1", "id2", "id3", "id4", "id5", "id6", "id7", "id8", "id9"}));
    controller->shuffleInputs();
    // The list of nine holds no titles, so its last entry, id9, moves to the front.
    EXPECT_EQ(controller->currentInputList(false).front(), "id9");
    EXPECT_EQ(scenes.currentScene[kLastCamerasSetting][0], "id9");
    (void)silent;
}

TEST_F(HVVideoInputControllerTest, DroppedInputsOutsideTheSwitcherStopUnlessUsedAsMicrophone) {
    startController();
    // No delay, so the check for idle inputs can run within the short wait below.
    controller->setTurnOffDelay(0.0);
    auto a = add("A", "a");
    auto b = add("B", "b");
    auto c = add("C", "c");
    b->setIncludeInSwitcher(false);
    c->setIncludeInSwitcher(false);
    // Leaves b and c alike except for the microphone, so the different outcome has one cause.
    vc.micInput = c.get();
    controller->toggleInput(b, true, false, false);
    controller->toggleInput(c, true, false, false);
    EXPECT_TRUE(b->running());
    // A plain toggle drops both b and c, and both lie outside the switcher, so each is scheduled
    // to be checked.
    controller->toggleInput(a, false, false, false);
    DispatchQueue::runMainQueueFor(0.2);
    EXPECT_FALSE(b->running());
    EXPECT_TRUE(c->running());
    EXPECT_TRUE(a->running());
}

TEST_F(HVVideoInputControllerTest, TransitionListBecomesTheProgram) {
    startController();
    auto a = add("A", "a");
    auto b = add("B", "b");
    // The opposite of the order of registration, to show that the stored order is kept.
    scenes.transitionScene[kLastCamerasSetting] = Value::array({"b", "a"});
    controller->pickCam(false, true);
    EXPECT_EQ(controller->currentInputList(true), (std::vector<std::string>{"b", "a"}));
    EXPECT_TRUE(controller->moreThanOneTransitionInputSelected());
    // Changed only on the transition side; finding it on the program side afterwards shows that
    // completeTransition reached the input too.
    a->effectsForTransition()->setZoom(2.0f);
    controller->completeTransition();
    EXPECT_EQ(controller->currentInputList(false), (std::vector<std::string>{"b", "a"}));
    EXPECT_TRUE(controller->currentInputList(true).empty());
    EXPECT_FLOAT_EQ(a->effects()->zoom(), 2.0f);
    EXPECT_TRUE(controller->moreThanOneInputSelected());
}

// --- Frame hand-off ---------------------------------------------------------------------

media::PixelBufferRef frameNumbered(int n) {
    auto buffer = media::PixelBuffer::create(16, 16, media::kPixelFormat_32BGRA);
    // The number travels as an attachment, so the pixels need not be written or compared.
    buffer->setAttachment("n", n, media::AttachmentMode::ShouldNotPropagate);
    return buffer;
}

// Answers 0 for an empty slot and -1 for a buffer without a number, so that neither passes for a
// frame from the script.
int numberOf(const media::PixelBufferRef& buffer) {
    if (!buffer) return 0;
    auto value = buffer->attachment("n");
    return value ? value->get<int>() : -1;
}

TEST_F(HVVideoInputControllerTest, DeliveriesAndRendersMoveFramesThroughTheSlots) {
    startController();
    auto input = add("A", "a");
    // Script: D = a delivery, R = a render of the current frame then the promotion.
    struct Case {
        const char* script;
        std::vector<int> drawn;  // frame number drawn by each render (0: none)
    };
    const std::vector<Case> cases = {
        {"DRDRDR", {0, 1, 2}},  // one per period: each drawn by the render after it arrived
        {"DDRR", {1, 2}},       // two in a period: the first drawn, the second by the next render
        {"DDDRR", {2, 3}},      // three in a period: the first is replaced unseen
        {"DRRR", {0, 1, 1}},    // nothing new: the last frame stays
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.script);
        // Empties the slots and the first-frame mark, so that each script starts as for a new
        // input.
        input->clearImageBuffers();
        input->setNewFrame(false);
        std::vector<int> drawn;
        int n = 0;
        for (const char* step = tc.script; *step; ++step) {
            if (*step == 'D') {
                controller->captureVideo(nullptr, frameNumbered(++n), nullptr, input);
            } else {
                std::lock_guard<std::recursive_mutex> lock(input->imageLock());
                // Read before the promotion, as a render draws what is current. For DRRR the first
                // render finds nothing and promotes frame 1, and the next two draw it, since a
                // promotion without a pending frame leaves the current one.
                drawn.push_back(numberOf(input->imageBuffer()));
                controller->rendereredFrame();
            }
        }
        EXPECT_EQ(drawn, tc.drawn);
    }
}

TEST_F(HVVideoInputControllerTest, AnInputWithoutFramesShowsTheBlackPlaceholderUntilItDelivers) {
    startController();
    auto input = add("A", "a");
    // Neither buffer nor surface is given, which leads to the placeholder because the input has
    // not delivered yet.
    controller->captureVideo(nullptr, nullptr, nullptr, input);
    EXPECT_EQ(input->imageBuffer(), vc.black);
    EXPECT_FALSE(input->newFrame());
    auto frame = frameNumbered(1);
    controller->captureVideo(nullptr, frame, nullptr, input);
    controller->rendereredFrame();
    EXPECT_TRUE(input->newFrame());
    // A watchdog hand-off keeps the last frame.
    controller->captureVideo(nullptr, nullptr, nullptr, input);
    EXPECT_EQ(input->imageBuffer(), frame);
    DispatchQueue::drainMainQueue();
    // The program hand-offs counted next come from the empty delivery, the first frame, the render
    // and the watchdog call, which makes four.
    EXPECT_EQ(vc.camUIUpdates.load(), 1);  // the first frame only
    // Every hand-off refreshes the program compositor's inputs.
    EXPECT_EQ(vc.programHandOffs.load(), 4);
    // Transition inputs also refresh the preview while a transition runs.
    vc.inTransition = true;
    scenes.transitionScene[kLastCamerasSetting] = Value::array({"a"});
    // The input has to be in the transition list, as the preview is refreshed only for its own
    // inputs.
    controller->pickCam(false, true);
    controller->captureVideo(nullptr, frameNumbered(2), nullptr, input);
    EXPECT_EQ(vc.transitionHandOffs.load(), 1);
}

TEST_F(HVVideoInputControllerTest, SurfacesAreHeldByTheSlotsWhileTheyCanBeDrawn) {
    startController();
    auto input = add("A", "a");
    // A weak pointer watches the surface without holding it, so it expires when the slots and the
    // test have let go.
    std::weak_ptr<media::Surface> first;
    {
        auto surface = media::Surface::create(64, 64, media::kPixelFormat_32BGRA, false);
        ASSERT_TRUE(surface);
        first = surface;
        // The test's own reference ends with this block, so from here on only the pending slot can
        // keep the surface alive.
        controller->captureVideo(nullptr, nullptr, surface, input);
    }
    EXPECT_FALSE(first.expired());  // pending, and not the deliverer's any more
    controller->rendereredFrame();
    EXPECT_EQ(input->ioSurface(), first.lock());
    // The first surface was promoted by the render, so this one waits and the first stays current.
    controller->captureVideo(nullptr, nullptr, media::Surface::create(64, 64, media::kPixelFormat_32BGRA, false),
                             input);
    controller->captureVideo(nullptr, nullptr, media::Surface::create(64, 64, media::kPixelFormat_32BGRA, false),
                             input);
    // The third delivery moved the second surface into the current slot, which released the first.
    EXPECT_TRUE(first.expired());
}

}  // namespace
}  // namespace hv
