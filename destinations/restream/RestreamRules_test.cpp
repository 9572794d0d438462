// Restream's rules without the network: the sign-in's addresses and code,
// the start chain's replies, the viewer total, chat events as records, the
// pictures put in place of characters, the release steps and the badge.
#include "destinations/restream/RestreamRules.h"

#include <gtest/gtest.h>

#include <QUrlQuery>

#include "destinations/comments/CommentRecords.h"
#include "destinations/exchange/ExchangeConstants.h"
#include "destinations/restream/RestreamConstants.h"
#include "destinations/youtube/YouTubeChat.h"
#include "tests/support/OwnApplications.h"
#include "tests/support/TestEnv.h"

namespace hv::test {
namespace {

using restream::ChatEvent;

std::string rgba(const image::Color& c) {
    return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(c.alpha)).name(QColor::HexArgb).toStdString();
}

class RestreamRulesTest : public ::testing::Test {
protected:
    TempDir dir;
    UserDefaults defaults{dir / "defaults.json"};
};

TEST_F(RestreamRulesTest, TheLoginPageAndItsRedirectNeedTheMakersPagesAndCarryTheState) {
    EXPECT_FALSE(restream::authorizeURL(defaults, "st")) << "no redirect while the maker's pages are not set";
    defaults.setString(exchange::HOST_MAKER_WEB.key, "www.maker.test");
    const auto page = restream::authorizeURL(defaults, "a+b/c");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->host(), "api.restream.io");
    EXPECT_EQ(page->path(), "/login");
    const QUrlQuery query(*page);
    EXPECT_EQ(query.queryItemValue("response_type"), "code");
    EXPECT_EQ(query.queryItemValue("client_id").toStdString(), restream::kDefaultClientID);
    EXPECT_EQ(query.queryItemValue("redirect_uri", QUrl::FullyDecoded), "https://www.maker.test/mac/halvolive");
    EXPECT_EQ(query.queryItemValue("state", QUrl::FullyDecoded), "a+b/c");

    for (const auto& [address, matches] : std::vector<std::pair<const char*, bool>>{
             {"https://www.maker.test/mac/halvolive?code=1&scope=stream.read&state=s", true},
             {"https://www.maker.test/mac/halvolive/?code=1", false},
             {"https://www.maker.test.evil.test/mac/halvolive/?code=1", false},
             {"http://www.maker.test/mac/halvolive/?code=1", false},
             {"https://www.maker.test/mac/other/?code=1", false}})
        EXPECT_EQ(restream::isRedirect(QUrl(address), defaults), matches) << address;
}

