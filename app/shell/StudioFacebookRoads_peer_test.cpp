// Facebook roads in the studio program (its test twin, which trusts the run's
// test authority) on the peers' display, driven by X input, against the fake
// platform as a program of its own playing Graph: a signed-in account on the
// user's timeline, restored from the settings and the keyring at start.
// - Resume: Go Vida, the studio killed hard while streaming, started again:
//   the first list refresh finds the video running, "Resume Current
//   Broadcast?" is answered with Resume, and nginx sees the same key published
//   a second time.
// - Scheduling: the schedule pop-up's "New Scheduled Vida..." opens the
//   scheduling sheet, whose Schedule sends the multipart form; the video is
//   then listed and picked in the schedule pop-up, and Go Vida streams on it.
// - Places: the sheet's and the main window's place buttons open the place
//   picker, which is driven with the pointer and the keyboard; the place it
//   tags rides on the schedule, respectively on the live video's update.
// - Add by id: the Facebook menu's sheet adds an event by its address.
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>

#include "destinations/facebook/FacebookGraph.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/support/MediaProbe.h"
#include "tests/support/SecretsInLogs.h"
#include "tests/support/StudioDriving.h"
#include "ui/windows/HVMapPicker.h"

namespace hv::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kToken = "EAAroadTok";

// The light label text of the menus' pop-ups.
bool isLabelWhite(QRgb c) { return qRed(c) > 200 && qGreen(c) > 200 && qBlue(c) > 200; }

class FacebookRoads : public StudioDriving {
protected:
    void SetUp() override {
        StudioDriving::SetUp();
        if (IsSkipped()) return;
        rtmps = peerVariable("HV_TEST_RTMPS_URL");
        recorded = peerVariable("HV_TEST_RTMP_RECORD_DIR");
        stat = peerVariable("HV_TEST_RTMP_STAT");
        if (!rtmps || !recorded || !stat) GTEST_SKIP() << "needs the nginx and TLS endpoint of tools/peers";
        program = HV_STUDIO_TWIN_PROGRAM;
        key = "FBroad" + std::to_string(::getpid());
    }
    void TearDown() override {
        if (studio) quit();
        fake.reset();
    }

    // The fake Graph host as a program: `routes` a JSON array of the script's
    // routes, `more` further members of the script; the settings point at it.
    void startFake(const std::string& routes, const std::string& more = "") {
        fake.reset();
        const fs::path script = home / ("graph-" + std::to_string(++fakeRuns) + ".json");
        std::ofstream(script) << R"({"routes": )" << routes << (more.empty() ? "" : ", " + more) << "}";
        fake = std::make_unique<ChildProcess>(
            std::vector<std::string>{HV_FAKE_PLATFORM_PROGRAM, script.string(), fakeLog().string()}, ChildOptions{env});
        ASSERT_TRUE(fake->readUntil([](const std::string& out) { return out.find('\n') != std::string::npos; }, 30));
        const std::string port = std::to_string(std::stoi(fake->output().substr(5)));
        UserDefaults file(defaultsFile());
        file.setString("HOST_FACEBOOK_GRAPH", "127.0.0.1:" + port);
        file.setString("HOST_FACEBOOK_WEB", "localhost:" + port);
        file.setString("HOST_FACEBOOK_STREAMING", "127.0.0.1:" + port);  // no stream there: the polls take over
    }
    // The strict Graph fake as the program: the signed-in user's token with
    // the permissions granted at sign-in, the videos' ingest on nginx's TLS end.
    void startStrictGraph() {
        startFake("[]", R"("facebook_graph": {"users": [{"id": "u-77", "name": "Ana Costa"}],
            "tokens": [{"token": ")" + std::string(kToken) + R"(", "owner": "u-77", "scopes": ["publish_video",
                "user_videos", "pages_show_list", "pages_read_engagement", "pages_manage_posts"]}],
            "ingest": ")" + *rtmps + R"("})");
    }
    // The fake's live videos by id, as it last wrote them.
    Value graphVideos() const {
        std::ifstream in(fakeLog().string() + ".videos.json");
        const Value all = Value::parse(std::string(std::istreambuf_iterator<char>(in), {}), nullptr, false);
        return all.is_object() ? all : Value::object();
    }
    fs::path fakeLog() const { return home / "graph-requests.jsonl"; }
    std::vector<Value> fakeRequests(const std::string& method, const std::string& path) {
        std::vector<Value> found;
        std::ifstream in(fakeLog());
        for (std::string line; std::getline(in, line);) {
            const Value request = Value::parse(line);
            if (request.value("method", "") == method && request.value("path", "") == path) found.push_back(request);
        }
        return found;
    }

    // The settings of a user signed in on Facebook (the token in the keyring),
    // Facebook current, tool windows off the small screen.
    void prepareHome() {
        fs::create_directories(defaultsFile().parent_path());
        UserDefaults file(defaultsFile());
        const Value defaults = {{"EULA_AGREED", true},      {"SHOW_EFFECTS", false}, {"SHOW_LEVELS", false},
                                {"SHOW_Scene", false},      {"SHOW_Overlay", false}, {"last_dest", "FACEBOOK"},
                                {"AMBIENT_MODE", false}};
        for (const auto& [name, value] : defaults.items()) file.setObject(name, value);
        file.setObject("ACCOUNT_" + userName(),
                       Value{{"default", {{"user_name", "Ana Costa"}, {"user_id", "u-77"}, {"last_privacy", 3}}}});
        const ProcessResult stored = runWithInput(
            {"secret-tool", "store", "--label=Halvo Vida", "xdg:schema", "com.halvo.HalvoVida.Password", "service",
             "HalvoVida", "account", "main"},
            kToken);
        ASSERT_EQ(stored.exitStatus, 0) << stored.standardError;
    }
    // The account the studio files its account preferences under.
    static std::string userName() {
        const passwd* entry = getpwuid(getuid());
        return entry && entry->pw_name ? entry->pw_name : "";
    }
    ProcessResult runWithInput(const std::vector<std::string>& argv, const std::string& input) {
        ProcessOptions options;
        options.extraEnvironment = env;
        options.timeoutSeconds = 20;
        options.standardInput = input;
        return runProcess(argv, options);
    }

    // The routes every run needs: the Pages (none unless given), the
    // permissions, the live video's updates.
    std::string commonRoutes(const std::string& videoID, const std::string& pages = "") const {
        return R"({"method": "GET", "path": "/v26.0/u-77/accounts", "body": "{\"data\":[)" + pages + R"(]}"},
            {"method": "GET", "path": "/v26.0/u-77/permissions", "body": "{\"data\":[{\"permission\":\"publish_video\",\"status\":\"granted\"},{\"permission\":\"user_videos\",\"status\":\"granted\"},{\"permission\":\"pages_show_list\",\"status\":\"granted\"},{\"permission\":\"pages_manage_posts\",\"status\":\"granted\"}]}"},
            {"method": "GET", "path": "/v26.0/)" + videoID + R"(/errors", "body": "{\"data\":[]}"},
            {"method": "POST", "path": "/v26.0/)" + videoID + R"(", "body": "{\"id\":\")" + videoID + R"(\",\"permalink_url\":\"/u-77/videos/)" + videoID + R"(/\"}"})";
    }
    std::string liveVideo(const std::string& videoID) const {
        return R"({\"id\":\")" + videoID + R"(\",\"status\":\"LIVE\",\"stream_url\":\"rtmp://127.0.0.1:1/live/)" + key +
               R"(\",\"secure_stream_url\":\")" + *rtmps + "/" + key + R"(\"})";
    }
    static std::string graphDate(double secondsFromNow) {
        return facebook::formatGraphDate(static_cast<double>(std::time(nullptr)) + secondsFromNow);
    }

    // How many publishers nginx shows for the key now.
    bool nginxPublishes() {
        const ProcessResult page = run({"curl", "-s", *stat});
        const std::string text = page.standardOutput;
        const std::size_t at = text.find("<name>" + key + "</name>");
        return at != std::string::npos && text.find("<publishing/>", at) != std::string::npos;
    }

    void expectNoTokenInLogs(const std::vector<std::string>& more = {}) {
        std::vector<std::string> secrets = {kToken, key};
        secrets.insert(secrets.end(), more.begin(), more.end());
        expectNoSecretsInLogs(home / ".local/state", secrets);
        const std::string all = log();
        const std::size_t refused = all.find("loopback guard refused");
        EXPECT_EQ(refused, std::string::npos)
            << "a connection left the studio: " << all.substr(refused == std::string::npos ? 0 : refused, 200);
        for (const Value& request : fakeRequests("GET", "/v26.0/u-77/permissions"))
            EXPECT_EQ(request.value("query", "").find(kToken), std::string::npos);
    }

    std::optional<std::string> rtmps, recorded, stat;
    std::string key;
    std::unique_ptr<ChildProcess> fake;
    int fakeRuns = 0;
};

