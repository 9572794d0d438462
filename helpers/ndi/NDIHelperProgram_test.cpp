// The real halvovida-ndi program against the stand-in runtime, spoken to as
// the studio speaks to it: one end of a socket pair as its descriptor 3.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>

#include "platform/foundation/Process.h"
#include "platform/ipc/XPCPeer.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/Surface.h"
#include "tests/support/FakeNdiNetwork.h"
#include "tests/support/Wait.h"

namespace hv {
namespace {

using test::FakeNdiNetwork;
using test::waitUntil;

// The studio's side, kept minimal: every message is kept; frames are answered
// at once unless the test holds the replies.
class StandInStudio {
public:
    StandInStudio() {
        auto [ours, theirs] = ipc::XPCPeer::socketPair();
        mPid = spawnProcessWithFd3({HV_NDI_HELPER_PROGRAM}, theirs.get(), nullptr, true);
        mPeer = ipc::XPCPeer::adopt(std::move(ours), "studio");
        mPeer->setMessageHandler([this](ipc::XPCMessage& message) {
            std::lock_guard<std::mutex> hold(mLock);
            if (message.method == "VideoFrame") {
                ++mFrames;
                if (message.fds.size() == 1) mLastSurface = media::Surface::fromFd(message.fds[0].get());
            }
            mMessages.push_back({message.method, message.arguments});
            if (!message.requestID) return;
            if (message.method == "VideoFrame" && mHoldReplies) {
                mHeld.push_back(std::move(message));
            } else {
                mPeer->reply(message, {{"Hello", "world"}});
            }
        });
        // The connection's end runs on the peer's queue after every message
        // it delivered: the messages are not touched once it ran.
        mPeer->setInvalidationHandler([this] { mEnded = true; });
        mPeer->setInterruptionHandler([this] { mEnded = true; });
        mPeer->resume();
    }
    ~StandInStudio() {
        mPeer->invalidate();
        waitUntil([&] { return mEnded.load(); });
        int status = 0;
        waitUntil([&] { return waitpid(mPid, &status, WNOHANG) == mPid; });
    }
    pid_t pid() const { return mPid; }
    void send(const Value& message) { mPeer->send("message", message); }
    void greet() { send({{"Init", "Hello"}}); }