// Through the user's own exchange service the login page names their own
// application and its redirect, which the sheet then watches for.
TEST_F(RestreamRulesTest, TheUsersOwnServiceSignsInWithTheUsersOwnApplication) {
    OwnApplications applications;
    applications.store(R"({"restream":{"client_id":"own-r","redirect_uri":"https://localhost:9/restream"}})");
    defaults.setString(exchange::HOST_MAKER_WEB.key, "www.maker.test");
    for (const bool own : {false, true}) {
        defaults.setString(exchange::HOST_EXCHANGE.key, own ? "local" : "exchange.example");
        const QUrlQuery query(*restream::authorizeURL(defaults, "s"));
        EXPECT_EQ(query.queryItemValue("client_id").toStdString(), own ? "own-r" : restream::kDefaultClientID);
        EXPECT_EQ(query.queryItemValue("redirect_uri", QUrl::FullyDecoded).toStdString(),
                  own ? "https://localhost:9/restream" : "https://www.maker.test/mac/halvolive");
        EXPECT_EQ(restream::isRedirect(QUrl("https://localhost:9/restream?code=1"), defaults), own);
    }
}

TEST(RestreamReplies, ServersIngestKeysLogosAndChannelPages) {
    const auto servers = restream::serverMap(Value::parse(
        R"([{"id":1,"rtmpUrl":"rtmp://a/live"},{"id":"7","rtmpUrl":"rtmp://b/live"},{"id":2},"x",{"rtmpUrl":"rtmp://c"}])"));
    EXPECT_EQ(servers, (std::map<std::string, std::string>{{"1", "rtmp://a/live"}, {"7", "rtmp://b/live"}}));
    EXPECT_TRUE(restream::serverMap(Value::parse(R"({"id":1})")).empty());

    const std::vector<std::pair<const char*, std::optional<std::string>>> ingests = {
        {R"({"ingestId":7})", "7"},
        {R"({"ingestId":"7"})", "7"},
        {R"({"ingestId":7,"error":{"code":401}})", std::nullopt},
        {R"([7])", std::nullopt},
        {R"({})", std::nullopt},
        {R"(null)", std::nullopt},
    };
    for (const auto& [reply, id] : ingests) EXPECT_EQ(restream::ingestID(Value::parse(reply)), id) << reply;
    EXPECT_EQ(restream::streamKey(Value::parse(R"({"streamKey":"re_1_k"})")), "re_1_k");
    EXPECT_FALSE(restream::streamKey(Value::parse(R"({"error":"expired"})")));
    EXPECT_EQ(restream::streamURL(servers, "7", "re_1_k"), "rtmp://b/live/re_1_k");
    EXPECT_FALSE(restream::streamURL(servers, "9", "re_1_k")) << "an ingest the server list lacks";

    const Value platforms = Value::parse(
        R"([{"id":1,"name":"Twitch","image":{"png":"https://x/1.png"}},{"id":5,"name":"YouTube","image":"none"}])");
    EXPECT_EQ(restream::platformImageURLs(platforms), (std::map<std::string, std::string>{{"1", "https://x/1.png"}}));
    const auto pages = restream::channelPages(
        Value::parse(R"([{"enabled":true,"streamingPlatformId":1,"url":"https://t/ann","embedUrl":"https://t/e"},
                         {"enabled":false,"streamingPlatformId":5,"url":"https://y/ann"}])"),
        platforms);
    ASSERT_TRUE(pages);
    EXPECT_EQ(pages->pages, Value::parse(R"({"https://t/ann":"Twitch"})"));
    EXPECT_EQ(pages->embeds, Value::parse(R"({"https://t/e":"Twitch"})"));
    EXPECT_FALSE(restream::channelPages(Value::object(), platforms));
}

TEST(RestreamViewers, ChannelsAddUpAndAReportOfNoneKeepsTheLastCount) {
    restream::ViewerCounts counts;
    const auto report = [&](const char* json) { return counts.report(Value::parse(json)); };
    EXPECT_EQ(report(R"({"channelIdentifier":"a","viewers":3})"), 3);
    EXPECT_EQ(report(R"({"channelIdentifier":"b","viewers":4})"), 7);
    EXPECT_FALSE(report(R"({"channelIdentifier":"a","viewers":0})"));
    EXPECT_EQ(report(R"({"channelIdentifier":"b","viewers":5})"), 8) << "a kept its 3";
    EXPECT_FALSE(report(R"({"channelIdentifier":7,"viewers":5})"));
    EXPECT_FALSE(report(R"({"channelIdentifier":"c","viewers":"5"})"));
}

// Restream's list of chat sources against the ids of its platform list.
TEST(RestreamChatEvents, EachListedSourceFindsItsPlatformsLogo) {
    const std::vector<std::pair<int, std::string>> sources = {
        {1, ""},    {2, "1"},   {13, "5"},  {19, "37"}, {20, "37"}, {24, "57"}, {25, ""},
        {26, "59"}, {27, "69"}, {28, "71"}, {29, "75"}, {33, "77"}, {4, ""},   {21, ""}};
    for (const auto& [source, platform] : sources)
        EXPECT_EQ(restream::platformForEventSource(source), platform) << "source " << source;
}

TEST(RestreamChatEvents, AuthorsSourcesAndPaidEvents) {
    EXPECT_FALSE(restream::readChatEvent(Value::parse(R"({"eventTypeId":1,"eventPayload":{"text":"hi"}})")));

    struct Case {
        const char* payload;
        std::string author, commenter, platform, text;
        ChatEvent::Kind kind;
    };
    const std::vector<Case> cases = {
        {R"({"eventIdentifier":"e1","eventSourceId":2,"eventTypeId":1,
             "eventPayload":{"author":{"displayName":"Ann","name":"ann","avatar":"https://a/1.png"},"text":"hi"}})",
         "Ann", "2_Ann", "1", "hi", ChatEvent::Kind::Message},
        {R"({"eventIdentifier":"e2","eventSourceId":13,"eventPayload":{"author":{"name":"bo"},"text":"yo"}})", "bo",
         "13_bo", "5", "yo", ChatEvent::Kind::Message},
        {R"({"eventIdentifier":"e3","eventSourceId":20,"eventPayload":{"text":"a"}})", "Facebook User",
         "20_Facebook User", "37", "a", ChatEvent::Kind::Message},
        {R"({"eventIdentifier":"e4","eventSourceId":26,"eventPayload":{"author":{}}})", "LinkedIn User",
         "26_LinkedIn User", "59", "", ChatEvent::Kind::Message},
        {R"({"eventIdentifier":"e5","eventSourceId":3,"eventPayload":{}})", "Unknown User", "3_Unknown User", "", "",
         ChatEvent::Kind::Message},
        {R"({"eventIdentifier":"e6","eventSourceId":13,"eventTypeId":7,
             "eventPayload":{"author":{"name":"Cy"},"text":"thanks",
                             "donation":{"amount":5000000,"currencyString":"USD","tier":5}}})",
         "Cy", "13_Cy", "5", "SUPER CHAT thanks", ChatEvent::Kind::SuperChat},
        {R"({"eventIdentifier":"e7","eventSourceId":13,"eventTypeId":8,
             "eventPayload":{"author":{"name":"Cy"},"donation":{"amount":2500000,"currencyString":"USD","tier":2}}})",
         "Cy", "13_Cy", "5", "SUPER STICKER ", ChatEvent::Kind::SuperSticker},
        {R"({"eventIdentifier":"e8","eventSourceId":19,"eventTypeId":16,
             "eventPayload":{"author":{"name":"Di","color":"#FF0000"},"donation":{"amount":40}}})",
         "Di", "19_Di", "37", "", ChatEvent::Kind::SuperHeart},
        {R"({"eventIdentifier":9,"eventSourceId":99,"eventTypeId":7,"eventPayload":{"author":{"name":"Ed"},"text":"no money"}})",
         "Ed", "99_Ed", "", "no money", ChatEvent::Kind::Message},
    };
    for (const Case& c : cases) {
        const auto event = restream::readChatEvent(Value::parse(c.payload));
        ASSERT_TRUE(event) << c.payload;
        EXPECT_EQ(event->author, c.author) << c.payload;
        EXPECT_EQ(event->commenterID, c.commenter) << c.payload;
        EXPECT_EQ(event->platformID, c.platform) << c.payload;
        EXPECT_EQ(event->kind, c.kind) << c.payload;
        EXPECT_TRUE(QString::fromStdString(event->text).endsWith(QString::fromStdString(c.text)))
            << event->text << " | " << c.payload;
    }
    const auto chat = restream::readChatEvent(Value::parse(cases[5].payload));
    EXPECT_NE(chat->text.find("5.00 SUPER CHAT thanks"), std::string::npos) << chat->text;
    EXPECT_EQ(chat->ownText, "thanks");
    const auto sticker = restream::readChatEvent(Value::parse(cases[6].payload));
    EXPECT_NE(sticker->text.find("2.50 SUPER STICKER"), std::string::npos) << "a decimal amount: " << sticker->text;
    EXPECT_EQ(rgba(chat->colour), rgba(youtube::superChatColor(5)));
    const Value record = restream::chatRecord(*chat, Value());
    EXPECT_EQ(record[comments::kSuperheart], true);
    EXPECT_EQ(record[comments::kNotRound], true);
    EXPECT_EQ(record.size(), 7u);
    const auto heart = restream::readChatEvent(Value::parse(cases[7].payload));
    EXPECT_EQ(heart->coins, 40);
    EXPECT_EQ(rgba(heart->colour), "#ffff0000");
    EXPECT_EQ(restream::readChatEvent(Value::parse(cases[0].payload))->avatarURL, "https://a/1.png");
}