TEST_F(FacebookRoads, KilledWhileLiveTheStudioResumesTheSameLiveVideo) {
    prepareHome();
    startFake("[" + commonRoutes("9001") + R"(,
        {"method": "POST", "path": "/v26.0/u-77/live_videos", "body": ")" + liveVideo("9001") + R"("},
        {"method": "GET", "path": "/v26.0/u-77/live_videos", "body": "{\"data\":[]}"}])");
    startStudio();
    waitForLog("main button: \"Go Vida\"");
    goVida();
    ASSERT_EQ(fakeRequests("POST", "/v26.0/u-77/live_videos").size(), 1u);
    ASSERT_TRUE(waitUntil([&] { return nginxPublishes(); }, 60)) << log();
    ASSERT_TRUE(waitUntil([&] { return UserDefaults(defaultsFile()).objectForKey("current_broadcast") == Value("9001"); }))
        << "the broadcast is saved for a resume";
    std::this_thread::sleep_for(std::chrono::seconds(20));  // a while into the broadcast
    studio->kill(SIGKILL);
    ASSERT_TRUE(studio->wait(30).has_value());
    studio.reset();
    ASSERT_TRUE(waitUntil([&] { return !nginxPublishes(); }, 60));

    // Facebook still has the video running, created an hour ago; the studio,
    // which made it on the profile, reads it by its id (a profile's list
    // cannot be read).
    startFake("[" + commonRoutes("9001") + R"(,
        {"method": "GET", "path": "/v26.0/9001", "body": "{\"id\":\"9001\",\"status\":\"LIVE\",\"stream_url\":\"rtmp://127.0.0.1:1/live/)" +
              key + R"(\",\"secure_stream_url\":\")" + *rtmps + "/" + key + R"(\",\"creation_time\":\")" +
              graphDate(-3600) + R"(\",\"planned_start_time\":\")" + graphDate(-3600) + R"(\"}"}])");
    startStudio();
    waitForLog("A retry error was displayed: Resume Current Broadcast?");
    screenshot("facebook-resume-question");
    // Return picks Resume, the question's default button.
    ASSERT_TRUE(answerWithReturn("Will try resuming")) << log();
    // The resume reads the video first (the viewer-count polls that follow once live read it too).
    ASSERT_TRUE(waitUntil([&] { return !fakeRequests("GET", "/v26.0/9001").empty(); })) << log();
    waitForLog("main button: \"Finish\"", 60);
    ASSERT_TRUE(waitUntil([&] { return nginxPublishes(); }, 60)) << "nginx sees the key published again\n" << log();
    EXPECT_EQ(fakeRequests("POST", "/v26.0/u-77/live_videos").size(), 1u) << "no new live video after the first run's";
    std::this_thread::sleep_for(std::chrono::seconds(3));
    quit();
    studio.reset();
    const fs::path file = fs::path(*recorded) / (key + ".flv");
    ASSERT_TRUE(fs::exists(file));
    const Value probe = probeMedia(file);
    ASSERT_TRUE(probeStreamOfType(probe, "video") && probeStreamOfType(probe, "audio")) << probe.dump();
    expectNoTokenInLogs();
}

// Go Vida and End by the pointer against the Graph fake that refuses what
// Facebook refuses: the live video is made one viewers see, nginx records its
// stream, and the end stops it at Facebook.
TEST_F(FacebookRoads, GoVidaAndEndAgainstTheStrictGraph) {
    prepareHome();
    startStrictGraph();
    startStudio();
    waitForLog("main button: \"Go Vida\"", 60);
    goVida();
    std::string video;
    ASSERT_TRUE(waitUntil([&] {
        const Value videos = graphVideos();
        if (videos.size() == 1) video = videos.begin().key();
        return !video.empty();
    })) << log();
    key = "FB-" + video;
    EXPECT_TRUE(waitUntil([&] { return graphVideos()[video].value("status", "") == "LIVE"; }))
        << "made as a preview nobody sees: " << graphVideos().dump();
    ASSERT_TRUE(waitUntil([&] { return nginxPublishes(); }, 60)) << log();
    std::this_thread::sleep_for(std::chrono::seconds(3));  // a few seconds of the broadcast
    endBroadcast();
    EXPECT_TRUE(waitUntil([&] { return graphVideos()[video].value("status", "") == "LIVE_STOPPED"; }))
        << graphVideos().dump();
    quit();
    studio.reset();
    const Value probe = probeMedia(fs::path(*recorded) / (key + ".flv"));
    EXPECT_TRUE(probeStreamOfType(probe, "video") && probeStreamOfType(probe, "audio")) << probe.dump();
    expectNoTokenInLogs();
}

