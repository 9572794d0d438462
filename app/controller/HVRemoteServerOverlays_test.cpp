// The remote control's overlay and movie names against a stand-in bridge on
// a socket of the test's own, with a real program overlay list.
#include "tests/support/AppControllerFixture.h"

#include <QImage>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "app/controller/HVRemoteServerController.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Process.h"
#include "scenes/model/HVOverlay.h"
#include "scenes/overlays/OverlayController.h"
#include "tests/support/FakeRemoteBridge.h"
#include "tests/support/OffscreenQtApp.h"
#include "tests/support/Wait.h"

namespace hv::test {
namespace {

// Fixture with a real overlay list registered as the program's, since the remote finds overlays
// through that global pointer and not through its controller. The list must therefore be
// registered before a request is sent and outlive the remote.
class RemoteOverlays : public AppControllerFixture {
protected:
    static void SetUpTestSuite() {
        // Qt's pixmaps and icons need an application object, and the thumbnails use both.
        offscreenQtApp();
        // The overlay folder is fixed at its first use: one for the program.
        static TempDir data;
        // Has to be set before any overlay code runs, as a later change would have no effect. The
        // static directory lasts until the program ends, so the path stays valid for every test of
        // the suite.
        setenv("XDG_DATA_HOME", data.path().c_str(), 1);
    }
    void SetUp() override {
        startUp();
        controller->registerSlices();
        OverlayController::Options options;
        options.defaults = defaults.get();
        // The list is built on the fixture's defaults and made the program's before it is set up.
        list = std::make_unique<OverlayController>(options);
        OverlayController::setProgramOverlayController(list.get());
        list->setupOverlays(false);
        bridge = std::make_unique<FakeRemoteBridge>(dir / "bridge.sock");
        ASSERT_TRUE(bridge->listening());
        remote = std::make_unique<HVRemoteServerController>(*controller, dir / "bridge.sock");
        ASSERT_TRUE(bridge->accept(kGenerousSeconds));
        // Takes the names message out of the way, so the first ask() reads its own reply.
        ASSERT_TRUE(bridge->next(kGenerousSeconds)) << "the names";
    }
    void TearDown() override {
        // The order matters. The remote goes first so that no new request arrives, and work
        // already queued then gets about 0.3 s to finish while the list still exists. The global
        // pointer is cleared before the list is destroyed, so that it never points to a dead
        // object.
        remote.reset();
        for (int i = 0; i < 30; ++i) DispatchQueue::runMainQueueFor(0.01), loop.drain();
        OverlayController::setProgramOverlayController(nullptr);
        list.reset();
        controller->unregisterSlices();
    }

    std::optional<Value> ask(const char* kind, const std::string& name, const Value& params = Value::object()) {
        const int id = ++lastId;
        bridge->send({{"id", id}, {kind, name}, {"params", params}});
        // Draining the loop here lets the remote answer on this same thread while the test waits.
        std::optional<Value> reply = bridge->next(kGenerousSeconds, [&] { loop.drain(); });
        if (reply) {
            EXPECT_EQ((*reply)["id"], id);
        }
        return reply ? std::optional<Value>((*reply)["reply"]) : std::nullopt;
    }
    // A null image stands for an empty icon or a missing reply, so the tests can ask isNull()
    // instead of comparing URLs.
    QImage icon(const std::optional<Value>& reply) {
        const std::string url = reply ? (*reply)["icon"].get<std::string>() : "";
        const std::string prefix = "data:image/jpg;base64,";
        if (url.rfind(prefix, 0) != 0) return {};
        return QImage::fromData(QByteArray::fromBase64(QByteArray::fromStdString(url.substr(prefix.size()))), "JPEG");
    }
    // Two seconds: red, then from 0.8 s blue; the middle frame is blue. Its path, or "" when ffmpeg failed.
    std::string makeClip() {
        const std::string movie = (dir / "clip.mp4").string();
        ProcessOptions options;
        // Ends the wait should ffmpeg hang.
        options.timeoutSeconds = 60;
        const ProcessResult made = runProcess(
            {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=red:s=320x180:r=25:d=0.8", "-f",
             "lavfi", "-i", "color=c=blue:s=320x180:r=25:d=1.2", "-filter_complex", "[0][1]concat=n=2:v=1", "-pix_fmt",
             "yuv420p", movie},
            options);
        // Reports ffmpeg's own error text. The callers then stop at the empty path, so a failed
        // clip is not mistaken for a failed thumbnail.
        EXPECT_EQ(made.exitStatus, 0) << made.standardError;
        return made.exitStatus == 0 ? movie : std::string();
    }
    // Writes the picture to a real file, since the overlay is made from a path. The list is read,
    // extended and set as a whole, which keeps the overlays that are already in it.
    HVOverlayRef addPicture(const char* name, QColor colour, int width = 80, int height = 40) {
        QImage picture(width, height, QImage::Format_ARGB32);
        picture.fill(colour);
        const std::string path = (dir / name).string();
        picture.save(QString::fromStdString(path), "PNG");
        HVOverlayRef overlay = HVOverlay::initWithFile(path);
        HVOutlineItemList items = list->savedItems();
        items.push_back(overlay);
        list->setOverlays(items);
        return overlay;
    }