TEST(RestreamChatEvents, PicturesReplaceTheirCharactersInOrderAndBadRangesAreSkippedAlone) {
    const QImage red = [] {
        QImage image(48, 24, QImage::Format_ARGB32);
        image.fill(Qt::red);
        return image;
    }();
    const auto event = [](const char* text, const std::string& replaces, const char* link = "") {
        Value payload = {{"eventIdentifier", "e"},
                         {"eventPayload", {{"text", text}, {"replaces", Value::parse(replaces)}, {"link", link}}}};
        return *restream::readChatEvent(payload);
    };
    const auto shown = [](const AttributedText& text) {
        std::string out;
        for (char16_t c : text.string()) out += c == kAttachmentCharacter ? '#' : char(c);
        return out;
    };
    struct Case {
        const char* text;
        std::string replaces;
        std::size_t pictures;  // pictures handed in (one per https replacement)
        std::string expected;
        std::size_t skipped;
    };
    const char* pic = R"("type":"imageUrl","payload":{"url":"https://p/1.png"})";
    const std::vector<Case> cases = {
        {"Kappa hi", (std::string("[{") + pic + R"(,"from":0,"to":4}])"), 1, "# hi", 0},
        {"a Kappa b Kappa", (std::string("[{") + pic + R"(,"from":2,"to":6},{)" + pic + R"(,"from":6,"to":10}])"),
         2, "a # b #", 0},
        {"abc", (std::string("[{") + pic + R"(,"from":1,"to":3}])"), 1, "abc", 1},
        {"abc", (std::string("[{") + pic + R"(,"from":2,"to":1},{)" + pic + R"(,"from":0,"to":0}])"), 2, "#bc", 1},
        {"abcdef", (std::string("[{") + pic + R"(,"from":0,"to":3},{)" + pic + R"(,"from":2,"to":5}])"), 2, "#ef",
         1},
        {"abc", R"([{"type":"imageUrl","payload":{"url":"http://p/1.png"},"from":0,"to":0}])", 0, "abc", 0},
    };
    for (const Case& c : cases) {
        const ChatEvent e = event(c.text, c.replaces);
        ASSERT_EQ(e.replaces.size(), c.pictures) << c.text << c.replaces;
        std::vector<std::string> skipped;
        const AttributedText message =
            restream::messageWithPictures(e, {std::vector<QImage>(c.pictures, red), QImage()}, &skipped);
        EXPECT_EQ(shown(message), c.expected) << c.replaces;
        EXPECT_EQ(skipped.size(), c.skipped) << c.replaces;
        for (std::size_t place : message.attachmentPlaces()) {
            const auto& attachment = message.attributesAt(place).attachment;
            ASSERT_TRUE(attachment);
            EXPECT_EQ(attachment->bounds.width, 48);
            EXPECT_EQ(attachment->bounds.height, 24);
        }
    }
    // A picture that could not be had leaves its characters; the link's picture follows a space.
    const ChatEvent linked = event("Kappa", (std::string("[{") + pic + R"(,"from":0,"to":4}])"), "https://l/x.png");
    EXPECT_EQ(linked.linkURL, "https://l/x.png");
    EXPECT_EQ(shown(restream::messageWithPictures(linked, {{QImage()}, red})), "Kappa #");
    EXPECT_EQ(shown(restream::messageWithPictures(event("", "[]", "https://l/x.png"), {{}, red})), "#");
    EXPECT_TRUE(event("", "[]", "http://l/x.png").linkURL.empty());
}

TEST(RestreamRelease, NewCommentsAreSpreadOverTheIntervalInWholeSeconds) {
    for (const auto& [count, step] : std::vector<std::pair<std::size_t, int>>{{1, 2}, {2, 1}, {3, 0}, {9, 0}})
        EXPECT_EQ(restream::releaseStep(2.0, count), step) << count;
}

TEST(RestreamBadge, TheLogoSitsOverTheAvatarsBottomLeftCorner) {
    QImage avatar(100, 100, QImage::Format_ARGB32);
    avatar.fill(Qt::blue);
    QImage logo(16, 16, QImage::Format_ARGB32);
    logo.fill(Qt::green);
    const QImage badged = restream::badgedAvatar(avatar, logo);
    EXPECT_EQ(badged.pixelColor(17, 82), QColor(Qt::green)) << "inside x 5..30, y 70..95";
    for (const QPoint p : {QPoint(17, 17), QPoint(50, 50), QPoint(82, 82), QPoint(2, 98), QPoint(40, 82)})
        EXPECT_EQ(badged.pixelColor(p), QColor(Qt::blue)) << p.x() << "," << p.y();
}

}  // namespace
}  // namespace hv::test