// Scheduling from the sheet: the form and the audience reach the platform, the
// new video is listed and picked, and going live streams on it. On the 1280x720
// test screen the main window grows for Facebook's details row and must stay on
// the screen for the schedule pop-up to be clicked.
TEST_F(FacebookRoads, ScheduledFromTheSheetListedAndStreamedOn) {
    prepareHome();
    const std::string planned = graphDate(20 * 60);
    startFake("[" + commonRoutes("888") + R"(,
        {"method": "POST", "path": "/v26.0/u-77/live_videos", "body": "{\"id\":\"888\"}"},
        {"method": "GET", "path": "/v26.0/888", "body": "{\"id\":\"888\",\"status\":\"SCHEDULED_UNPUBLISHED\",\"secure_stream_url\":\")" +
              *rtmps + "/" + key + R"(\",\"planned_start_time\":\")" + planned + R"(\",\"permalink_url\":\"/u-77/videos/888/\"}"}])");
    startStudio();
    waitForLog("main button: \"Go Vida\"");

    // The schedule pop-up, shown once the first list refresh filled it, is the
    // last of the menus' four labels (Facebook, the profile posted as, the
    // audience, the schedule); its last item opens the sheet.
    waitForLog("Selected: Now (Unscheduled)", 60);
    ASSERT_NO_FATAL_FAILURE(openStackMenu(isLabelWhite, 4, -1, "facebook-schedule-popup-missing"));
    waitForLog("schedulePopUp shown: Now (Unscheduled) | ");
    screenshot("facebook-menus");
    ASSERT_NO_FATAL_FAILURE(pressKeysInMenu({"Up", "Return"}, [&] { return !windowNamed("Schedule").empty(); },
                                            "the schedule menu's New Scheduled Vida..."));
    const std::string sheet = waitForWindow("Schedule");
    ASSERT_FALSE(sheet.empty()) << "no scheduling sheet\n" << log();
    ASSERT_NO_FATAL_FAILURE(typeInto(sheet, "Morning Show"));
    // A cover wider than Facebook takes: Alt+C opens the file panel, the path is typed.
    QImage cover(2400, 1200, QImage::Format_RGB32);
    cover.fill(QColor(200, 40, 160));
    const fs::path coverFile = home / "cover.png";
    ASSERT_TRUE(cover.save(QString::fromStdString(coverFile.string())));
    ASSERT_NO_FATAL_FAILURE(pressKeys(sheet, {"alt+c"}, [&] { return !windowNamed("Choose a cover picture").empty(); },
                                      "Alt+C's file panel"));
    const std::string panel = waitForWindow("Choose a cover picture");
    ASSERT_FALSE(panel.empty()) << "no file panel for the cover\n" << log();
    ASSERT_NO_FATAL_FAILURE(typeInto(panel, coverFile.string(), {.shows = coverFile.string()}));
    ASSERT_NO_FATAL_FAILURE(pressKeys(panel, {"Return"}, [&] { return windowNamed("Choose a cover picture").empty(); },
                                      "the panel's Open"));
    ASSERT_NO_FATAL_FAILURE(giveKeyboardTo(sheet));
    screenshot("facebook-schedule-sheet");
    ASSERT_NO_FATAL_FAILURE(
        pressKeys(sheet, {"Return"}, [&] { return windowNamed("Schedule").empty(); }, "the sheet's OK"));
    ASSERT_TRUE(waitUntil([&] { return windowNamed("Schedule").empty(); })) << "the sheet stays up\n" << log();

    const std::vector<Value> forms = fakeRequests("POST", "/v26.0/u-77/live_videos");
    ASSERT_EQ(forms.size(), 1u);
    const std::string body = forms[0].value("body", "");
    EXPECT_NE(body.find("Content-Disposition: form-data; name=\"title\"\r\n\r\nMorning Show\r\n"), std::string::npos);
    EXPECT_NE(body.find("name=\"status\"\r\n\r\nSCHEDULED_UNPUBLISHED"), std::string::npos);
    // The start in event_params: Facebook refuses planned_start_time.
    EXPECT_NE(body.find("name=\"event_params\"\r\n\r\n"), std::string::npos);
    EXPECT_EQ(body.find("planned_start_time"), std::string::npos);
    EXPECT_EQ(body.rfind("----HALVOLIVEBOUNDARY\r\n", 0), 0u);
    // The cover goes as a JPEG scaled to 1920 pixels on its longer side.
    const QByteArray bytes = QByteArray::fromBase64(QByteArray::fromStdString(forms[0].value("body_base64", "")));
    const QByteArray header = "name=schedule_custom_profile_image; filename=image.jpg\r\n\r\n";
    const qsizetype start = bytes.indexOf(header);
    ASSERT_GE(start, 0) << "no cover in the form";
    const qsizetype from = start + header.size(), to = bytes.indexOf("\r\n----HALVOLIVEBOUNDARY", from);
    const QImage sent = QImage::fromData(bytes.mid(from, to - from), "JPEG");
    EXPECT_EQ(sent.size(), QSize(1920, 960));
    const QRgb centre = sent.pixel(960, 480);
    EXPECT_TRUE(std::abs(qRed(centre) - 200) < 12 && std::abs(qGreen(centre) - 40) < 12 && std::abs(qBlue(centre) - 160) < 12)
        << std::hex << centre;
    ASSERT_TRUE(waitUntil([&] { return fakeRequests("POST", "/v26.0/888").size() == 1; }));
    // The sheet's audience (it starts at Public), not the main window's Friends.
    EXPECT_EQ(Value::parse(fakeRequests("POST", "/v26.0/888")[0].value("body", "")).value("privacy", Value()),
              (Value{{"value", "EVERYONE"}}));
    // The list refresh after it lists the video and picks it (the remembered schedule).
    ASSERT_TRUE(waitUntil([&] { return logHas("Selected: ") && logHas(" \"888\""); }, 60)) << log();
    // The studio writes its settings file a moment after the pick.
    const auto remembered = [&] {
        const Value account = UserDefaults(defaultsFile()).objectForKey("ACCOUNT_" + userName());
        return account["default"].value("last_schedule_Facebook", Value());
    };
    EXPECT_TRUE(waitUntil([&] { return remembered() == Value("888"); })) << remembered().dump();
    screenshot("facebook-scheduled-picked");

    // Going live on it starts the scheduled video, no new one.
    std::vector<QRect> blue = waitForBoxes(isThatBlue, 1);
    ASSERT_FALSE(blue.empty());
    // The list reads the video by its id too: the start's read is one more.
    const size_t reads = fakeRequests("GET", "/v26.0/888").size();
    clickAt(blue.front().center());
    // Planned for later, so the studio asks first; Return answers "Go Vida Now".
    if (!answerWithReturn([&] { return fakeRequests("GET", "/v26.0/888").size() > reads; })) {
        screenshot("facebook-scheduled-go");
        FAIL() << log();
    }
    ASSERT_TRUE(waitUntil([&] { return nginxPublishes(); }, 60)) << log();
    EXPECT_EQ(fakeRequests("POST", "/v26.0/u-77/live_videos").size(), 1u) << "no new live video";
    quit();
    studio.reset();
    expectNoTokenInLogs();
}


