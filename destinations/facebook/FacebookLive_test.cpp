// Live-video rules as tables: create and update bodies, what create and
// resume replies mean, which listed videos are kept, copyright stops,
// permalink deletions and copy links.
#include "destinations/facebook/FacebookLive.h"

#include <ctime>

#include <gtest/gtest.h>

namespace hv::facebook {
namespace live_tests {
namespace {

// A fixed clock, so that ages and limits in the tables below are exact and do not depend on when
// the tests run.
constexpr double kNow = 2000000000.0;

// Dates are written with formatGraphDate so that liveRecords, which reads them with
// parseGraphDate, gets back the same seconds.
std::string at(double seconds) { return formatGraphDate(seconds); }

// Marks the reply as answered, so the outcome functions go on to its JSON. The status stays 200
// even for error replies, which makes no difference: those functions judge a reply by its JSON and
// never read `httpStatus`.
GraphReply answer(const char* json) {
    GraphReply r;
    r.answered = true;
    r.httpStatus = 200;
    r.json = Value::parse(json);
    return r;
}

// Bodies are compared as parsed JSON, so the order of keys does not matter, but an extra or
// missing key fails the test.
TEST(FacebookLiveBodies, CreateUpdateAndEnd) {
    EXPECT_EQ(privacyText(1), "EVERYONE");
    EXPECT_EQ(privacyText(2), "FRIENDS_OF_FRIENDS");
    // 3 lies between two known values and must take the default, which shows that the values are
    // not treated as a range.
    EXPECT_EQ(privacyText(3), "ALL_FRIENDS");
    EXPECT_EQ(privacyText(4), "SELF");
    EXPECT_EQ(privacyText(nullptr), "ALL_FRIENDS");

    CreateBody body{"T", "D", 16.0 / 9.0, std::string("ALL_FRIENDS"), nullptr};
    EXPECT_EQ(createBody(body),
              Value::parse(R"({"status":"LIVE_NOW","title":"T","description":"D","is_spherical":"false","privacy":{"value":"ALL_FRIENDS"}})"));
    // Exactly the aspect that createBody looks for. Privacy is reset as well, so the expected body
    // also proves that an unset privacy leaves no key behind.
    body.aspect = 2.1333334;
    body.privacy.reset();
    body.crossposting = Value::parse(R"([{"page_id":"9","action":"enable_crossposting_and_create_post"}])");
    EXPECT_EQ(createBody(body), Value::parse(R"({"status":"LIVE_NOW","title":"T","description":"D","is_spherical":"true",
        "crossposting_actions":[{"page_id":"9","action":"enable_crossposting_and_create_post"}]})"));
    // The null case was covered by the first body; an empty array has to leave the key out too.
    body.crossposting = Value::array();
    EXPECT_FALSE(createBody(body).contains("crossposting_actions"));

    struct Case {
        UpdateBody body;
        const char* expected;
    };
    // The first two rows show that `sponsor_id` is present even when empty and that a false
    // `published` adds no key. The last row sets every field at once.
    const std::vector<Case> cases = {
        {{true, std::nullopt, false, std::nullopt, ""}, R"({"embeddable":"true","sponsor_id":""})"},
        {{false, std::nullopt, false, std::nullopt, ""}, R"({"embeddable":"false","sponsor_id":""})"},
        {{true, std::string("d"), true, std::string("p1"), "sp"},
         R"({"embeddable":"true","sponsor_id":"sp","description":"d","published":"true","place":"p1"})"},
    };
    for (const Case& c : cases) EXPECT_EQ(updateBody(c.body), Value::parse(c.expected)) << c.expected;
    EXPECT_EQ(endBody(), Value::parse(R"({"end_live_video":"true"})"));
}

// Runs the same codes against different targets, because createOutcome reads code 100 or 200
// differently for a profile, Page, event and group.
TEST(FacebookLiveReplies, CreateErrorsChooseMessageAndSignOut) {
    const std::string link = "https://www.facebook.com/settings?tab=business_tools";
    // The message is the same for each code, so seeing "Nope from FB" in a result proves that
    // Facebook's own text was passed on and not one of the fixed sentences.
    const auto error = [](int code) {
        return answer(("{\"error\":{\"code\":" + std::to_string(code) + ",\"message\":\"Nope from FB\"}}").c_str());
    };
    // `detailsStart` holds only the beginning of the expected text, which keeps the long messages
    // out of the table. An empty `link` means that no link may be offered.
    struct Case {
        const char* name;
        GraphReply reply;
        CreateContext context;
        bool started, logout, tryAsUser, optIn;
        std::string title, detailsStart, link;
    };
    // The contexts are filled by position: target, retry, identityIsPage, userInGroup,
    // groupOptedIn, then the target's title, the identity's title and the settings link. The four
    // flags are all bools, so swapping two would compile without a warning.
    const CreateContext profile{Target::Profile, false, false, false, true, "Timeline (Just Friends)", "Ana", link};
    const CreateContext page{Target::Page, false, true, false, true, "Timeline", "My Page", link};
    const CreateContext event{Target::Event, false, false, false, true, "Launch", "Ana", link};
    // Posting as a Page whose user belongs to the group, and not a retry: all the conditions that
    // `tryAsUser` needs.
    const CreateContext groupAsPage{Target::Group, false, true, true, true, "Club", "My Page", link};
    // Posting as the user into a group without opt-in. This is the one context here with
    // `groupOptedIn` false, and it must give the flag without any message.
    const CreateContext groupNotOptedIn{Target::Group, false, false, false, false, "Club", "Ana", link};
    // Only the error text is set; the row that uses it expects exactly this text as the details.
    GraphReply none;
    none.errorText = "Connection refused";
    // The rows for 200 on a Page and on an event differ in whose name is shown: the identity "My
    // Page" for the Page, the target "Launch" for the event. The two rows with code 100 outside
    // groups and events must end in Facebook's own message without a link.
    const std::vector<Case> cases = {
        {"success", answer(R"({"id":"1","stream_url":"rtmp://x/k"})"), profile, true, false, false, false, "", "", ""},
        {"no data", none, profile, false, false, false, false, "Unable To Start Streaming", "Connection refused", ""},
        {"190", error(190), page, false, true, false, false, "Unable To Start Streaming",
         "Halvo Vida does not have permission to post this", ""},
        {"200 on profile", error(200), profile, false, true, false, false, "Unable To Start Streaming",
         "Halvo Vida may not have permission to post to Facebook.", ""},
        {"200 on Page", error(200), page, false, false, false, false, "Unable To Start Streaming",
         "Halvo Vida may not have permission to post video to My Page. Check", link},
        {"200 on event", error(200), event, false, false, false, false, "Unable To Start Streaming",
         "Halvo Vida may not have permission to post video to Launch. Ensure that the Group is not archived", link},
        {"100 on event", error(100), event, false, false, false, false, "Unable To Start Streaming",
         "Halvo Vida may not have permission to post video to Launch.", link},
        {"100 on Page", error(100), page, false, false, false, false, "Message from Facebook", "Nope from FB", ""},
        {"100 on profile", error(100), profile, false, false, false, false, "Message from Facebook", "Nope from FB", ""},
        // The start ends with the reason (no question waits for an answer that never comes).
        {"200 on a group as a Page the user belongs to", error(200), groupAsPage, false, false, true, false,
         "Unable To Start Streaming", "Groups are not available: Facebook ended posting to Groups", ""},
        {"200 on a group that has not opted in", error(200), groupNotOptedIn, false, false, false, true, "", "", ""},
        {"other", error(368), profile, false, false, false, false, "Message from Facebook", "Nope from FB", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CreateOutcome out = createOutcome(c.reply, c.context);
        EXPECT_EQ(out.started, c.started);
        EXPECT_EQ(out.logout, c.logout);
        EXPECT_EQ(out.tryAsUser, c.tryAsUser);
        EXPECT_EQ(out.optInError, c.optIn);
        EXPECT_EQ(out.title, c.title);
        // A match at position 0 means that the details start with the expected text. An empty
        // expectation matches anything, so the success and opt-in rows say nothing about the
        // details.
        EXPECT_EQ(out.details.rfind(c.detailsStart, 0), 0u) << out.details;
        EXPECT_EQ(out.link, c.link);
        // The button's label is checked only where a link is expected.
        if (!c.link.empty()) {
            EXPECT_EQ(out.linkButton, "Business Integration Settings");
        }
    }
}

// Each row pairs a reply with the two flags, since the same JSON leads to different results when
// resuming and when starting a schedule.
TEST(FacebookLiveReplies, ResumeReplies) {
    struct Case {
        const char* name;
        GraphReply reply;
        bool resuming, expired;
        bool started, videoErrors;
        std::string title;
    };
    // The three error rows share one reply and differ only in the flags, giving three titles. The
    // LIVE_STOPPED rows likewise differ only in `resuming`: true ends with a message, false
    // starts. The first row uses an untouched reply to stand for no answer.
    const std::vector<Case> cases = {
        {"no data", GraphReply{}, true, false, false, false, "Streaming Stopped"},
        {"error while resuming", answer(R"({"error":{"code":1}})"), true, false, false, true, "Unable to Continue"},
        {"error on an expired schedule", answer(R"({"error":{"code":1}})"), false, true, false, false, "Schedule Expired"},
        {"error on a schedule", answer(R"({"error":{"code":1}})"), false, false, false, false, "Unable to Stream"},
        {"ended at Facebook", answer(R"({"status":"LIVE_STOPPED"})"), true, false, false, true, "Vida Video Ended"},
        {"ended but a schedule", answer(R"({"status":"LIVE_STOPPED"})"), false, false, true, false, ""},
        {"cancelled", answer(R"({"status":"SCHEDULED_CANCELED"})"), false, false, false, true, "Scheduled Vida Canceled"},
        {"live", answer(R"({"status":"LIVE","secure_stream_url":"rtmps://h/k"})"), true, false, true, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ResumeOutcome out = resumeOutcome(c.reply, c.resuming, c.expired);
        EXPECT_EQ(out.started, c.started);
        EXPECT_EQ(out.videoErrors, c.videoErrors);
        EXPECT_EQ(out.title, c.title);
    }
}

// One list mixes videos to keep with one example for each reason to drop, so a rule that stops
// working shows up as an extra or missing id.
TEST(FacebookLiveList, TheVideosTheStudioKeeps) {
    // Each item carries both dates, and a secure URL unless told otherwise, so a dropped item can
    // be traced to its status, its age or the missing URL.
    const auto item = [](const char* id, const char* status, double created, double planned, bool secure = true) {
        Value v = {{"id", id}, {"status", status}, {"creation_time", at(created)}, {"planned_start_time", at(planned)}};
        if (secure) v["secure_stream_url"] = std::string("rtmps://live/") + id;
        return v;
    };
    // l1 and l2 were both created 30 hours ago, beyond the 24-hour limit, so only the planned time
    // separates them: 2 hours ago keeps l1, 25 hours ago drops l2. u1 is recent and has a URL but
    // fits neither status prefix.
    const Value items = Value::array({
        item("s1", "SCHEDULED_UNPUBLISHED", kNow - 60, kNow + 3600),
        item("s2", "SCHEDULED_LIVE", kNow - 60, kNow + 7200),
        item("s3", "SCHEDULED_CANCELED", kNow - 60, kNow + 7200),
        item("l1", "LIVE", kNow - 30 * 3600, kNow - 2 * 3600),  // created 30 h ago, planned 2 h ago
        item("l2", "LIVE", kNow - 30 * 3600, kNow - 25 * 3600), // older
        item("l3", "LIVE", kNow - 3600, kNow - 3600),
        item("l4", "LIVE_STOPPED", kNow - 60, kNow - 60),
        item("l5", "LIVE", kNow - 60, kNow - 60, false),        // no secure URL
        item("ended", "LIVE", kNow - 60, kNow - 60),           // the broadcast just ended
        item("u1", "UNPUBLISHED", kNow - 60, kNow - 60),
    });
    // The id "ended" is passed as the broadcast that just finished; its item would be kept
    // otherwise, being live, recent and streamable.
    const Value lives = liveRecords(items, std::string("ended"), kNow);
    std::vector<std::string> kept;
    for (const auto& [id, record] : lives.items()) kept.push_back(id);
    // The ids come out in alphabetical order because the object sorts its keys; the input listed
    // the scheduled ones first.
    EXPECT_EQ(kept, (std::vector<std::string>{"l1", "l3", "s1", "s2"}));
    EXPECT_EQ(lives["s1"]["start"], kNow + 3600);
    // "created" is added only to running videos. The scheduled item still has Facebook's own
    // "creation_time", which is a different key.
    EXPECT_FALSE(lives["s1"].contains("created"));
    EXPECT_EQ(lives["l1"]["created"], kNow - 30 * 3600);
    EXPECT_EQ(lives["l1"]["start"], kDistantPast);
    // The literals are Qt's network error numbers. A refused connection proves that there is a
    // network, so it must not count as offline.
    EXPECT_TRUE(offline(3 /* host not found */));
    EXPECT_FALSE(offline(1 /* refused */));
}

TEST(FacebookLiveLinks, CopyrightDeletionsAndCopyLinks) {
    // The first entry has another type and must be passed over. The message lacks a period and
    // gets one; the next case already ends with one and must not get a second.
    EXPECT_EQ(copyrightMessage(Value::parse(
                  R"({"data":[{"error_type":"other","error_message":"x"},{"error_type":"copyright","error_message":"Music detected"}]})")),
              "Music detected.");
    EXPECT_EQ(copyrightMessage(Value::parse(R"({"data":[{"error_type":"copyright","error_message":"Stopped."}]})")),
              "Stopped.");
    EXPECT_FALSE(copyrightMessage(Value::parse(R"({"data":[]})")));
    // A reply that is itself an error has no "data" member and must give nothing rather than fail.
    EXPECT_FALSE(copyrightMessage(Value::parse(R"({"error":{}})")));

    // The first two links differ only in the trailing slash. The third ends in the word "videos",
    // the fourth in letters, and the last has no path components at all.
    const std::vector<std::pair<const char*, std::optional<std::string>>> permalinks = {
        {"https://www.facebook.com/123/videos/456/", "456"},
        {"https://www.facebook.com/123/videos/456", "456"},
        {"https://www.facebook.com/123/videos/", std::nullopt},
        {"https://www.facebook.com/123/videos/abc", std::nullopt},
        {"https://www.facebook.com/", std::nullopt},
    };
    for (const auto& [link, id] : permalinks) EXPECT_EQ(postIDToDelete(link), id) << link;

    // The permalink is relative, contains a space and ends with a slash, so one reply exercises
    // the added web address, the escaping and the skipping of empty path parts.
    const CopyLinks links = copyLinks(
        Value::parse(R"({"embed_html":"<iframe src=\"https://www.facebook.com/plugins/video.php?href=x\" width=1></iframe>",
                         "permalink_url":"/Ana Costa/videos/777/"})"),
        "https://www.facebook.com");
    EXPECT_EQ(links.streamPageURL, "https://www.facebook.com/Ana%20Costa/videos/777/");
    // Only the quoted address is taken; the width attribute and the closing tag after it are left
    // behind.
    EXPECT_EQ(links.embedURL, "https://www.facebook.com/plugins/video.php?href=x");
    EXPECT_EQ(links.postID, "777");
    // With no permalink the page URL must stay unset and not become the bare web address.
    EXPECT_FALSE(copyLinks(Value::parse(R"({"embed_html":"<p>"})"), "https://w").streamPageURL);
}

// The form is compared as raw bytes because line breaks and dashes are part of the format: one
// missing CRLF would make it a different form.
TEST(FacebookLiveSchedule, TheMultipartFormByteForByte) {
    // The last two fields are the image and the cross-posting actions; empty and null leave both
    // parts out, so the body is just the five text fields and the closing line.
    ScheduleForm form{"EAAtok", "Show", "About", 2000000615, QByteArray(), nullptr};
    // No line break comes before the first delimiter, while each later one begins with "\r\n". The
    // blank line after each header is what separates it from the value.
    const QByteArray head =
        "----HALVOLIVEBOUNDARY\r\nContent-Disposition: form-data; name=\"access_token\"\r\n\r\nEAAtok"
        "\r\n----HALVOLIVEBOUNDARY\r\nContent-Disposition: form-data; name=\"title\"\r\n\r\nShow"
        "\r\n----HALVOLIVEBOUNDARY\r\nContent-Disposition: form-data; name=\"description\"\r\n\r\nAbout"
        "\r\n----HALVOLIVEBOUNDARY\r\nContent-Disposition: form-data; name=\"status\"\r\n\r\nSCHEDULED_UNPUBLISHED"
        "\r\n----HALVOLIVEBOUNDARY\r\nContent-Disposition: form-data; name=\"event_params\"\r\n\r\n2000000615";
    const QByteArray end = "\r\n----HALVOLIVEBOUNDARY--";
    EXPECT_EQ(scheduleBody(form), head + end);

    // The length is given because the data contains a zero byte, where a plain C string would end.
    // Counting 2 + 4 + 1 + 5 + 2 bytes gives 14, so the test also shows that binary data passes
    // through whole.
    form.image = QByteArray("\xff\xd8jpeg\0bytes\xff\xd9", 14);
    form.crossposting = Value::parse(R"([{"page_id":"9","action":"enable_crossposting_and_create_post"}])");
    const QByteArray withBoth =
        head +
        "\r\n----HALVOLIVEBOUNDARY\r\nContent-Type: image/jpeg;\r\nContent-Disposition: form-data; "
        "name=schedule_custom_profile_image; filename=image.jpg\r\n\r\n" +
        form.image +
        "\r\n----HALVOLIVEBOUNDARY\r\nContent-Disposition: form-data; name=\"crossposting_actions\"\r\n\r\n"
        R"([{"action":"enable_crossposting_and_create_post","page_id":"9"}])" +
        end;
    EXPECT_EQ(scheduleBody(form), withBoth);

    // 300 s ahead is under the 615 s minimum and is moved to it; 3600 s ahead is left as
    // requested.
    EXPECT_EQ(plannedStart(kNow + 300, kNow), static_cast<long long>(kNow + 615));
    EXPECT_EQ(plannedStart(kNow + 3600, kNow), static_cast<long long>(kNow + 3600));
}

// Details are compared in full here, not by their beginning as in the create table, so any change
// of wording in scheduleOutcome needs the same change here.
TEST(FacebookLiveSchedule, RepliesChooseMessageLinkAndSignOut) {
    const std::string settings = "https://www.facebook.com/settings?tab=business_tools";
    const std::string support = "https://maker.localhost/support";
    // Wraps the given JSON object as the "error" member, so each row can choose its own code and
    // texts.
    const auto error = [](const char* inner) { return answer((std::string(R"({"error":)") + inner + "}").c_str()); };
    // Shared by three rows: the same reply gives the image advice with an image and Facebook's
    // refusal without one.
    const GraphReply unsupported = error(R"({"code":100,"message":"Unsupported post request."})");
    GraphReply none;
    none.errorText = "Connection refused";
    struct Case {
        const char* name;
        GraphReply reply;
        ScheduleContext context;
        bool scheduled, logout;
        std::string title, details, button, link;
    };
    // Rows whose context is {} have no image, titles or links, and suit replies that do not depend
    // on them. The code 200 row has an image on purpose: the image advice belongs to code 100
    // alone. The last row has a user title without a user message and must fall back to the plain
    // message.
    const std::vector<Case> cases = {
        {"id", answer(R"({"id":"888"})"), {}, true, false, "", "", "", ""},
        {"no data", none, {}, false, false, "Unable To Schedule Vida", "Connection refused", "", ""},
        {"190", error(R"({"code":190})"), {}, false, true, "Unable To Schedule Vida",
         "Halvo Vida may not have permission to post this to Facebook. Try logging in again and contact support if the "
         "problem continues.",
         "", ""},
        {"100 with an image", unsupported, {true, "Ana", settings, support}, false, false, "Unable To Schedule",
         "Please try again without including an image.", "More Info", support},
        {"100 with an image, no support page", unsupported, {true, "Ana", settings, ""}, false, false,
         "Unable To Schedule", "Please try again without including an image.", "", ""},
        {"100 without an image", unsupported, {false, "Ana", settings, support}, false, false, "Unable To Schedule",
         "Facebook refused the scheduled live video: Unsupported post request.", "", ""},
        {"100, a bad start time in the user's words",
         error(R"({"code":100,"message":"(#100) Invalid parameter","error_user_msg":"Pick a time within 7 days."})"),
         {false, "Ana", settings, support}, false, false, "Unable To Schedule",
         "Facebook refused the scheduled live video: Pick a time within 7 days.", "", ""},
        {"10, a permission", error(R"({"code":10,"message":"x"})"), {false, "Ana", settings, support}, false, false,
         "Unable To Schedule",
         "Halvo Vida may not have permission to post video to Ana. Change Halvo Vida's permissions in the Business "
         "Integration settings on Facebook.",
         "Business Integration Settings", settings},
        {"200", error(R"({"code":200,"message":"x"})"), {true, "Ana", settings, support}, false, false,
         "Unable To Schedule",
         "Halvo Vida may not have permission to post video to Ana. Change Halvo Vida's permissions in the Business "
         "Integration settings on Facebook.",
         "Business Integration Settings", settings},
        {"user texts", error(R"({"code":1,"message":"m","error_user_title":"Too Soon","error_user_msg":"Pick later."})"),
         {}, false, false, "Too Soon", "Pick later.", "", ""},
        {"message only", error(R"({"code":1,"message":"Something failed","error_user_title":"Too Soon"})"), {}, false,
         false, "Unable To Schedule", "Something failed", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ScheduleOutcome out = scheduleOutcome(c.reply, c.context);
        EXPECT_EQ(out.scheduled, c.scheduled);
        EXPECT_EQ(out.logout, c.logout);
        EXPECT_EQ(out.title, c.title);
        EXPECT_EQ(out.details, c.details);
        EXPECT_EQ(out.linkButton, c.button);
        EXPECT_EQ(out.link, c.link);
    }
    // The table does not look at `videoID`. A reply without an id still schedules, so the second
    // check asks only that the id stays unset.
    EXPECT_EQ(scheduleOutcome(answer(R"({"id":"888"})"), {}).videoID, "888");
    EXPECT_FALSE(scheduleOutcome(answer(R"({"success":true})"), {}).videoID);

    EXPECT_EQ(scheduledUpdateBody(true, std::nullopt, std::nullopt, std::nullopt),
              Value::parse(R"({"embeddable":"true"})"));
    // An empty place must give the same body as no place at all.
    EXPECT_EQ(scheduledUpdateBody(true, std::string(""), std::nullopt, std::nullopt),
              Value::parse(R"({"embeddable":"true"})"));
    EXPECT_EQ(scheduledUpdateBody(false, std::string("p9"), std::string("SELF"), std::string("D")),
              Value::parse(R"({"embeddable":"false","place":"p9","privacy":{"value":"SELF"},"description":"D"})"));
}

TEST(FacebookLiveSchedule, DescriptionPlaceAndSignOutCookies) {
    EXPECT_EQ(descriptionWithPlace("Show", std::nullopt), "Show");
    EXPECT_EQ(descriptionWithPlace("Show", std::string("")), "Show");
    EXPECT_EQ(descriptionWithPlace("Show", std::string("Oslo")), "Show \u2014 at Oslo");

    struct Case {
        const char* name;
        std::optional<double> expiresIn;
        bool partial, deleted;
    };
    // The rows close in on the limit: 7,999,999 s goes and 8,000,000 s stays, which pins the
    // comparison as strict. The first row shows that a full sign-out ignores the lifetime.
    const std::vector<Case> cases = {
        {"full sign-out, long cookie", 9000000.0, false, true},
        {"partial, session cookie", std::nullopt, true, true},
        {"partial, short cookie", 3600.0, true, true},
        {"partial, just under the limit", 7999999.0, true, true},
        {"partial, at the limit", 8000000.0, true, false},
        {"partial, long cookie", 30000000.0, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The table states lifetimes, while the function wants a point in time, so kNow is added.
        // No lifetime stays no expiry, which is how a session cookie is passed.
        const std::optional<double> expiry = c.expiresIn ? std::optional(kNow + *c.expiresIn) : std::nullopt;
        EXPECT_EQ(deleteCookieAtSignOut(expiry, c.partial, kNow), c.deleted);
    }
}

}  // namespace
}  // namespace live_tests
}  // namespace hv::facebook