    std::unique_ptr<OverlayController> list;
    std::unique_ptr<FakeRemoteBridge> bridge;
    std::unique_ptr<HVRemoteServerController> remote;
    int lastId = 0;
};

// Limits instead of exact values, because the thumbnails have been through JPEG.
bool isRed(QRgb c) { return qRed(c) > 200 && qGreen(c) < 60 && qBlue(c) < 60; }

// One overlay stands alone and one sits in a group, both made from the same file. They share a
// title but are separate items, so the dictionary check goes by UUID.
TEST_F(RemoteOverlays, OverlaysAreListedWithGroupsAsFoldersAndDrawnAsThumbnails) {
    const HVOverlayRef red = addPicture("red.png", Qt::red);
    HVOverlayRef group = HVOutlineItem::folderNamed<HVOverlay>("Lower thirds");
    const HVOverlayRef inner = HVOverlay::initWithFile((dir / "red.png").string());
    group->setChildren(HVOutlineItemList{inner});
    HVOutlineItemList items = list->savedItems();
    items.push_back(group);
    list->setOverlays(items);

    const std::optional<Value> listed = ask("get", "OverlayList");
    ASSERT_TRUE(listed);
    std::vector<std::string> titles;
    for (const Value& entry : (*listed)["items"]) {
        titles.push_back(entry.value("title", ""));
        EXPECT_FALSE(entry.contains("Group")) << entry.dump();
    }
    // The order is part of the check: the group comes after the first overlay and its child
    // follows it directly. The child is listed as an entry of its own.
    EXPECT_EQ(titles, (std::vector<std::string>{"red.png", "\xF0\x9F\x93\x81 Lower thirds", "red.png"}));
    const std::optional<Value> dict = ask("get", "OverlayDict");
    ASSERT_TRUE(dict);
    for (const HVOverlayRef& o : {red, group, inner}) EXPECT_TRUE(dict->contains(o->uuid())) << o->title();

    // 2:1 picture: 144 × 72 over the tile's middle band.
    const QImage tile = icon(ask("get", "OverlayImage", {{"id", red->uuid()}}));
    ASSERT_EQ(tile.size(), QSize(144, 144));
    EXPECT_TRUE(isRed(tile.pixel(72, 72)));
    // The picture starts at row 36, so row 20 lies in the black band.
    EXPECT_LT(qGray(tile.pixel(72, 20)), 30) << "black above the picture";
    EXPECT_FALSE(icon(ask("get", "OverlayImage", {{"id", group->uuid()}})).isNull()) << "a group is a folder";
    // An unknown id and a missing one are answered in the same way, with an empty icon.
    EXPECT_EQ(ask("get", "OverlayImage", {{"id", "no-such-overlay"}}), (Value{{"icon", ""}}));
    EXPECT_EQ(ask("get", "OverlayImage"), (Value{{"icon", ""}}));
}

TEST_F(RemoteOverlays, TheOverlaySetterTogglesUnlessTheSceneIsLocked) {
    const HVOverlayRef red = addPicture("red.png", Qt::red);
    ASSERT_TRUE(red->visible());
    EXPECT_EQ(ask("set", "Overlay", {{"id", red->uuid()}}), Value::array({"Done"}));
    // The reply does not wait for the overlay to disappear, so the main queue and the event loop
    // are run until it has.
    ASSERT_TRUE(waitUntil([&] {
        DispatchQueue::runMainQueueFor(0.01);
        loop.drain();
        return !red->visible();
    }));
    // Locks the scene through the settings that the services give to the controller.
    services.scene["SCENE_LOCKED"] = true;
    EXPECT_EQ(ask("set", "Overlay", {{"id", red->uuid()}}), Value::array({"Done"})) << "answered all the same";
    // Nothing is expected to happen, so there is no condition to wait for. Thirty rounds of 10 ms
    // give a wrong toggle time to show itself.
    for (int i = 0; i < 30; ++i) DispatchQueue::runMainQueueFor(0.01), loop.drain();
    EXPECT_FALSE(red->visible()) << "a locked scene refuses it";
    EXPECT_EQ(ask("set", "Overlay", {{"id", "no-such-overlay"}}), Value::array({"Done"}));
}

TEST_F(RemoteOverlays, RecentMoviesAreListedAfterAPlaceholderAndPlayedOnRequest) {
    // With no recent movies the list still holds its placeholder, with a text of its own.
    EXPECT_EQ(ask("get", "VideoList"),
              (Value{{"items", Value::array({{{"UUID", ""}, {"title", "-No recent items-"}}})}}));
    // The order of the recent movies is kept, and each title is the path's last part.
    capture.recents = {"/movies/b.mov", "/movies/a.mp4"};
    EXPECT_EQ(ask("get", "VideoList"),
              (Value{{"items", Value::array({{{"UUID", ""}, {"title", "-Select an item-"}},
                                             {{"UUID", "/movies/b.mov"}, {"title", "b.mov"}},
                                             {{"UUID", "/movies/a.mp4"}, {"title", "a.mp4"}}})}}));
    EXPECT_EQ(ask("set", "Video", {{"id", "/movies/b.mov"}}), Value::array({"Done"}));
    // Shows that the setter reached the controller: the movie is remembered for the current scene.
    // The path need not exist for this.
    EXPECT_EQ(services.settingForCurrentScene("LAST_MOVIE"), Value("/movies/b.mov"));
}

TEST_F(RemoteOverlays, AMoviesThumbnailIsItsMiddleFrameWithAPlayMark) {
    const std::string movie = makeClip();
    ASSERT_FALSE(movie.empty());
    // The clip turns blue at 0.8 s and its middle is at 1.0 s. A red tile would mean that an
    // earlier frame was taken.
    const QImage tile = icon(ask("get", "VideoImage", {{"id", movie}}));
    ASSERT_EQ(tile.size(), QSize(144, 144));
    // The frame is 106 × 60 with its top at 42: left of the mark it is blue.
    auto isBlue = [](QRgb c) { return qBlue(c) > 180 && qRed(c) < 80 && qGreen(c) < 80; };
    // The frame begins at x 19 and the mark's box at x 52, so x 30 shows the movie alone.
    EXPECT_TRUE(isBlue(tile.pixel(30, 72))) << QColor(tile.pixel(30, 72)).name().toStdString();
    EXPECT_LT(qGray(tile.pixel(72, 20)), 30) << "black above the frame";
    // The triangle runs from about x 67 to x 82 and is widest at its left, so this point lies well
    // inside the white.
    EXPECT_GT(qGray(tile.pixel(70, 72)), 150) << "the white play mark in the middle";

    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // request is sent.
    std::ofstream(dir / "notes.txt") << "not a movie";
    EXPECT_EQ(ask("get", "VideoImage", {{"id", (dir / "notes.txt").string()}}), (Value{{"icon", ""}}));
    EXPECT_EQ(ask("get", "VideoImage", {{"id", (dir / "missing.mov").string()}}), (Value{{"icon", ""}}));
}

// A loopback HTTP server that counts the connections it gets and closes each at once.
class CountingHttpPort {
public:
    CountingHttpPort() {
        // Non-blocking, so that accept4 cannot hang when a connection is gone again between the
        // poll and the accept.
        mListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // The port was left at 0, so the system picks a free one and getsockname tells which. If
        // any of the three calls fails, mPort stays 0, which the test checks for.
        if (bind(mListener, reinterpret_cast<sockaddr*>(&address), length) == 0 && listen(mListener, 8) == 0 &&
            getsockname(mListener, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            mPort = ntohs(address.sin_port);
        mThread = std::thread([this] {
            while (!mStop) {
                pollfd wait{mListener, POLLIN, 0};
                // Waits 50 ms at most, so the thread soon notices mStop even when nobody connects.
                if (poll(&wait, 1, 50) <= 0) continue;
                const int connection = accept4(mListener, nullptr, nullptr, SOCK_CLOEXEC);
                if (connection < 0) continue;
                ++mConnections;
                close(connection);
            }
        });
    }
    ~CountingHttpPort() {
        // The thread polls the listener until it ends, so the socket is closed only after the
        // join.
        mStop = true;
        mThread.join();
        close(mListener);
    }
    int port() const { return mPort; }
    int connections() const { return mConnections; }

private:
    int mListener = -1;
    int mPort = 0;
    // The flag and the counter are shared between the test's thread and the server's, hence
    // atomic.
    std::atomic<bool> mStop{false};
    std::atomic<int> mConnections{0};
    // Declared last, although it is started in the constructor's body, when every member it uses
    // already has its value.
    std::thread mThread;
};

TEST_F(RemoteOverlays, AMovieIdOpensAsALocalFileOnlyNeverAnAddressOrAnotherProtocol) {
    const std::string movie = makeClip();
    ASSERT_FALSE(movie.empty());
    // The same clip opens by its plain path, so the empty icons below come from the form of the id
    // and not from a bad file.
    ASSERT_FALSE(icon(ask("get", "VideoImage", {{"id", movie}})).isNull()) << "the file itself opens";
    CountingHttpPort http;
    ASSERT_GT(http.port(), 0);
    // One id is a network address. The other two wrap the readable clip in ffmpeg protocol
    // prefixes, so they would give a picture or at least open it if the prefix were obeyed.
    const std::string ids[] = {
        "http://127.0.0.1:" + std::to_string(http.port()) + "/clip.mp4",
        "concat:" + movie + "|" + movie,
        "subfile:,,start,0,end,0,,:" + movie,
    };
    for (const std::string& id : ids) EXPECT_EQ(ask("get", "VideoImage", {{"id", id}}), (Value{{"icon", ""}})) << id;
    // An empty icon alone would not prove this, because the server closes every connection without
    // data. The count shows whether one was made at all.
    EXPECT_EQ(http.connections(), 0) << "nothing reached the address";
}

}  // namespace
}  // namespace hv::test