// Pages as post targets: the Post as pop-up lists the profile and the Pages
// (one named like the user, one with a long name); picking a Page by X input
// turns the target pop-up into its timeline, with the note that groups are
// gone. A Page this one cross-posts to (chosen in the preferences before)
// makes it "Page Timeline + Crosspost", and Go Vida creates the live video on
// the Page with the Page's token and the cross-posting action; nginx records it.
TEST_F(FacebookRoads, APagePickedFromThePostAsMenuGoesLiveWithItsCrossPosting) {
    prepareHome();
    {
        UserDefaults file(defaultsFile());
        Value account = file.objectForKey("ACCOUNT_" + userName());
        account["default"]["CROSS_p3"] = Value::array({"x1"});
        account["default"]["prefs_last_place"] = "p3";
        file.setObject("ACCOUNT_" + userName(), account);
    }
    const std::string longName(60, 'L');
    const std::string pages = R"({\"id\":\"p1\",\"name_with_location_descriptor\":\"Ana Costa\",\"access_token\":\"EAApageOne\"},
        {\"id\":\"p2\",\"name_with_location_descriptor\":\")" + longName + R"(\",\"access_token\":\"EAApageTwo\"},
        {\"id\":\"p3\",\"name_with_location_descriptor\":\"Bakery\",\"access_token\":\"EAApageThree\"})";
    startFake("[" + commonRoutes("901", pages) + R"(,
        {"method": "GET", "path": "/v26.0/p3/crosspost_whitelisted_pages", "body": "{\"data\":[{\"id\":\"x1\",\"name\":\"Cafe\",\"allows_live_crossposts\":true},{\"id\":\"x2\",\"name\":\"Mill\",\"allows_live_crossposts\":false}]}"},
        {"method": "POST", "path": "/v26.0/p3/live_videos", "body": ")" + liveVideo("901") + R"("},
        {"method": "GET", "path": "/v26.0/p3/live_videos", "body": "{\"data\":[]}"},
        {"method": "GET", "path": "/v26.0/u-77/live_videos", "body": "{\"data\":[]}"}])");
    startStudio();
    waitForLog("main button: \"Go Vida\"");
    waitForLog("Post as menu: Ana Costa (Your Profile) | --- | Ana's Business Pages | Ana Costa (Business Page) | Bakery | " +
               longName);
    ASSERT_TRUE(waitUntil([&] { return !fakeRequests("GET", "/v26.0/p3/crosspost_whitelisted_pages").empty(); }))
        << "the preferences' Page loads its cross-posting Pages\n" << log();

    // The Post as pop-up is the second label of the menus' stack.
    ASSERT_NO_FATAL_FAILURE(openStackMenu(isLabelWhite, 3, 1, "facebook-post-as-missing"));
    screenshot("facebook-post-as-menu");
    // The first Down lands on the profile; the header is passed over: the
    // same-named Page, then Bakery.
    ASSERT_NO_FATAL_FAILURE(pressKeysInMenu({"Down", "Down", "Down", "Return"}, [&] { return noPopUp(); },
                                            "the Post as menu's Bakery"));
    waitForLog("Post as picked: Bakery");
    waitForLog("target menu: Page Timeline + Crosspost | --- | Groups are not available: | Facebook ended posting to "
               "Groups in April 2024. (picked: Page Timeline + Crosspost)");
    screenshot("facebook-page-picked");
    EXPECT_TRUE(fakeRequests("GET", "/v26.0/u-77/groups").empty());
    // The target pop-up, the third label: its first Down lands on the Page's timeline.
    ASSERT_NO_FATAL_FAILURE(openStackMenu(isLabelWhite, 3, 2, "facebook-target-missing"));
    ASSERT_NO_FATAL_FAILURE(
        pressKeysInMenu({"Down", "Return"}, [&] { return noPopUp(); }, "the target menu's first item"));
    waitForLog("target picked: Page Timeline + Crosspost");

    goVida();
    const std::vector<Value> creates = fakeRequests("POST", "/v26.0/p3/live_videos");
    ASSERT_EQ(creates.size(), 1u);
    EXPECT_EQ(creates[0]["headers"].value("Authorization", creates[0]["headers"].value("authorization", "")),
              "Bearer EAApageThree");
    EXPECT_EQ(Value::parse(creates[0].value("body", "")).value("crossposting_actions", Value()),
              Value::parse(R"([{"page_id":"x1","action":"enable_crossposting_and_create_post"}])"));
    EXPECT_TRUE(fakeRequests("POST", "/v26.0/u-77/live_videos").empty());
    ASSERT_TRUE(waitUntil([&] { return nginxPublishes(); }, 60)) << log();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    quit();
    studio.reset();
    const Value account = UserDefaults(defaultsFile()).objectForKey("ACCOUNT_" + userName());
    EXPECT_EQ(account["default"].value("last_place", Value()), Value("p3")) << "the pick is kept for the next run";
    EXPECT_EQ(account["default"].value("last_page_groups", Value()), Value::parse(R"({"p3":"p3"})"));
    const fs::path file = fs::path(*recorded) / (key + ".flv");
    ASSERT_TRUE(fs::exists(file));
    const Value probe = probeMedia(file);
    EXPECT_TRUE(probeStreamOfType(probe, "video") && probeStreamOfType(probe, "audio")) << probe.dump();
    // The next run (its log added to the first's) opens on the Page and its picked target.
    const std::string restored = "target menu: Page Timeline + Crosspost | --- | Groups are not available: | Facebook "
                                 "ended posting to Groups in April 2024. (picked: Page Timeline + Crosspost)";
    const std::size_t before = logCount(restored);
    startStudio();
    EXPECT_TRUE(waitUntil([&] { return logCount(restored) > before; })) << log();
    quit();
    studio.reset();
    expectNoTokenInLogs({"EAApageOne", "EAApageTwo", "EAApageThree"});
}

// The location button's pin while a place is tagged.
bool isPinBlue(QRgb c) { return std::abs(qRed(c) - 0x1f) < 25 && std::abs(qGreen(c) - 0x6f) < 25 && qBlue(c) > 200; }

// The place picker from the scheduling sheet. There is no location service on
// the test display, so it opens on the fallback centre; two drags of its plane
// send two searches, the fake answering the first after the second, and only
// the second's place is listed and tagged. Cancel keeps the tag, None clears
// it, a double-click tags another, and the schedule carries that one.
TEST_F(FacebookRoads, ThePlacePickerOfTheSchedulingSheetTagsTheScheduledVideo) {
    using mappicker::Coordinate;
    prepareHome();
    const Coordinate fallback = mappicker::kFallbackCentre;
    const Coordinate older = mappicker::centreAfterDrag(fallback, 60, 20, HVMapPicker::kPlaneWidth);
    const Coordinate newer = mappicker::centreAfterDrag(older, -30, 40, HVMapPicker::kPlaneWidth);
    auto longitude = [](Coordinate c) { return QString::asprintf("%f", c.longitude).toStdString(); };
    auto search = [&](Coordinate c, const std::string& places, int delayMs) {
        return R"({"method": "GET", "path": "/v26.0/search", "query_contains": ")" + longitude(c) +
               R"(", "delay_ms": )" + std::to_string(delayMs) + R"(, "body": "{\"data\":[)" + places + R"(]}"})";
    };
    // The place's location as Graph's numbers are read (floats): the picker reopens there.
    const Coordinate park{double(float(newer.latitude)), double(float(newer.longitude))};
    const std::string centralPark = R"({\"id\":\"31\",\"name\":\"Central Park\",\"location\":{\"latitude\":)" +
                                    QString::asprintf("%.9f", park.latitude).toStdString() + R"(,\"longitude\":)" +
                                    QString::asprintf("%.9f", park.longitude).toStdString() + "}}";
    startFake("[" + commonRoutes("888") + R"(,
        {"method": "POST", "path": "/v26.0/u-77/live_videos", "body": "{\"id\":\"888\"}"},
        {"method": "GET", "path": "/v26.0/u-77/live_videos", "body": "{\"data\":[]}"},
        {"method": "GET", "path": "/v26.0/31", "body": ")" + centralPark + R"("},
        )" + search(fallback, R"({\"id\":\"11\",\"name\":\"Times Square\"},{\"id\":\"12\",\"name\":\"Bryant Park\"})", 0) +
              ",\n" + search(older, R"({\"id\":\"21\",\"name\":\"Old Slip\"})", 8000) + ",\n" +
              search(newer, centralPark, 0) + ",\n" + search(park, centralPark, 0) + "]");
    auto searchesAt = [&](Coordinate c) {
        int n = 0;
        for (const Value& request : fakeRequests("GET", "/v26.0/search"))
            n += request.value("query", "").find(longitude(c)) != std::string::npos;
        return n;
    };
    startStudio();
    waitForLog("main button: \"Go Vida\"");
    waitForLog("Selected: Now (Unscheduled)", 60);
    ASSERT_NO_FATAL_FAILURE(openStackMenu(isLabelWhite, 4, -1, "facebook-place-schedule-popup-missing"));
    waitForLog("schedulePopUp shown: Now (Unscheduled) | ");
    ASSERT_NO_FATAL_FAILURE(pressKeysInMenu({"Up", "Return"}, [&] { return !windowNamed("Schedule").empty(); },
                                            "the schedule menu's New Scheduled Vida..."));
    const std::string sheet = waitForWindow("Schedule");
    ASSERT_FALSE(sheet.empty()) << "no scheduling sheet\n" << log();
    ASSERT_NO_FATAL_FAILURE(typeInto(sheet, "Park Show"));
    auto pin = [&] {  // the blue pin's box on the sheet, or an empty one
        const QRect area = geometryOf(sheet);
        const QImage shot = screenshot();
        QRect box;
        for (int y = area.top(); y <= area.bottom() && y < shot.height(); ++y)
            for (int x = area.left(); x <= area.right() && x < shot.width(); ++x)
                if (isPinBlue(shot.pixel(x, y))) box = box.united(QRect(x, y, 1, 1));
        return box;
    };
    auto openPicker = [&](const std::function<void()>& how) {
        how();
        const std::string picker = waitForWindow("Choose a Place");
        EXPECT_FALSE(picker.empty()) << log();
        return picker;
    };
    auto byKeyboard = [&] {
        ASSERT_NO_FATAL_FAILURE(
            pressKeys(sheet, {"alt+p"}, [&] { return !windowNamed("Choose a Place").empty(); }, "Alt+P's picker"));
    };
    auto byThePin = [&] {
        QRect box;
        ASSERT_TRUE(waitUntil([&] { return !(box = pin()).isEmpty(); })) << "no blue pin";
        clickAt(box.center());
    };
    auto gone = [&] { return waitUntil([&] { return windowNamed("Choose a Place").empty(); }); };
    const int m = HVMapPicker::kMargin;

    // Opened by the keyboard: the fallback centre's places.
    std::string picker = openPicker(byKeyboard);
    ASSERT_FALSE(picker.empty());
    ASSERT_TRUE(waitUntil([&] { return searchesAt(fallback) == 1; })) << log();
    QRect g = geometryOf(picker);
    ASSERT_LE(g.bottom(), geometryOf(sheet).bottom()) << "the picker hangs over the sheet";
    screenshot("place-picker");
    // Two drags of the plane; the first search answers after the second.
    auto drag = [&](QPoint from, QPoint by) {
        run({"xdotool", "mousemove", "--sync", std::to_string(from.x()), std::to_string(from.y())});
        run({"xdotool", "mousedown", "1"});
        for (int step = 1; step <= 4; ++step)
            run({"xdotool", "mousemove", "--sync", std::to_string(from.x() + by.x() * step / 4),
                 std::to_string(from.y() + by.y() * step / 4)});
        run({"xdotool", "mouseup", "1"});
    };
    const QPoint middle(g.x() + m + HVMapPicker::kPlaneWidth / 2, g.y() + m + HVMapPicker::kPlaneHeight / 2);
    drag(middle, QPoint(60, 20));
    ASSERT_TRUE(waitUntil([&] { return searchesAt(older) == 1; })) << "the drag searched elsewhere\n"
                                                                  << fakeLog().string();
    drag(middle, QPoint(-30, 40));
    ASSERT_TRUE(waitUntil([&] { return searchesAt(newer) == 1; })) << log();
    waitForLog("answered after a newer one: dropped");
    screenshot("place-picker-dragged");
    // The first row, then Return (OK).
    const int listTop = g.y() + m + HVMapPicker::kPlaneHeight + HVMapPicker::kSpacing;
    clickAt(QPoint(g.x() + m + 40, listTop + 6));
    ASSERT_NO_FATAL_FAILURE(
        pressKeys(picker, {"Return"}, [&] { return windowNamed("Choose a Place").empty(); }, "the picker's OK"));
    ASSERT_TRUE(gone());
    ASSERT_TRUE(waitUntil([&] { return !pin().isEmpty(); })) << "OK tags the place";
    run({"xdotool", "mousemove", "--sync", std::to_string(pin().center().x()), std::to_string(pin().center().y())});
    screenshot("place-tagged");

    // Opened on the tagged place (looked up), then Escape: still tagged.
    picker = openPicker(byThePin);
    ASSERT_TRUE(waitUntil([&] { return fakeRequests("GET", "/v26.0/31").size() == 1u; }))
        << "the newer list's place was tagged\n" << log();
    ASSERT_TRUE(waitUntil([&] { return searchesAt(park) == (longitude(park) == longitude(newer) ? 2 : 1); }));
    ASSERT_NO_FATAL_FAILURE(
        pressKeys(picker, {"Escape"}, [&] { return windowNamed("Choose a Place").empty(); }, "Escape in the picker"));
    ASSERT_TRUE(gone());
    EXPECT_FALSE(pin().isEmpty()) << "Cancel changes nothing";

    // None clears the tag.
    picker = openPicker(byThePin);
    ASSERT_TRUE(waitUntil([&] { return searchesAt(park) == (longitude(park) == longitude(newer) ? 3 : 2); }));
    g = geometryOf(picker);
    const int buttonsY = g.bottom() - m - 12;
    clickAt(QPoint(g.right() - m - 3 * HVMapPicker::kButtonWidth - 2 * HVMapPicker::kSpacing + 20, buttonsY));
    ASSERT_TRUE(gone());
    ASSERT_TRUE(waitUntil([&] { return pin().isEmpty(); })) << "None leaves the pin blue";

    // A double-click on the second place (rows about 14 pixels high) of the fallback centre tags it.
    picker = openPicker(byKeyboard);
    ASSERT_TRUE(waitUntil([&] { return searchesAt(fallback) == 2; }));
    g = geometryOf(picker);
    run({"xdotool", "mousemove", "--sync", std::to_string(g.x() + m + 40),
         std::to_string(g.y() + m + HVMapPicker::kPlaneHeight + HVMapPicker::kSpacing + 20)});
    screenshot("place-picker-again");
    run({"xdotool", "click", "--repeat", "2", "--delay", "80", "1"});
    if (!gone()) {
        screenshot("place-double-click");
        FAIL() << "the double-click leaves the picker up\n" << log();
    }
    ASSERT_TRUE(waitUntil([&] { return !pin().isEmpty(); }));

    ASSERT_NO_FATAL_FAILURE(
        pressKeys(sheet, {"Return"}, [&] { return windowNamed("Schedule").empty(); }, "the sheet's OK"));
    ASSERT_TRUE(waitUntil([&] { return windowNamed("Schedule").empty(); })) << "the sheet stays up\n" << log();
    ASSERT_EQ(fakeRequests("POST", "/v26.0/u-77/live_videos").size(), 1u);
    ASSERT_TRUE(waitUntil([&] { return fakeRequests("POST", "/v26.0/888").size() == 1; }));
    EXPECT_EQ(Value::parse(fakeRequests("POST", "/v26.0/888")[0].value("body", "")).value("place", Value()),
              Value("12"));
    EXPECT_EQ(searchesAt(older), 1);
    quit();
    studio.reset();
    expectNoTokenInLogs();
    for (const Value& request : fakeRequests("GET", "/v26.0/search"))
        EXPECT_EQ(request.value("query", "").find(kToken), std::string::npos);
}

