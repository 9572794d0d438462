// The sign-in rules without a window: the dialog's address, page
// classification by parsed address (look-alike hosts included), the request
// rewrites, the resize arithmetic, the redirect's code and state, and what
// each answer of the maker's exchange means.
#include "destinations/facebook/FacebookLogin.h"

#include <gtest/gtest.h>

#include <tuple>

#include <QUrlQuery>

#include "destinations/facebook/FacebookConstants.h"
#include "tests/support/TestEnv.h"

namespace hv::facebook {
namespace {

class FacebookLoginRules : public ::testing::Test {
protected:
    test::TempDir dir;
    UserDefaults defaults{dir / "defaults.json"};
};

TEST_F(FacebookLoginRules, TheDialogAsksForACodeWithStateAndTheCurrentScopes) {
    const auto url = authURL(defaults, "www", "https://www.facebook.com/connect/login_success.html", "popup", "st/+=");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme(), "https");
    EXPECT_EQ(url->host(), "www.facebook.com");
    EXPECT_EQ(url->path(), "/v26.0/dialog/oauth");
    const QUrlQuery q(*url);
    EXPECT_EQ(q.queryItemValue("response_type"), "code");
    EXPECT_EQ(q.queryItemValue("client_id"), "726048193570612");
    EXPECT_EQ(q.queryItemValue("scope", QUrl::FullyDecoded),
              "pages_show_list,pages_read_engagement,pages_manage_posts,pages_manage_engagement,"
              "pages_read_user_engagement,user_videos,publish_video");
    EXPECT_EQ(q.queryItemValue("display"), "popup");
    EXPECT_EQ(q.queryItemValue("state", QUrl::FullyDecoded), "st/+=");
    EXPECT_TRUE(url->toString(QUrl::FullyEncoded).contains("redirect_uri=https%3A%2F%2Fwww.facebook.com%2Fconnect"));
    defaults.setString(HOST_FACEBOOK_WEB.key, "");
    EXPECT_FALSE(authURL(defaults, "www", "x", "popup", "s"));
}

TEST_F(FacebookLoginRules, PagesAreClassifiedByParsedAddress) {
    defaults.setString(HOST_FACEBOOK_WEB.key, "localhost:4443");
    const std::vector<std::pair<const char*, LoginPage>> cases = {
        {"https://www.localhost:4443/connect/login_success.html?code=c&state=s", LoginPage::LoginSuccess},
        {"https://web.localhost:4443/connect/login_success.html", LoginPage::LoginSuccess},
        {"https://m.localhost:4443/v26.0/dialog/oauth?x=1", LoginPage::SignIn},
        {"https://www.localhost:4443/login.php", LoginPage::SignIn},
        {"https://www.localhost:4443/security/twofac/abc", LoginPage::SignIn},
        {"https://www.localhost:4443/checkpoint/123", LoginPage::Checkpoint},
        {"https://www.localhost:4443/login/checkpoint/", LoginPage::Checkpoint},
        {"https://www.localhost:4443/help/contact", LoginPage::Help},
        {"https://www.localhost:4443/reg/", LoginPage::Help},
        {"https://www.localhost:4443/login/identify/?ctx=recover", LoginPage::Help},
        {"about:blank", LoginPage::Blank},
        {"https://www.localhost:4443/profile.php", LoginPage::Other},
        {"http://www.localhost:4443/connect/login_success.html", LoginPage::Other},
        {"https://www.localhost:4444/connect/login_success.html", LoginPage::Other},
        {"https://evil.example/www.localhost:4443/connect/login_success.html", LoginPage::Other},
        {"https://www.localhost:4443.evil.example/connect/login_success.html", LoginPage::Other},
        {"https://evilwww.localhost:4443/connect/login_success.html", LoginPage::Other},
        {"https://evil.example/?u=https://www.localhost:4443/dialog/oauth", LoginPage::Other},
        {"https://www.localhost:4443@evil.example/connect/login_success.html", LoginPage::Other},
    };
    for (const auto& [address, kind] : cases) EXPECT_EQ(classifyLoginPage(QUrl(address), defaults), kind) << address;
}

TEST_F(FacebookLoginRules, PeoplesAndGroupsPagesPutTheIdInOneEncodedSegmentOnTheWebHost) {
    defaults.setString(HOST_FACEBOOK_WEB.key, "localhost:4443");
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"1234", "https://www.localhost:4443/1234", "https://www.localhost:4443/groups/1234/members/"},
        {"a/b?c#d", "https://www.localhost:4443/a%2Fb%3Fc%23d", "https://www.localhost:4443/groups/a%2Fb%3Fc%23d/members/"},
        {"../x y", "https://www.localhost:4443/..%2Fx%20y", "https://www.localhost:4443/groups/..%2Fx%20y/members/"},
    };
    for (const auto& [id, profile, members] : cases) {
        const auto p = profilePageURL(defaults, id), m = groupMembersURL(defaults, id);
        ASSERT_TRUE(p && m) << id;
        EXPECT_EQ(p->toString(QUrl::FullyEncoded).toStdString(), profile);
        EXPECT_EQ(m->toString(QUrl::FullyEncoded).toStdString(), members);
        EXPECT_EQ(p->host().toStdString(), "www.localhost") << id;
    }
    EXPECT_FALSE(profilePageURL(defaults, "")) << "no id, no page";
    defaults.setString(HOST_FACEBOOK_WEB.key, "");
    EXPECT_FALSE(profilePageURL(defaults, "1234")) << "no web host, no page";
    EXPECT_FALSE(groupMembersURL(defaults, "1234"));
}

