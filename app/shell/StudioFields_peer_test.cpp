// The broadcast description field of the studio program (its test twin) on a
// desktop's screen (1920 × 1080 and 1366 × 768), driven by X input only, with
// Facebook signed in against the strict Graph fake: clicked into, the field
// takes the keyboard; a paste longer than Facebook's 10000 characters is cut
// to them; Shift+Return breaks lines and the field grows with each up to five
// lines, then scrolls; Return ends the edit and the field is one line again.
// The ended edit is the description: a place picked after it is added to it
// ("— at Times Square"), a click into the field drops that tag again and
// leaves the caret at the start, and Go Vida makes the live video with the
// description as typed (its line breaks kept) at the place.
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <QImage>
#include <filesystem>
#include <fstream>

#include "platform/foundation/UserDefaults.h"
#include "tests/support/SizedStudioTest.h"
#include "tests/support/StudioDriving.h"
#include "ui/windows/HVMapPicker.h"

namespace hv::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFieldsToken = "EAAfieldTok";

// The field's own dark grey (its white text lies on it).
bool isDescFieldGrey(QRgb c) {
    return std::abs(qRed(c) - 72) <= 4 && std::abs(qGreen(c) - 72) <= 4 && std::abs(qBlue(c) - 72) <= 4;
}
// The place button's faint pin (the blue at 0.3 over the light grey), and the blue one.
bool isFieldsPinFaint(QRgb c) { return qBlue(c) > 200 && qBlue(c) - qRed(c) > 35 && qRed(c) > 120 && qRed(c) < 215; }
bool isFieldsPinBlue(QRgb c) { return std::abs(qRed(c) - 0x1f) < 25 && std::abs(qGreen(c) - 0x6f) < 25 && qBlue(c) > 200; }

class StudioFields : public OnDesktopScreens {
protected:
    void SetUp() override {
        OnDesktopScreens::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        rtmps = peerVariable("HV_TEST_RTMPS_URL");
        if (!rtmps) GTEST_SKIP() << "needs the nginx TLS endpoint of tools/peers";
    }
    void TearDown() override {
        if (studio && !studio->wait(0)) quit();
        clipboard.reset();
        fake.reset();
        OnDesktopScreens::TearDown();
    }