// The sponsor sheet from the preferences' Facebook pane while live on a Page:
// it opens on the stored ID (typed on to, so the update shows it was there),
// OK sends the new ID with an update at once, and None sends "" and forgets it.
TEST_F(FacebookRoads, TheSponsorSheetOfThePreferencesReachesTheLiveVideo) {
    prepareHome();
    {
        UserDefaults file(defaultsFile());
        file.setObject("prefsMode", 6);
        Value account = file.objectForKey("ACCOUNT_" + userName());
        account["default"]["prefs_last_place"] = "p3";
        account["default"]["sponsorIDs"] = Value{{"p3", "S-OLD"}};
        file.setObject("ACCOUNT_" + userName(), account);
    }
    const std::string pages = R"({\"id\":\"p1\",\"name_with_location_descriptor\":\"Ana Costa\",\"access_token\":\"EAApageOne\"},
        {\"id\":\"p3\",\"name_with_location_descriptor\":\"Bakery\",\"access_token\":\"EAApageThree\"})";
    startFake("[" + commonRoutes("901", pages) + R"(,
        {"method": "GET", "path": "/v26.0/p3/crosspost_whitelisted_pages", "body": "{\"data\":[]}"},
        {"method": "POST", "path": "/v26.0/p3/live_videos", "body": ")" + liveVideo("901") + R"("},
        {"method": "GET", "path": "/v26.0/p3/live_videos", "body": "{\"data\":[]}"},
        {"method": "GET", "path": "/v26.0/u-77/live_videos", "body": "{\"data\":[]}"}])");
    startStudio();
    waitForLog("main button: \"Go Vida\"");
    waitForLog("Post as menu: Ana Costa (Your Profile) | --- | Ana's Business Pages | Ana Costa (Business Page) | Bakery");
    ASSERT_NO_FATAL_FAILURE(openStackMenu(isLabelWhite, 3, 1, "facebook-sponsor-post-as-missing"));
    ASSERT_NO_FATAL_FAILURE(pressKeysInMenu({"Down", "Down", "Down", "Return"}, [&] { return noPopUp(); },
                                            "the Post as menu's Bakery"));
    waitForLog("Post as picked: Bakery");
    goVida();
    ASSERT_TRUE(waitUntil([&] { return nginxPublishes(); }, 60)) << log();
    auto sponsors = [&] {
        std::vector<std::string> sent;
        for (const Value& update : fakeRequests("POST", "/v26.0/901"))
            sent.push_back(Value::parse(update.value("body", "")).value("sponsor_id", "?"));
        return sent;
    };
    ASSERT_TRUE(waitUntil([&] { return sponsors().size() == 1; })) << "the update once streaming\n" << log();
    EXPECT_EQ(sponsors()[0], "S-OLD");

    // Ctrl+, opens the preferences on the Facebook pane; Alt+S the sheet.
    ASSERT_NO_FATAL_FAILURE(pressKeys(window, {"ctrl+comma"}, [&] { return !windowNamed("Preferences").empty(); },
                                      "Ctrl+, (the preferences)"));
    const std::string prefs = waitForWindow("Preferences");
    ASSERT_FALSE(prefs.empty()) << log();
    auto openSheet = [&] {
        EXPECT_NO_FATAL_FAILURE(
            pressKeys(prefs, {"alt+s"}, [&] { return !windowNamed("Sponsor").empty(); }, "Alt+S's sponsor sheet"));
        const std::string sheet = waitForWindow("Sponsor");
        EXPECT_FALSE(sheet.empty()) << log();
        return sheet;
    };
    std::string sheet = openSheet();
    screenshot("sponsor-sheet");
    // Letters and digits: a typed "-" does not reach the studio on the test display.
    ASSERT_NO_FATAL_FAILURE(typeInto(sheet, "X9", {.first = {"End"}, .shows = "S-OLDX9"}));
    ASSERT_NO_FATAL_FAILURE(
        pressKeys(sheet, {"Return"}, [&] { return windowNamed("Sponsor").empty(); }, "the sponsor sheet's OK"));
    ASSERT_TRUE(waitUntil([&] { return windowNamed("Sponsor").empty(); }));
    // The stored ID was in the field: the typing went on after it.
    ASSERT_TRUE(waitUntil([&] { return sponsors().back() == "S-OLDX9"; })) << "OK updates the live video at once\n"
                                                                          << log();

    sheet = openSheet();
    ASSERT_NO_FATAL_FAILURE(
        pressKeys(sheet, {"alt+n"}, [&] { return windowNamed("Sponsor").empty(); }, "the sponsor sheet's None"));
    ASSERT_TRUE(waitUntil([&] { return windowNamed("Sponsor").empty(); }));
    ASSERT_TRUE(waitUntil([&] { return sponsors().back() == ""; })) << log();
    quit();
    studio.reset();
    const Value account = UserDefaults(defaultsFile()).objectForKey("ACCOUNT_" + userName());
    EXPECT_FALSE(account["default"].value("sponsorIDs", Value::object()).contains("p3")) << "None is kept";
    expectNoTokenInLogs({"EAApageOne", "EAApageThree"});
}