    // The messages named `method` so far.
    std::vector<Value> messages(const std::string& method) {
        std::lock_guard<std::mutex> hold(mLock);
        std::vector<Value> found;
        for (const auto& [name, body] : mMessages)
            if (name == method) found.push_back(body);
        return found;
    }
    // The source lists so far, each as its "ndiSources" array.
    std::vector<Value> lists() {
        std::vector<Value> found;
        for (const Value& body : messages("jsonData")) {
            const Value::binary_t& bytes = body["jsonData"].get_binary();
            found.push_back(Value::parse(std::string(bytes.begin(), bytes.end()))["ndiSources"]);
        }
        return found;
    }
    Value lastList() {
        std::vector<Value> all = lists();
        return all.empty() ? Value() : all.back();
    }
    static Value entry(const Value& list, const std::string& url) {
        for (const Value& e : list)
            if (e["sourceURL"] == url) return e;
        return Value();
    }
    int frames() {
        std::lock_guard<std::mutex> hold(mLock);
        return mFrames;
    }
    std::shared_ptr<media::Surface> lastSurface() {
        std::lock_guard<std::mutex> hold(mLock);
        return mLastSurface;
    }
    void holdReplies(bool hold) {
        std::lock_guard<std::mutex> lock(mLock);
        mHoldReplies = hold;
    }
    void answerOneHeld() {
        std::lock_guard<std::mutex> hold(mLock);
        ASSERT_FALSE(mHeld.empty());
        mPeer->reply(mHeld.front(), {{"Hello", "world"}});
        mHeld.pop_front();
    }

private:
    pid_t mPid = -1;
    std::shared_ptr<ipc::XPCPeer> mPeer;
    std::mutex mLock;
    std::vector<std::pair<std::string, Value>> mMessages;
    int mFrames = 0;
    std::shared_ptr<media::Surface> mLastSurface;
    bool mHoldReplies = false;
    std::deque<ipc::XPCMessage> mHeld;
    std::atomic<bool> mEnded{false};
};

class NDIHelperProgram : public ::testing::Test {
protected:
    void SetUp() override { network.install(); }
    // Every test's helper has ended by now (its stand-in studio went): none
    // ended with a thread still inside the runtime, which its teardown would
    // have freed under that thread.
    void TearDown() override {
        EXPECT_TRUE(network.endedInsideACall().empty()) << "a helper ended inside the runtime";
    }
    FakeNdiNetwork network;
};

constexpr const char* kCamera = "10.0.0.9:5961";

Value cameraWithAudio() {
    Value camera = FakeNdiNetwork::source("STUDIO-PC (Camera One)", kCamera, "UYVY", 64, 36, {0, 0, 255, 255});
    camera["audio"] = {{"rate", 48000}, {"channels", 2}, {"samples", 480}, {"value", 0.5}};
    return camera;
}

TEST_F(NDIHelperProgram, ASourceStartedAfterTheGreetingStreamsFramesAndSound) {
    network.setScript({{"sources", {cameraWithAudio()}}});
    StandInStudio studio;
    // Nothing before the greeting, not even a start.
    studio.send({{"StartRunning", "Stuff"}, {"sourceUrl", kCamera}});
    studio.greet();
    ASSERT_TRUE(waitUntil([&] { return !studio.lists().empty(); }));
    ASSERT_TRUE(waitUntil([&] { return !StandInStudio::entry(studio.lastList(), kCamera).is_null(); }));
    const Value camera = StandInStudio::entry(studio.lastList(), kCamera);
    EXPECT_EQ(camera, (Value{{"name", "STUDIO-PC (Camera One)"},
                             {"saveName", "STUDIO-PC (Camera One)"},
                             {"sourceURL", kCamera},
                             {"isSkype", false},
                             {"isSkypeActiveSpeaker", false},
                             {"isTitle", false},
                             {"currentResolutionHeight", 0}}));
    EXPECT_EQ(studio.frames(), 0);  // the early start was ignored

    studio.send({{"StartRunning", "Stuff"}, {"sourceUrl", kCamera}});
    ASSERT_TRUE(waitUntil([&] { return studio.frames() >= 3 && !studio.messages("sound").empty(); }));
    // The frame is a '420v' surface of the source's size, blue.
    const std::shared_ptr<media::Surface> surface = studio.lastSurface();
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(surface->pixelFormat(), media::fourCC("420v"));
    EXPECT_EQ(surface->width(), 64);
    EXPECT_EQ(surface->height(), 36);
    const std::uint8_t* chroma = surface->baseAddressOfPlane(1) + surface->bytesPerRowOfPlane(1) * 9 + 32;
    EXPECT_GT(chroma[0], 200);  // Cb of blue
    const Value sound = studio.messages("sound").front();
    EXPECT_EQ(sound["sound"].get_binary().size(), 480u * 2 * 4);
    EXPECT_EQ(sound["sample_rate"], 48000);
    EXPECT_EQ(sound["numChannels"], 2);
    EXPECT_EQ(sound["sourceUrl"], kCamera);
    // The first frame's height reached the list.
    ASSERT_TRUE(waitUntil([&] { return StandInStudio::entry(studio.lastList(), kCamera)["currentResolutionHeight"] == 36; }));

    // A height change sends one list.
    const std::size_t before = studio.lists().size();
    Value taller = cameraWithAudio();
    taller["video"]["height"] = 72;
    network.setScript({{"sources", {taller}}});
    ASSERT_TRUE(waitUntil([&] { return StandInStudio::entry(studio.lastList(), kCamera)["currentResolutionHeight"] == 72; }));
    const int framesThen = studio.frames();
    ASSERT_TRUE(waitUntil([&] { return studio.frames() > framesThen + 5; }));
    EXPECT_EQ(studio.lists().size(), before + 1);

    // The source vanishing while received: stopped, listed no more.
    network.setScript({{"sources", Value::array()}});
    ASSERT_TRUE(waitUntil([&] { return studio.lastList() == Value::array(); }));
    const int framesAtEnd = studio.frames();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_LE(studio.frames(), framesAtEnd + 1);  // at most one already on its way
}

TEST_F(NDIHelperProgram, ThirtyFramesWaitAtMostAndOneReplyLetsTheNextGo) {
    network.setScript({{"sources", {cameraWithAudio()}}});
    StandInStudio studio;
    studio.holdReplies(true);
    studio.greet();
    ASSERT_TRUE(waitUntil([&] { return !StandInStudio::entry(studio.lastList(), kCamera).is_null(); }));
    studio.send({{"StartRunning", "Stuff"}, {"sourceUrl", kCamera}});
    ASSERT_TRUE(waitUntil([&] { return studio.frames() == 30; }));
    // Sound goes on while frames are held back; no 31st frame meanwhile.
    const std::size_t sounds = studio.messages("sound").size();
    ASSERT_TRUE(waitUntil([&] { return studio.messages("sound").size() > sounds + 10; }));
    EXPECT_EQ(studio.frames(), 30);
    studio.answerOneHeld();
    ASSERT_TRUE(waitUntil([&] { return studio.frames() == 31; }));
    const std::size_t soundsAfter = studio.messages("sound").size();
    ASSERT_TRUE(waitUntil([&] { return studio.messages("sound").size() > soundsAfter + 10; }));
    EXPECT_EQ(studio.frames(), 31);
}

TEST_F(NDIHelperProgram, GuestsTakeTheirSaveNamesAndTheFirstStartedIsTheAudioMaster) {
    auto guest = [](const std::string& name, const std::string& url) {
        Value source = FakeNdiNetwork::source(name, url);
        source["audio"] = {{"rate", 48000}, {"channels", 1}, {"samples", 480}};
        source["metadata"] = "<ndi_product long_name=\"Renamed\"/>";
        return source;
    };
    Value plain = cameraWithAudio();
    plain["metadata"] = "<ndi_product long_name=\"Big Camera\"/>";
    network.setScript({{"sources",
                        {guest("MACBOOK (Skype - live Guest One)", "10.0.0.2:1"),
                         guest("MACBOOK (Skype - live Guest Two)", "10.0.0.2:2"),
                         guest("MACBOOK (Skype - Active Speaker)", "10.0.0.2:3"),
                         guest("MACBOOK (Skype - (Local))", "10.0.0.2:4"), plain,
                         FakeNdiNetwork::source("THIS (Halvo Vida)", "127.0.0.1:5961")}}});
    StandInStudio studio;
    studio.greet();
    ASSERT_TRUE(waitUntil([&] { return studio.lastList().size() == 4; }));
    Value list = studio.lastList();
    EXPECT_EQ(StandInStudio::entry(list, "10.0.0.2:1")["name"], "Guest One");
    EXPECT_EQ(StandInStudio::entry(list, "10.0.0.2:1")["saveName"], "ITS_SKYPE_0");
    EXPECT_EQ(StandInStudio::entry(list, "10.0.0.2:2")["saveName"], "ITS_SKYPE_1");
    EXPECT_EQ(StandInStudio::entry(list, "10.0.0.2:3")["saveName"], "ACTIVE_SPEAKER");
    EXPECT_EQ(StandInStudio::entry(list, "10.0.0.2:3")["isSkypeActiveSpeaker"], true);
    EXPECT_TRUE(StandInStudio::entry(list, "10.0.0.2:4").is_null());    // the call's local preview
    EXPECT_TRUE(StandInStudio::entry(list, "127.0.0.1:5961").is_null());  // the studio's own output

    // A plain source started: no list for the audio master; its metadata renames it once.
    std::size_t lists = studio.lists().size();
    studio.send({{"StartRunning", "Stuff"}, {"sourceUrl", kCamera}});
    ASSERT_TRUE(waitUntil([&] { return studio.frames() > 0; }));
    ASSERT_TRUE(waitUntil([&] { return studio.lists().size() > lists; }));  // its height
    EXPECT_EQ(StandInStudio::entry(studio.lastList(), kCamera)["name"], "Big Camera");
    EXPECT_EQ(StandInStudio::entry(studio.lastList(), kCamera)["saveName"], "STUDIO-PC (Camera One)");

    // The second guest started first, then the first: list order decides the master.
    auto soundsFrom = [&](const std::string& url) {
        int n = 0;
        for (const Value& s : studio.messages("sound")) n += s["sourceUrl"] == url;
        return n;
    };
    lists = studio.lists().size();
    studio.send({{"StartRunning", "Stuff"}, {"sourceUrl", "10.0.0.2:2"}});
    ASSERT_TRUE(waitUntil([&] { return soundsFrom("10.0.0.2:2") > 3; }));
    EXPECT_GT(studio.lists().size(), lists);
    studio.send({{"StartRunning", "Stuff"}, {"sourceUrl", "10.0.0.2:1"}});
    ASSERT_TRUE(waitUntil([&] { return soundsFrom("10.0.0.2:1") > 3; }));
    const int fromSecond = soundsFrom("10.0.0.2:2");
    ASSERT_TRUE(waitUntil([&] { return soundsFrom("10.0.0.2:1") > 20; }));
    EXPECT_LE(soundsFrom("10.0.0.2:2"), fromSecond + 1);
    // Guests keep their names: metadata renames no guest.
    EXPECT_EQ(StandInStudio::entry(studio.lastList(), "10.0.0.2:1")["name"], "Guest One");
}

// Ten guest feeds take "ITS_SKYPE_0" to "ITS_SKYPE_9" in the order they are
// found; an eleventh keeps its full NDI name as save name.
TEST_F(NDIHelperProgram, TheEleventhGuestKeepsItsFullNameAsSaveName) {
    Value sources = Value::array();
    for (int i = 1; i <= 11; ++i)
        sources.push_back(FakeNdiNetwork::source("MACBOOK (Skype - live Guest " + std::to_string(i) + ")",
                                                 "10.0.0.2:" + std::to_string(i)));
    network.setScript({{"sources", sources}});
    StandInStudio studio;
    studio.greet();
    ASSERT_TRUE(waitUntil([&] { return studio.lastList().size() == 11; }));
    const Value list = studio.lastList();
    std::set<std::string> numbered;
    for (int i = 1; i <= 10; ++i) {
        const Value entry = StandInStudio::entry(list, "10.0.0.2:" + std::to_string(i));
        EXPECT_EQ(entry["name"], "Guest " + std::to_string(i));
        EXPECT_EQ(entry["isSkype"], true);
        numbered.insert(entry["saveName"].get<std::string>());
    }
    EXPECT_EQ(numbered, (std::set<std::string>{"ITS_SKYPE_0", "ITS_SKYPE_1", "ITS_SKYPE_2", "ITS_SKYPE_3",
                                               "ITS_SKYPE_4", "ITS_SKYPE_5", "ITS_SKYPE_6", "ITS_SKYPE_7",
                                               "ITS_SKYPE_8", "ITS_SKYPE_9"}));
    const Value eleventh = StandInStudio::entry(list, "10.0.0.2:11");
    EXPECT_EQ(eleventh["name"], "Guest 11");
    EXPECT_EQ(eleventh["isSkype"], true);
    EXPECT_EQ(eleventh["saveName"], "MACBOOK (Skype - live Guest 11)");
}

// The threads of a process.
int threadsOf(pid_t pid) {
    int count = 0;
    if (DIR* tasks = opendir(("/proc/" + std::to_string(pid) + "/task").c_str())) {
        while (dirent* entry = readdir(tasks)) count += entry->d_name[0] != '.';
        closedir(tasks);
    }
    return count;
}

TEST_F(NDIHelperProgram, ARepeatedGreetingLeavesOneDiscoveryAndNoReceiverBehind) {
    network.setScript({{"sources", {cameraWithAudio()}}});
    StandInStudio studio;
    studio.greet();
    ASSERT_TRUE(waitUntil([&] { return !StandInStudio::entry(studio.lastList(), kCamera).is_null(); }));
    const int settled = threadsOf(studio.pid());
    studio.send({{"StartRunning", "Stuff"}, {"sourceUrl", kCamera}});
    ASSERT_TRUE(waitUntil([&] { return studio.frames() > 0; }));
    for (int i = 0; i < 3; ++i) studio.greet();
    // Each greeting answers with a new list; the old discoveries and the receiving thread end.
    ASSERT_TRUE(waitUntil([&] { return threadsOf(studio.pid()) == settled; })) << threadsOf(studio.pid());
    const int frames = studio.frames();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(studio.frames(), frames);
}

}  // namespace
}  // namespace hv