    // Facebook signed in (the token in the keyring) and current, no tool window.
    void prepareHome() {
        fs::create_directories(defaultsFile().parent_path());
        UserDefaults file(defaultsFile());
        const Value defaults = {{"EULA_AGREED", true}, {"SHOW_EFFECTS", false}, {"SHOW_LEVELS", false},
                                {"SHOW_Scene", false}, {"SHOW_Overlay", false}, {"last_dest", "FACEBOOK"},
                                {"AMBIENT_MODE", false}};
        for (const auto& [name, value] : defaults.items()) file.setObject(name, value);
        const passwd* entry = getpwuid(getuid());
        file.setObject("ACCOUNT_" + std::string(entry && entry->pw_name ? entry->pw_name : ""),
                       Value{{"default", {{"user_name", "Ana Costa"}, {"user_id", "u-77"}, {"last_privacy", 3}}}});
        file.synchronize();
        ProcessOptions options;
        options.extraEnvironment = env;
        options.timeoutSeconds = 20;
        options.standardInput = kFieldsToken;
        const ProcessResult stored = runProcess({"secret-tool", "store", "--label=Halvo Vida", "xdg:schema",
                                                 "com.halvo.HalvoVida.Password", "service", "HalvoVida", "account",
                                                 "main"},
                                                options);
        ASSERT_EQ(stored.exitStatus, 0) << stored.standardError;
    }
    // The strict Graph fake, with the places around the place picker's
    // fallback centre (there is no location service on the test display).
    void startGraph() {
        const std::string centre = QString::asprintf("%f", mappicker::kFallbackCentre.longitude).toStdString();
        const fs::path script = home / "graph.json";
        std::ofstream(script) << R"({"routes": [
            {"method": "GET", "path": "/v26.0/11", "body": "{\"id\":\"11\",\"name\":\"Times Square\",\"location\":{\"latitude\":40.7589,\"longitude\":-73.9851}}"},
            {"method": "GET", "path": "/v26.0/search", "query_contains": ")" + centre + R"(", "body": "{\"data\":[{\"id\":\"11\",\"name\":\"Times Square\"},{\"id\":\"12\",\"name\":\"Bryant Park\"}]}"}],
            "facebook_graph": {"users": [{"id": "u-77", "name": "Ana Costa"}],
            "tokens": [{"token": ")" + std::string(kFieldsToken) + R"(", "owner": "u-77", "scopes": ["publish_video",
                "user_videos", "pages_show_list", "pages_read_engagement", "pages_manage_posts"]}],
            "ingest": ")" + *rtmps + R"("}})";
        fake = std::make_unique<ChildProcess>(
            std::vector<std::string>{HV_FAKE_PLATFORM_PROGRAM, script.string(), (home / "graph.jsonl").string()},
            ChildOptions{env});
        ASSERT_TRUE(fake->readUntil([](const std::string& out) { return out.find('\n') != std::string::npos; }, 30));
        const std::string port = std::to_string(std::stoi(fake->output().substr(5)));
        UserDefaults file(defaultsFile());
        file.setString("HOST_FACEBOOK_GRAPH", "127.0.0.1:" + port);
        file.setString("HOST_FACEBOOK_WEB", "localhost:" + port);
        file.setString("HOST_FACEBOOK_STREAMING", "127.0.0.1:" + port);
        file.synchronize();
    }
    Value graphVideos() const {
        std::ifstream in(home / "graph.jsonl.videos.json");
        const Value all = Value::parse(std::string(std::istreambuf_iterator<char>(in), {}), nullptr, false);
        return all.is_object() ? all : Value::object();
    }

    // The description field on the display (its grey box above the preview),
    // once two looks in a row find it in the same place.
    QRect field() {
        const std::vector<QRect> boxes = waitForSettled(
            [&](const QImage& picture) {
                const QRect g = geometryOf(window);
                std::vector<QRect> found = boxesOf(picture, QRect(g.left(), g.top(), g.width(), 260), isDescFieldGrey);
                std::sort(found.begin(), found.end(), [](const QRect& a, const QRect& b) { return a.width() > b.width(); });
                found.resize(std::min<std::size_t>(found.size(), 1));
                if (!found.empty()) found.front() = greyColumn(picture, found.front());
                return found;
            },
            1);
        if (boxes.empty()) keepShot("description-field-missing");
        return boxes.empty() ? QRect() : boxes.front();
    }
    // The field's own rows: the longest run of its grey down the margin left
    // of its text (what lies beside the field, the scene's name over its
    // right end say, may be of a grey near it).
    static QRect greyColumn(const QImage& picture, const QRect& box) {
        const int x = box.left() + 2;
        int best = 0, bestTop = box.top(), run = 0;
        for (int y = box.top(); y <= box.bottom() + 1; ++y) {
            if (y <= box.bottom() && isDescFieldGrey(picture.pixel(x, y))) {
                ++run;
                continue;
            }
            if (run > best) best = run, bestTop = y - run;
            run = 0;
        }
        return QRect(box.left(), bestTop, box.width(), best);
    }
    // The field's height once it holds still, seen while `window` keeps the keyboard.
    int fieldHeight() { return field().height(); }
    QRect pin(bool (*match)(QRgb)) {
        const QRect g = geometryOf(window);
        const QRect corner(g.left(), g.top(), 38, 75);  // left of the field, above the preview
        const QImage picture = screenshot();
        QRect box;
        for (int y = corner.top(); y <= corner.bottom() && y < picture.height(); ++y)
            for (int x = corner.left(); x <= corner.right() && x < picture.width(); ++x)
                if (match(picture.pixel(x, y))) box = box.united(QRect(x, y, 1, 1));
        return box;
    }
    // A click into the field, until it holds the keyboard.
    void clickIntoField() {
        const QRect box = field();
        ASSERT_FALSE(box.isEmpty()) << "no description field\n" << log();
        ASSERT_TRUE(waitUntil([&] {
            if (holdsKeyboard(window, "descField")) return true;
            activate(window);
            clickAt(box.center());
            return pollUntil([&] { return holdsKeyboard(window, "descField"); }, 5);
        })) << "a click into the field left the keyboard with " << studioFocus().describe(xInputFocus());
    }

    std::unique_ptr<ChildProcess> fake, clipboard;
    std::optional<std::string> rtmps;
};