// The preferences' Facebook pane lists the Page's cross-posting Pages (only
// those that allow it); ticking one with the keyboard turns the main window's
// first target item into "Page Timeline + Crosspost".
TEST_F(FacebookRoads, TickingACrossPostingPageInThePreferencesChangesTheTarget) {
    prepareHome();
    {
        UserDefaults file(defaultsFile());
        file.setObject("prefsMode", 6);
        Value account = file.objectForKey("ACCOUNT_" + userName());
        account["default"]["prefs_last_place"] = "p3";
        account["default"]["last_place"] = "p3";
        file.setObject("ACCOUNT_" + userName(), account);
    }
    const std::string pages = R"({\"id\":\"p1\",\"name_with_location_descriptor\":\"Ana Costa\",\"access_token\":\"EAApageOne\"},
        {\"id\":\"p3\",\"name_with_location_descriptor\":\"Bakery\",\"access_token\":\"EAApageThree\"})";
    startFake("[" + commonRoutes("901", pages) + R"(,
        {"method": "GET", "path": "/v26.0/p3/crosspost_whitelisted_pages", "body": "{\"data\":[{\"id\":\"x2\",\"name\":\"Mill\",\"allows_live_crossposts\":false},{\"id\":\"x1\",\"name\":\"Cafe\",\"allows_live_crossposts\":true}]}"},
        {"method": "GET", "path": "/v26.0/p3/live_videos", "body": "{\"data\":[]}"},
        {"method": "GET", "path": "/v26.0/u-77/live_videos", "body": "{\"data\":[]}"}])");
    startStudio();
    waitForLog("main button: \"Go Vida\"");
    waitForLog("target menu: Business Page Timeline | --- | Groups are not available:");
    ASSERT_NO_FATAL_FAILURE(pressKeys(window, {"ctrl+comma"}, [&] { return !windowNamed("Preferences").empty(); },
                                      "Ctrl+, (the preferences)"));
    const std::string prefs = waitForWindow("Preferences");
    ASSERT_FALSE(prefs.empty()) << log();
    ASSERT_TRUE(waitUntil([&] { return !fakeRequests("GET", "/v26.0/p3/crosspost_whitelisted_pages").empty(); }));
    ASSERT_NO_FATAL_FAILURE(giveKeyboardTo(prefs));
    screenshot("preferences-facebook-pane");
    ASSERT_NO_FATAL_FAILURE(pressKeys(
        prefs, {"alt+c", "space"},
        [&] { return logHas("target menu: Page Timeline + Crosspost | --- | Groups are not available:"); },
        "Alt+C and Space on Cafe"));
    waitForLog("target menu: Page Timeline + Crosspost | --- | Groups are not available:");
    screenshot("preferences-crossposting-ticked");
    quit();
    studio.reset();
    const Value account = UserDefaults(defaultsFile()).objectForKey("ACCOUNT_" + userName());
    EXPECT_EQ(account["default"].value("CROSS_p3", Value()), Value::array({"x1"})) << "only Cafe allows it";
    expectNoTokenInLogs({"EAApageOne", "EAApageThree"});
}