TEST_F(FacebookLoginRules, RequestRewrites) {
    defaults.setString(HOST_FACEBOOK_WEB.key, "localhost:4443");
    LoginRewrite r = rewriteLoginRequest(QUrl("https://m.localhost:4443/security/twofac/intro?x=1"), defaults, "s");
    ASSERT_TRUE(r.replacement);
    EXPECT_EQ(r.replacement->toString().toStdString(), "https://www.localhost:4443/security/twofac/intro?x=1");
    EXPECT_EQ(r.width, 800);
    EXPECT_EQ(r.height, 600);

    r = rewriteLoginRequest(QUrl("https://m.localhost:4443/v26.0/dialog/oauth?a=b"), defaults, "s");
    EXPECT_FALSE(r.replacement);
    EXPECT_EQ(r.width, 520);
    EXPECT_EQ(r.height, 487);

    r = rewriteLoginRequest(QUrl("https://web.localhost:4443/v26.0/dialog/oauth?client_id=other"), defaults, "st8");
    ASSERT_TRUE(r.replacement) << "going down under";
    const QUrlQuery q(*r.replacement);
    EXPECT_EQ(q.queryItemValue("state"), "st8");
    EXPECT_TRUE(q.queryItemValue("redirect_uri", QUrl::FullyDecoded).startsWith("https://web.localhost:4443/connect"));
    EXPECT_FALSE(rewriteLoginRequest(*r.replacement, defaults, "st8").replacement) << "our own request is left alone";

    r = rewriteLoginRequest(QUrl("http://static.example/a.js"), defaults, "s");
    ASSERT_TRUE(r.replacement);
    EXPECT_EQ(r.replacement->scheme(), "https");
    EXPECT_FALSE(rewriteLoginRequest(QUrl("https://static.example/a.js"), defaults, "s").replacement);
}

TEST_F(FacebookLoginRules, SignOutCookiesAreThoseOfTheWwwAndWebHosts) {
    for (const char* domain : {"www.facebook.com", ".www.facebook.com", "web.facebook.com", ".facebook.com",
                               "facebook.com", "WWW.Facebook.com"})
        EXPECT_TRUE(cookieForWebHosts(domain, defaults)) << domain;
    for (const char* domain : {"m.facebook.com", "evilfacebook.com", ".book.com", "facebook.com.evil.example", "", "."})
        EXPECT_FALSE(cookieForWebHosts(domain, defaults)) << domain;
    defaults.setString("HOST_FACEBOOK_WEB", "localhost:8443");
    EXPECT_TRUE(cookieForWebHosts("www.localhost", defaults));
    EXPECT_FALSE(cookieForWebHosts("www.facebook.com", defaults));
}