TEST_P(StudioFields, TheDescriptionGrowsIsCutToTheLimitAndReachesFacebookWithoutItsPlaceTag) {
    ASSERT_NO_FATAL_FAILURE(prepareHome());
    ASSERT_NO_FATAL_FAILURE(startGraph());
    startStudio();
    ASSERT_FALSE(HasFatalFailure());
    waitForLog("main button: \"Go Vida\"", 60);
    waitForLog("target menu: ");
    const int oneLine = fieldHeight();
    ASSERT_GT(oneLine, 0) << log();

    // A paste longer than Facebook takes is cut to its 10000 characters.
    const std::string longText = "Evening news " + std::string(10050, 'n');
    std::ofstream(home / "paste.txt") << longText;
    clipboard = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/bin/xclip", "-quiet", "-selection", "clipboard", "-i", (home / "paste.txt").string()},
        ChildOptions{{"DISPLAY=" + display->name()}});
    ASSERT_TRUE(waitUntil([&] { return run({"xclip", "-o", "-selection", "clipboard"}).standardOutput == longText; }))
        << "the clipboard does not hold the text";
    ASSERT_NO_FATAL_FAILURE(clickIntoField());
    ASSERT_NO_FATAL_FAILURE(
        typeInto(window, "", {.first = {"ctrl+v"}, .shows = longText.substr(0, 10000), .widget = "descField"}));

    // Typed over it, line by line: the field grows with each line up to five.
    std::string typed = "Morning show";
    ASSERT_NO_FATAL_FAILURE(typeInto(window, typed, {.first = {"ctrl+a"}, .shows = typed, .widget = "descField"}));
    std::vector<int> heights = {fieldHeight()};
    for (int line = 2; line <= 7; ++line) {
        const std::string text = "line " + std::to_string(line);
        typed += "\n" + text;
        ASSERT_NO_FATAL_FAILURE(typeInto(window, text, {.first = {"shift+Return"}, .shows = typed, .widget = "descField"}));
        heights.push_back(fieldHeight());
    }
    screenshot("description-seven-lines");
    EXPECT_EQ(heights[0], oneLine) << "one line while edited";
    for (int lines = 2; lines <= 5; ++lines)
        EXPECT_GT(heights[lines - 1], heights[lines - 2]) << "the field did not grow for line " << lines;
    EXPECT_EQ(heights[5], heights[4]) << "the field grew past five lines";
    EXPECT_EQ(heights[6], heights[4]) << "the field grew past five lines";

    // Return ends the edit: the field is one line again and lets the keyboard go.
    ASSERT_NO_FATAL_FAILURE(pressKeys(window, {"Return"}, [&] { return studioFocus().name != "descField"; },
                                      "Return in the description"));
    EXPECT_TRUE(waitUntil([&] { return fieldHeight() == oneLine; })) << fieldHeight();

    // A place picked with the place button is added to the ended edit's description.
    QRect faint;
    ASSERT_TRUE(waitUntil([&] { return !(faint = pin(isFieldsPinFaint)).isEmpty(); })) << "no place button";
    clickAt(faint.center());
    const std::string picker = waitForWindow("Choose a Place");
    ASSERT_FALSE(picker.empty()) << log();
    const QRect g = geometryOf(picker);
    const int m = HVMapPicker::kMargin;
    ASSERT_TRUE(waitUntil([&] { return readFileText(home / "graph.jsonl").find("/v26.0/search") != std::string::npos; }))
        << "the picker searched no places";
    clickAt(QPoint(g.x() + m + 40, g.y() + m + HVMapPicker::kPlaneHeight + HVMapPicker::kSpacing + 6));
    ASSERT_NO_FATAL_FAILURE(
        pressKeys(picker, {"Return"}, [&] { return windowNamed("Choose a Place").empty(); }, "the picker's OK"));
    waitForLog("place tagged: Times Square");
    ASSERT_TRUE(waitUntil([&] { return !pin(isFieldsPinBlue).isEmpty(); })) << "the pin stays faint";
    screenshot("description-place-tagged");

    // Clicked into, the field drops the tag and starts at the start.
    ASSERT_NO_FATAL_FAILURE(clickIntoField());
    EXPECT_TRUE(waitUntil([&] { return studioFocus().text == typed; }))
        << "the field shows \"" << studioFocus().text << "\", not the description without its place";
    ASSERT_NO_FATAL_FAILURE(typeInto(window, "Big ", {.shows = "Big " + typed, .widget = "descField"}));
    ASSERT_NO_FATAL_FAILURE(pressKeys(window, {"Return"}, [&] { return studioFocus().name != "descField"; },
                                      "Return in the description"));

    goVida();
    std::string video;
    ASSERT_TRUE(waitUntil([&] {
        const Value videos = graphVideos();
        if (videos.size() == 1) video = videos.begin().key();
        return !video.empty();
    })) << log();
    EXPECT_EQ(graphVideos()[video].value("description", ""), "Big " + typed) << graphVideos().dump();
    quit();
    studio.reset();
    EXPECT_EQ(log().find(kFieldsToken), std::string::npos) << "the token in the log";
}

INSTANTIATE_ON_DESKTOP_SCREENS(StudioFields);

}  // namespace
}  // namespace hv::test