// The add-by-id sheet from the menu bar's Facebook menu: an event address
// with a name, then an id the fake does not know, keep the sheet open with the
// not-found text (red in the sheet); the address with the event's number
// closes it, the event is read with the user's token, stored, and read again
// when the targets load, named after the user's Page that owns it. The group
// form says groups are gone and adds nothing.
TEST_F(FacebookRoads, EventsAddedByIDFromTheFacebookMenu) {
    prepareHome();
    const std::string pages = R"({\"id\":\"p1\",\"name_with_location_descriptor\":\"Bakery\",\"access_token\":\"EAApageBake\"})";
    startFake("[" + commonRoutes("903", pages) + R"(,
        {"method": "GET", "path": "/v26.0/u-77/live_videos", "body": "{\"data\":[]}"},
        {"method": "GET", "path": "/v26.0/2000001", "body": "{\"id\":\"2000001\",\"name\":\"Spring Fair\",\"end_time\":\")" +
              graphDate(86400) + R"(\",\"owner\":{\"id\":\"p1\",\"name\":\"Bakery\"}}"},
        {"method": "GET", "path": "/v26.0/7000000", "status": 400, "body": "{\"error\":{\"code\":100,\"message\":\"Unsupported get request\"}}"}])");
    const std::string web = "https://www." + UserDefaults(defaultsFile()).stringForKey("HOST_FACEBOOK_WEB");
    startStudio();
    waitForLog("main button: \"Go Vida\"");
    waitForLog("target menu: ");
    auto isErrorRed = [](QRgb c) { return qRed(c) > 150 && qGreen(c) < 70 && qBlue(c) < 70; };
    auto redIn = [&](const std::string& sheet) {
        const QRect area = geometryOf(sheet);
        const QImage shot = screenshot();
        int n = 0;
        for (int y = area.top(); y <= area.bottom() && y < shot.height(); ++y)
            for (int x = area.left(); x <= area.right() && x < shot.width(); ++x) n += isErrorRed(shot.pixel(x, y));
        return n;
    };
    auto openSheet = [&](int item) {
        activate(window);
        EXPECT_TRUE(openMenu(window, "Facebook")) << log();
        pickItem(item);
        const std::string sheet = waitForWindow("Add by ID");
        EXPECT_FALSE(sheet.empty()) << log();
        return sheet;
    };
    const std::string sheet = openSheet(1);
    ASSERT_FALSE(sheet.empty());
    activate(sheet);
    EXPECT_EQ(redIn(sheet), 0) << "the sheet opens without the not-found text";
    struct Refused {
        std::string typed;
        const char* read;  // the Graph path asked, or null: nothing asked
    };
    const Refused refused[] = {{web + "/events/springfair/", nullptr}, {"7000000", "/v26.0/7000000"}};
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.typed);
        const std::size_t said = logCount("wasn't a url or ID");
        ASSERT_NO_FATAL_FAILURE(typeInto(sheet, r.typed, {.first = {"ctrl+a"}, .shows = r.typed}));
        ASSERT_NO_FATAL_FAILURE(pressKeys(
            sheet, {"Return"}, [&] { return logCount("wasn't a url or ID") == said + 1; }, "the sheet's OK"));
        ASSERT_TRUE(waitUntil([&] { return logCount("wasn't a url or ID") == said + 1; })) << log();
        EXPECT_FALSE(windowNamed("Add by ID").empty()) << "the sheet stays open";
        EXPECT_GT(redIn(sheet), 20) << "the not-found text shows";
        if (r.read) {
            EXPECT_EQ(fakeRequests("GET", r.read).size(), 1u);
        }
    }
    screenshot("add-by-id-not-found");
    EXPECT_TRUE(fakeRequests("GET", "/v26.0/2000001").empty()) << "a name is no id: nothing read";

    ASSERT_NO_FATAL_FAILURE(
        typeInto(sheet, web + "/events/2000001/", {.first = {"ctrl+a"}, .shows = web + "/events/2000001/"}));
    ASSERT_NO_FATAL_FAILURE(
        pressKeys(sheet, {"Return"}, [&] { return windowNamed("Add by ID").empty(); }, "the sheet's OK"));
    ASSERT_TRUE(waitUntil([&] { return windowNamed("Add by ID").empty(); })) << "the sheet stays up\n" << log();
    waitForLog("mEventIDs: {\"2000001\":\"Spring Fair (Bakery)\"}");
    const std::vector<Value> reads = fakeRequests("GET", "/v26.0/2000001");
    ASSERT_EQ(reads.size(), 2u) << "read when added and again when the targets load";
    for (const Value& read : reads)
        EXPECT_EQ(read["headers"].value("Authorization", read["headers"].value("authorization", "")), "Bearer " + std::string(kToken));

    // The group form: the reason, and OK (Return) does nothing.
    const std::string groups = openSheet(2);
    ASSERT_FALSE(groups.empty());
    EXPECT_GT(redIn(groups), 20) << "the unavailable reason shows at once";
    screenshot("add-by-id-groups");
    const std::size_t asked = fakeRequests("GET", "/v26.0/123456789").size();
    ASSERT_NO_FATAL_FAILURE(typeInto(groups, "123456789"));
    const long taken = studioFocus().keys;
    ASSERT_NO_FATAL_FAILURE(
        pressKeys(groups, {"Return"}, [&] { return studioFocus().keys > taken; }, "Return on the disabled OK"));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_FALSE(windowNamed("Add by ID").empty()) << "OK is disabled";
    EXPECT_EQ(fakeRequests("GET", "/v26.0/123456789").size(), asked);
    ASSERT_NO_FATAL_FAILURE(
        pressKeys(groups, {"Escape"}, [&] { return windowNamed("Add by ID").empty(); }, "Escape in the sheet"));
    ASSERT_TRUE(waitUntil([&] { return windowNamed("Add by ID").empty(); }));
    quit();
    studio.reset();
    EXPECT_EQ(UserDefaults(defaultsFile()).objectForKey("events"), Value::array({"2000001"}));
    expectNoTokenInLogs({"EAApageBake"});
}