TEST(FacebookLoginWindow, ResizeKeepsTheTopEdgeAndTheCentre) {
    struct Case {
        LoginWindowFrame old;
        int w, h;
        LoginWindowFrame expected;
    };
    const std::vector<Case> cases = {
        {{100, 200, 520, 487}, 800, 600, {-40, 87, 800, 600}},
        {{-40, 87, 800, 600}, 520, 487, {100, 200, 520, 487}},
        {{0, 0, 521, 487}, 520, 487, {0, 0, 520, 487}},   // (521-520)/2 = 0
        {{0, 0, 520, 487}, 523, 487, {-1, 0, 523, 487}},  // -3/2 = -1 (integer division)
    };
    for (const Case& c : cases) {
        const LoginWindowFrame f = resizeLoginWindow(c.old, c.w, c.h);
        EXPECT_EQ(std::tie(f.x, f.y, f.width, f.height),
                  std::tie(c.expected.x, c.expected.y, c.expected.width, c.expected.height));
    }
}

TEST_F(FacebookLoginRules, TheRedirectCarriesCodeAndStateInItsQuery) {
    auto r = readLoginRedirect(QUrl("https://web.facebook.com/connect/login_success.html?code=AQ%2Bx&state=s1#_=_"),
                               defaults);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->code, "AQ+x");
    EXPECT_EQ(r->state, "s1");
    EXPECT_EQ(r->subdomain, "web");
    r = readLoginRedirect(QUrl("https://www.facebook.com/connect/login_success.html#code=x"), defaults);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->code);
    EXPECT_FALSE(r->state);
    EXPECT_FALSE(readLoginRedirect(QUrl("https://www.facebook.com.evil/connect/login_success.html?code=x"), defaults));
}

TEST(FacebookExchangeReplies, EachAnswerMeansOneThing) {
    using Reply = HVExchangeService::Reply;
    const auto answered = [](QByteArray body) {
        Reply r;
        r.status = HVExchangeService::Status::Answered;
        r.httpStatus = 200;
        r.body = body;
        r.json = Value::parse(body.toStdString(), nullptr, false);
        if (r.json.is_discarded()) r.json = nullptr;
        return r;
    };
    struct Case {
        const char* name;
        bool first;
        Reply reply;
        int closeCode;
        std::string title, details;
        bool stop;
    };
    const std::vector<Case> cases = {
        {"challenge", true, answered(R"({"error":"ch10"})"), -1, "", "", false},
        {"first not JSON", true, answered("<html>"), 891, "Something Went Wrong",
         "An error occurred connecting to Halvo Vida. Ensure that your computer can access the internet and try again.",
         true},
        {"first unreachable", true, Reply{}, 892, "", "", false},
        {"second no data", false, answered(""), 891, "Unable to connect to Halvo Vida",
         "Please try again and contact support if the problem continues.", false},
        {"second not JSON", false, answered("oops"), 891, "Something Went Wrong",
         "There was an issue connecting to Halvo Vida. Ensure that your computer can access the internet and try logging "
         "in again.",
         true},
        {"second error", false, answered(R"({"error":21})"), 890, "Something Went Wrong",
         "Please try again and contact support if the problem continues. (Error code 21)", false},
        {"second missing id", false, answered(R"({"userName":"A","token":"t"})"), -1, "Something Went Wrong",
         "There was an issue logging in.", false},
        {"second signed in", false, answered(R"({"userID":"1","userName":"A","token":"t"})"), -1, "", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ExchangeStep step = c.first ? challengeStep(c.reply) : exchangeStep(c.reply);
        EXPECT_EQ(step.closeCode, c.closeCode);
        EXPECT_EQ(step.title, c.title);
        EXPECT_EQ(step.details, c.details);
        EXPECT_EQ(step.stop, c.stop);
    }
    EXPECT_EQ(challengeStep(answered(R"({"error":"ch10"})")).challenge, "ch10");
    const ExchangeStep in = exchangeStep(answered(R"({"userID":"1","userName":"A","token":"t"})"));
    EXPECT_EQ(std::tie(in.userID, in.userName, in.token), std::make_tuple(std::string("1"), std::string("A"), std::string("t")));
}

}  // namespace
}  // namespace hv::facebook