// The main window's place button (a faint pin at the left of the details row)
// opens the place picker above it: on the fallback centre without a location
// service, the fake's places listed. Cancel tags nothing; OK on a row tags the
// place (the pin turns blue, its tool tip the name) and the live video's update
// carries it; None clears it.
TEST_F(FacebookRoads, TheMainWindowsPlaceButtonTagsTheLiveVideo) {
    prepareHome();
    const std::string centre = QString::asprintf("%f", mappicker::kFallbackCentre.longitude).toStdString();
    startFake("[" + commonRoutes("902") + R"(,
        {"method": "POST", "path": "/v26.0/u-77/live_videos", "body": ")" + liveVideo("902") + R"("},
        {"method": "GET", "path": "/v26.0/u-77/live_videos", "body": "{\"data\":[]}"},
        {"method": "GET", "path": "/v26.0/11", "body": "{\"id\":\"11\",\"name\":\"Times Square\",\"location\":{\"latitude\":40.7589,\"longitude\":-73.9851}}"},
        {"method": "GET", "path": "/v26.0/search", "query_contains": ")" + centre + R"(", "body": "{\"data\":[{\"id\":\"11\",\"name\":\"Times Square\"},{\"id\":\"12\",\"name\":\"Bryant Park\"}]}"}])");
    startStudio();
    waitForLog("main button: \"Go Vida\"");
    waitForLog("target menu: ");
    // The faint pin: the blue one at 0.3 over the window's light grey.
    auto isPinFaint = [](QRgb c) { return qBlue(c) > 200 && qBlue(c) - qRed(c) > 35 && qRed(c) > 120 && qRed(c) < 215; };
    auto pinBox = [&](bool (*match)(QRgb)) {
        const QRect area = geometryOf(window);
        const QRect corner(area.left(), area.top(), 38, 75);  // left of the title field, above the preview
        activate(window);
        const QImage shot = screenshot();
        QRect box;
        for (int y = corner.top(); y <= corner.bottom() && y < shot.height(); ++y)
            for (int x = corner.left(); x <= corner.right() && x < shot.width(); ++x)
                if (match(shot.pixel(x, y))) box = box.united(QRect(x, y, 1, 1));
        return box;
    };
    auto searches = [&] { return fakeRequests("GET", "/v26.0/search").size(); };
    auto openFrom = [&](bool (*match)(QRgb)) {
        QRect box;
        EXPECT_TRUE(waitUntil([&] { return !(box = pinBox(match)).isEmpty(); })) << "no pin";
        const std::size_t before = searches();
        clickAt(box.center());
        const std::string picker = waitForWindow("Choose a Place");
        EXPECT_FALSE(picker.empty()) << log();
        EXPECT_TRUE(waitUntil([&] { return searches() == before + 1; })) << log();
        return picker;
    };
    auto gone = [&] { return waitUntil([&] { return windowNamed("Choose a Place").empty(); }); };

    std::string picker = openFrom(isPinFaint);
    ASSERT_FALSE(picker.empty());
    EXPECT_NE(fakeRequests("GET", "/v26.0/search").back().value("query", "").find(centre), std::string::npos)
        << "the fallback centre";
    screenshot("main-window-place-picker");
    ASSERT_NO_FATAL_FAILURE(
        pressKeys(picker, {"Escape"}, [&] { return windowNamed("Choose a Place").empty(); }, "Escape in the picker"));
    ASSERT_TRUE(gone());
    EXPECT_FALSE(logHas("place tagged:")) << "Cancel tags nothing";
    EXPECT_TRUE(pinBox(isPinBlue).isEmpty());

    picker = openFrom(isPinFaint);
    QRect g = geometryOf(picker);
    const int m = HVMapPicker::kMargin;
    clickAt(QPoint(g.x() + m + 40, g.y() + m + HVMapPicker::kPlaneHeight + HVMapPicker::kSpacing + 6));
    ASSERT_NO_FATAL_FAILURE(
        pressKeys(picker, {"Return"}, [&] { return windowNamed("Choose a Place").empty(); }, "the picker's OK"));
    ASSERT_TRUE(gone());
    waitForLog("place tagged: Times Square");
    QRect blue;
    ASSERT_TRUE(waitUntil([&] { return !(blue = pinBox(isPinBlue)).isEmpty(); })) << "OK leaves the pin faint";
    run({"xdotool", "mousemove", "--sync", std::to_string(blue.center().x()), std::to_string(blue.center().y())});
    std::this_thread::sleep_for(std::chrono::seconds(2));
    screenshot("main-window-place-tagged");

    goVida();
    ASSERT_TRUE(waitUntil([&] { return !fakeRequests("POST", "/v26.0/902").empty(); })) << log();
    EXPECT_EQ(Value::parse(fakeRequests("POST", "/v26.0/902")[0].value("body", "")).value("place", Value()), Value("11"));

    // Reopened on the tagged place (looked up); None clears it.
    picker = openFrom(isPinBlue);
    EXPECT_EQ(fakeRequests("GET", "/v26.0/11").size(), 1u);
    g = geometryOf(picker);
    clickAt(QPoint(g.right() - m - 3 * HVMapPicker::kButtonWidth - 2 * HVMapPicker::kSpacing + 20, g.bottom() - m - 12));
    ASSERT_TRUE(gone());
    waitForLog("place tagged: none");
    ASSERT_TRUE(waitUntil([&] { return pinBox(isPinBlue).isEmpty(); })) << "None leaves the pin blue";
    quit();
    studio.reset();
    expectNoTokenInLogs();
}

}  // namespace
}  // namespace hv::test
