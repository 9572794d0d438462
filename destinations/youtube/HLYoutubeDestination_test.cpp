// The YouTube destination in-process against the stateful fake over TLS:
// signing in through a browser that follows the fake's redirect to the
// loopback receiver, the kept sign-in, going live (insert, stream, bind,
// category; the ingest address handed on), the end, the insert's refusals,
// token refreshes and the titles.
#include "destinations/youtube/HLYoutubeDestination.h"

#include <atomic>
#include <fstream>
#include <mutex>

#include <gtest/gtest.h>

#include <QBuffer>
#include <QCryptographicHash>
#include <QImage>
#include <QDateTime>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpSocket>

#include "destinations/youtube/YouTubeConstants.h"
#include "destinations/youtube/YouTubeText.h"
#include "foundation/Keystash.h"
#include "tests/support/DestinationQtApp.h"
#include "tests/support/DestinationViewControllerRecorder.h"
#include "tests/support/LogLines.h"
#include "tests/support/MemoryPasswordStore.h"
#include "tests/support/SecretsInLogs.h"
#include "tests/support/TestEnv.h"
#include "tests/support/qt/FakeYouTube.h"

namespace hv::test {
namespace {

// The name under which the fixture's account is kept in the keyring: HVYouTube is told it through
// a callback, and kept() reads the same item back.
constexpr const char* kAccount = "acct-1";

// Runs one destination against a fake platform with a keyring held in memory. Hooks write what
// they are told into notes and started, and tests pump the event loop until the expected state
// shows, since replies arrive asynchronously. A test that adds a hook calls make() afterwards, so
// that the destination is built with it.
class YouTubeDestinationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here makes googletest skip the test body, so no test runs against a fake
        // that isn't listening or whose certificate isn't accepted.
        ASSERT_TRUE(platform.ok());
        ASSERT_TRUE(FakePlatform::trustInThisProcess());
        Keystash::setBackend(keychain);
        // Each host the destination would call is redirected through the defaults to the fake's
        // address, so no request of these tests is meant for the real service.
        for (const HostDefault& host : youtube::kHosts) defaults.setString(host.key, platform.hostPort().toStdString());
        hooks.displayInlineWelcomeMessage = [this](const std::string& text, const std::string& button) {
            note("welcome " + button + "|" + text);
        };
        hooks.linkErrorHappened = [this](const std::string& title, const std::string& details,
                                         const std::string& button, const std::string& link) {
            note("linkError " + title + "|" + details + "|" + button + "|" + link);
        };
        // Stands where the studio would begin to stream: the dictionary with the ingest address is
        // kept, and its arrival is the tests' sign that going live has got through insert, stream
        // and bind.
        hooks.startStreamWithDict = [this](const Value& dict, bool resuming, bool) {
            std::lock_guard lock(mLock);
            started = dict;
            startedResuming = resuming;
        };
        // Comes after the hooks are filled in, because make() hands them to the new destination.
        make();
    }
    void TearDown() override {
        // The destination goes before the HVYouTube it was built on, and the keyring backend is
        // taken away last, once neither object is held by the fixture.
        destination.reset();
        youTube.reset();
        Keystash::setBackend(nullptr);
    }
    // A launch of the studio: a new HVYouTube and destination, set up.
    void make() {
        // The old destination is dropped before its HVYouTube is replaced. The defaults, the
        // keyring, the fake and the controller outlive the call, which is what makes it a relaunch
        // and not a fresh install.
        destination.reset();
        youTube = std::make_shared<youtube::HVYouTube>(
            defaults, [this](const QUrl& address) { browse(address); },
            [this]() -> std::optional<std::string> {
                return accountKnown ? std::optional<std::string>(kAccount) : std::nullopt;
            });
        // The controller, pop-ups and HVYouTube are the fixture's, so a test can select a privacy
        // or read a recorded call without going through the destination.
        destination =
            std::make_unique<HLYoutubeDestination>(&controller, &privacy, &schedule, youTube, hooks, defaults);
        destination->setup();
        // Selecting it is part of the launch: a sign-in kept in the keyring is taken up by then,
        // as the relaunch tests check login state straight after make().
        controller.currentDestination = destination.get();
        destination->destinationSelected();
    }
    // The user's browser: follows the authorize page's redirect to the loopback address.
    void browse(const QUrl& address) {
        // The address is noted before the redirect is looked at, so tests that switch
        // followRedirect off can still fetch the page themselves and decide what to send on.
        opened = address;
        if (!followRedirect) return;
        QNetworkRequest request(address);
        // With the manual policy the redirect isn't followed by Qt; its Location is read from the
        // reply and fetched as a second request, which is what delivers the code to the loopback
        // receiver.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        QNetworkReply* reply = browser.get(request);
        QObject::connect(reply, &QNetworkReply::finished, reply, [this, reply] {
            reply->deleteLater();
            const QUrl location = reply->header(QNetworkRequest::LocationHeader).toUrl();
            if (location.isValid()) browser.get(QNetworkRequest(location));
        });
    }
    // Hooks may be called off the test's thread, so the list is written and read under the lock.
    void note(const std::string& line) {
        std::lock_guard lock(mLock);
        notes.push_back(line);
    }
    bool noted(const std::string& start) {
        std::lock_guard lock(mLock);
        // Matches by the beginning of a line, so a test can give just the title and leave the rest
        // of the message open.
        for (const std::string& line : notes)
            if (line.rfind(start, 0) == 0) return true;
        return false;
    }
    // Hands out a copy made under the lock. No value means nothing has asked to stream since the
    // start or the last reset.
    std::optional<Value> streamStart() {
        std::lock_guard lock(mLock);
        return started;
    }
    void signIn() {
        destination->doLogin();
        // Both signs are awaited, as the login state alone would let a test go on before the
        // controller has been told that the login is over.
        const bool done = pumpUntil([&] { return destination->loggedIn() && controller.called("loginDoneOrAborted"); });
        if (!done) {  // what happened, for the failure's report
            for (const std::string& line : log.messages()) std::cerr << "LOG " << line << "\n";
            for (const FakeRequest& r : platform.requests())
                std::cerr << "REQUEST " << r.method.toStdString() << " " << r.path.toStdString() << "\n";
        }
        // A fatal assertion in a helper returns from the helper only; the calling test goes on to
        // its own next line.
        ASSERT_TRUE(done);
    }
    // One GET by the test's browser, redirects not followed: the status (0 when
    // nobody answered) and where it points.
    int fetch(const QUrl& address, QUrl* location = nullptr) {
        QNetworkRequest request(address);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        QNetworkReply* reply = browser.get(request);
        // A reply that doesn't finish in time gives -1, which differs from the 0 of a connection
        // nobody answered: there the reply has finished but carries no status attribute.
        if (!pumpUntil([&] { return reply->isFinished(); })) return -1;
        reply->deleteLater();
        if (location) *location = reply->header(QNetworkRequest::LocationHeader).toUrl();
        return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    }
    // Reads the item afresh on each call, so it shows what the destination has stored or removed
    // by that moment.
    std::optional<std::string> kept() { return Keystash::passwordForService(Keystash::kAccountService, kAccount); }
    // One request by the test itself: the status and the answer's JSON.
    std::pair<int, Value> call(const QByteArray& method, const QByteArray& path, const QByteArray& form = {},
                               const QByteArray& bearer = {}) {
        // Lets a test speak to the fake directly, past the destination. A bearer is sent when one
        // is given, and a body that isn't JSON doesn't throw but yields a value that contains
        // nothing.
        QNetworkRequest request(QUrl(QString::fromLatin1(platform.url(path))));
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
        if (!bearer.isEmpty()) request.setRawHeader("Authorization", "Bearer " + bearer);
        QNetworkReply* reply = browser.sendCustomRequest(request, method, form);
        if (!pumpUntil([&] { return reply->isFinished(); })) return {-1, Value()};
        reply->deleteLater();
        return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                Value::parse(reply->readAll().toStdString(), nullptr, false)};
    }

    // Stands first because the Qt network objects among the later members need an application
    // object to exist; members are built in the order they are declared and destroyed in reverse.
    QApplication& app = destinationQtApp();
    LogLines log;
    TempDir dir;
    UserDefaults defaults{dir / "defaults.json"};
    FakePlatform platform;
    // Built on the platform declared just above it, adding the YouTube side to the plain HTTPS
    // server; tests steer it through its public fields and read back what it received.
    FakeYouTube fake{platform};
    std::shared_ptr<MemoryPasswordStore> keychain = std::make_shared<MemoryPasswordStore>();
    DestinationViewControllerRecorder controller;
    HVPopupButton privacy, schedule;
    youtube::YouTubeHooks hooks;
    std::shared_ptr<youtube::HVYouTube> youTube;
    std::unique_ptr<HLYoutubeDestination> destination;
    QNetworkAccessManager browser;
    QUrl opened;
    // Switched off where the test itself plays the browser, or where the sign-in is meant to stay
    // waiting until it is cancelled.
    bool followRedirect = true;
    bool accountKnown = true;
    // Guards notes and started, which hooks fill while the test polls them. Tests also take it to
    // clear either of them between cases.
    std::mutex mLock;
    std::vector<std::string> notes;
    std::optional<Value> started;
    bool startedResuming = false;
};

// Follows one account through its whole life: sign-in, relaunch without a browser, and log-out
// with the token given back. The destination is replaced halfway, so what the second half finds
// can have come only from what was stored.
TEST_F(YouTubeDestinationTest, SignInThroughTheBrowserKeepsTheAccountAcrossALaunch) {
    EXPECT_FALSE(destination->loggedIn());
    EXPECT_TRUE(destination->readyToShowLoginButton());
    signIn();
    // The authorize request: the loopback redirect on 127.0.0.1, PKCE S256, the account picker.
    const QUrlQuery query(opened);
    // The fake's own host stands in for the consent page's, as the hosts in the defaults all point
    // to it; the path is still the one the destination builds.
    EXPECT_EQ(opened.host(), "127.0.0.1");
    EXPECT_EQ(opened.path(), youtube::kAuthorizePath);
    EXPECT_TRUE(query.queryItemValue("redirect_uri", QUrl::FullyDecoded).startsWith("http://127.0.0.1:"));
    EXPECT_EQ(query.queryItemValue("code_challenge_method"), "S256");
    EXPECT_EQ(query.queryItemValue("client_id", QUrl::FullyDecoded), FakeYouTube::kClientID);
    EXPECT_TRUE(query.queryItemValue("prompt", QUrl::FullyDecoded).contains("select_account"));
    // The browser's address must not carry the client secret; it goes out with the code exchange
    // instead.
    EXPECT_FALSE(query.hasQueryItem("client_secret"));
    // The fake took the exact code, verifier, redirect and client (it refuses anything else).
    const FakeRequest* exchange = fake.lastRequest("POST", "/token");
    // Checked before use, as the lines below read through the pointer.
    ASSERT_NE(exchange, nullptr);
    EXPECT_EQ(exchange->formField("code"), FakeYouTube::kCode);
    // The exchange carries its fields in the body. An empty query means neither the code nor the
    // verifier ends up in an address.
    EXPECT_TRUE(exchange->query.isEmpty());

    EXPECT_TRUE(noted(std::string("welcome Get Started|") + youtube::kWelcomeText));
    // The channel's name comes from a request of its own after the sign-in, so it is waited for.
    ASSERT_TRUE(pumpUntil([&] { return destination->loginName() == "Morning Channel"; }));
    // Kept here are the refresh token and the e-mail address; the next two checks look for them as
    // plain text inside the stored item.
    ASSERT_TRUE(kept());
    EXPECT_TRUE(kept()->find("1//ref-") != std::string::npos);
    EXPECT_TRUE(kept()->find("ann@example.com") != std::string::npos);

    // The receiver stopped listening once the redirect came.
    const quint16 port = QUrl(query.queryItemValue("redirect_uri", QUrl::FullyDecoded)).port();
    // A plain TCP connection tells more than an HTTP request would: it fails if no socket listens
    // on the port any more, whatever the receiver would have answered.
    QTcpSocket probe;
    probe.connectToHost("127.0.0.1", port);
    EXPECT_FALSE(probe.waitForConnected(2000));

    // The next launch is signed in from the keyring, without the browser.
    opened.clear();
    make();
    EXPECT_TRUE(destination->loggedIn());
    // Straight after the launch the name is the stored e-mail address, since the channel's name
    // hasn't been read yet; the next line waits for it to take over.
    EXPECT_EQ(destination->loginName(), "ann@example.com");
    ASSERT_TRUE(pumpUntil([&] { return destination->loginName() == "Morning Channel"; }));
    // Still empty after the channel's name has come, so the launch got its access without opening
    // the authorize page.
    EXPECT_TRUE(opened.isEmpty());

    // Logging out removes the item and revokes the refresh token.
    destination->deauthorize(true);
    EXPECT_FALSE(destination->loggedIn());
    EXPECT_FALSE(kept());
    // The keyring item is gone at once, while the revocation is a request that arrives at the fake
    // a little later.
    ASSERT_TRUE(pumpUntil([&] { return !fake.revoked().empty(); }));
    EXPECT_EQ(fake.revoked().front().rfind("1//ref-", 0), 0u);
    // Run last, so the log holds the sign-in, the relaunch and the log-out; none of the secrets
    // the fake knows may turn up in it.
    expectNoSecretsInLogs(log.folder(), fake.secrets());
}

// The fake refuses what Google's endpoints refuse: a code exchanged twice,
// a token it never issued, a redirect other than the code's; a refresh
// token only for access_type=offline; and a scope the user unticked.
TEST_F(YouTubeDestinationTest, TheFakeRefusesWhatGoogleRefuses) {
    const QByteArray verifier = "v-0123456789abcdef0123456789abcdef0123456789";
    // The S256 method of PKCE: the challenge is the SHA-256 of the verifier in the URL form of
    // base64 without padding. The verifier itself goes out later, in the exchange, where the two
    // can be compared.
    const QByteArray challenge = QCryptographicHash::hash(verifier, QCryptographicHash::Sha256)
                                     .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    const QByteArray redirect = "http://127.0.0.1:9/cb";
    // A code from the consent screen, asked with `extra`.
    const auto code = [&](const QByteArray& extra) {
        // The redirect isn't followed, since nothing listens on port 9 here: the code is read out
        // of the Location's query.
        QUrl location;
        fetch(QUrl(QString::fromLatin1(platform.url("/o/oauth2/v2/auth?scope=" +
                                                    QUrl::toPercentEncoding(youtube::kScope) + "&redirect_uri=" +
                                                    QUrl::toPercentEncoding(redirect) + "&state=s&code_challenge=" +
                                                    challenge + extra))),
              &location);
        return QUrlQuery(location).queryItemValue("code", QUrl::FullyDecoded).toUtf8();
    };
    // Both arguments can be varied, so the same exchange serves a reused code and a redirect that
    // differs from the one the code was issued for.
    const auto exchange = [&](const QByteArray& theCode, const QByteArray& redirectUri) {
        return call("POST", "/token",
                    "grant_type=authorization_code&code=" + QUrl::toPercentEncoding(theCode) +
                        "&code_verifier=" + verifier + "&redirect_uri=" + QUrl::toPercentEncoding(redirectUri) +
                        "&client_id=" + QUrl::toPercentEncoding(FakeYouTube::kClientID) +
                        "&client_secret=" + FakeYouTube::kClientSecret);
    };
    // This code is spent by the next line, and the first case in the table offers it a second
    // time.
    const QByteArray once = code("&access_type=offline");
    const auto [firstStatus, first] = exchange(once, redirect);
    ASSERT_EQ(firstStatus, 200);
    ASSERT_TRUE(first.contains("refresh_token"));
    const QByteArray access = QByteArray::fromStdString(first["access_token"].get<std::string>());
    const QByteArray refresh = QByteArray::fromStdString(first["refresh_token"].get<std::string>());

    // The requests are kept as functions so that they run in the loop, in table order, and a
    // mismatch is reported under the name of its case.
    struct Case {
        const char* what;
        std::function<std::pair<int, Value>()> request;
        int status;
    };
    const std::vector<Case> cases = {
        {"a reused code", [&] { return exchange(once, redirect); }, 400},
        {"another redirect", [&] { return exchange(code("&access_type=offline"), redirect + "/x"); }, 400},
        {"an unissued token", [&] { return call("GET", "/youtube/v3/channels?part=snippet&mine=true", {}, "ya29.made-up"); }, 401},
        {"the refresh token as access token",
         [&] { return call("GET", "/youtube/v3/channels?part=snippet&mine=true", {}, refresh); }, 401},
        {"an issued token", [&] { return call("GET", "/youtube/v3/channels?part=snippet&mine=true", {}, access); }, 200},
    };
    // The refusals differ in kind: a faulty exchange gives 400, a token that isn't a valid access
    // token 401. The last case shows the same read answered with 200, so the two 401s are due to
    // their tokens.
    for (const Case& c : cases) EXPECT_EQ(c.request().first, c.status) << c.what;

    // Without access_type=offline: no refresh token.
    EXPECT_FALSE(exchange(code(""), redirect).second.contains("refresh_token"));
    // YouTube unticked: the answer's scope says so, and the Data API refuses the token.
    fake.untickedScopes = {"https://www.googleapis.com/auth/youtube"};
    // The exchange still succeeds when a scope was unticked, which is why a client has to read the
    // granted scope from the answer and can't go by the status.
    const auto [partialStatus, partial] = exchange(code("&access_type=offline"), redirect);
    ASSERT_EQ(partialStatus, 200);
    EXPECT_EQ(partial["scope"], "openid email");
    // Refused with 403 and not 401: the token is genuine but lacks the permission, so refreshing
    // it would not help.
    EXPECT_EQ(call("GET", "/youtube/v3/channels?part=snippet&mine=true", {},
                   QByteArray::fromStdString(partial["access_token"].get<std::string>()))
                  .first,
              403);
    // A revoked refresh token takes its access tokens with it.
    call("POST", "/revoke", "token=" + QUrl::toPercentEncoding(refresh));
    // The same access token was answered with 200 in the table above; what has changed is that its
    // refresh token was revoked.
    EXPECT_EQ(call("GET", "/youtube/v3/channels?part=snippet&mine=true", {}, access).first, 401);
}

// A user who unticks YouTube on the consent screen is not signed in: told
// which permission is missing, offered another sign-in, which then works.
TEST_F(YouTubeDestinationTest, AGrantWithoutYouTubeSaysSoAndOffersToSignInAgain) {
    // Holds the action behind the question's button. It stays empty until the question is asked,
    // which makes it the thing to wait for, and calling it later is the test's press of the
    // button.
    std::function<void()> again;
    std::string asked;
    hooks.askOnMainWindow = [&](const std::string& title, const std::string& text, const std::string& button,
                                std::function<void()> chosen) {
        asked = title + "|" + text + "|" + button;
        again = std::move(chosen);
    };
    // A new launch, so that the destination is built with the question hook set above.
    make();
    fake.untickedScopes = {"https://www.googleapis.com/auth/youtube"};
    destination->doLogin();
    ASSERT_TRUE(pumpUntil([&] { return bool(again); }));
    EXPECT_FALSE(destination->loggedIn());
    // The partial grant may not be stored either, or the next launch would take it for a sign-in.
    EXPECT_FALSE(kept());
    EXPECT_NE(asked.find(youtube::kMissingScopeTitle), std::string::npos);
    EXPECT_NE(asked.find("Manage your YouTube account"), std::string::npos);
    EXPECT_NE(asked.find("|Sign In Again"), std::string::npos);
    EXPECT_FALSE(noted("welcome"));
    // The partial grant was given back.
    ASSERT_TRUE(pumpUntil([&] { return !fake.revoked().empty(); }));

    // The second attempt finds the permission granted. It starts from the question's own action
    // and not from doLogin(), so the offer itself is what is tested.
    fake.untickedScopes.clear();
    again();
    ASSERT_TRUE(pumpUntil([&] { return destination->loginName() == "Morning Channel"; }));
    EXPECT_TRUE(noted(std::string("welcome Get Started|") + youtube::kWelcomeText));
    EXPECT_TRUE(kept());
}

// A sign-in kept by an older version under the legacy item name: moved to the
// account's item at launch, the old item removed only once the copy is stored.
TEST_F(YouTubeDestinationTest, TheLegacyItemMovesToTheAccountsItemOnceItsCopyIsStored) {
    // The two sign-ins have different addresses, so the login name after the launch tells which of
    // the items was used.
    const std::string legacy = Value{{"refresh_token", "1//old-7"}, {"email", "old@example.com"}}.dump();
    const std::string current = Value{{"refresh_token", "1//now-8"}, {"email", "now@example.com"}}.dump();
    // Makes the fake accept tokens it didn't issue in this test, so the channel's name can be read
    // with either of them.
    fake.keepRefreshToken("1//old-7");
    fake.keepRefreshToken("1//now-8");
    // Reads the backend directly and not through Keystash; an item with no data counts as absent.
    const auto item = [&](const std::string& account) -> std::optional<std::string> {
        const auto found = keychain->item(Keystash::kAccountService, account);
        if (!found || found->data.empty()) return std::nullopt;
        return std::string(found->data.begin(), found->data.end());
    };
    struct Case {
        const char* name;
        std::optional<std::string> legacyItem, accountItem;
        // Makes storing a new item fail for the length of one launch, as a locked keyring would.
        bool addFails;
        // After the launch: signed in as, the account's item, the legacy item.
        std::optional<std::string> email, accountAfter, legacyAfter;
    };
    // The rule behind the table: the legacy item goes only after its copy is stored. If the copy
    // is refused, the launch is still signed in and the legacy item stays; if the account has its
    // own item, that one wins and the legacy one is left; a legacy item without a token is neither
    // moved nor removed.
    const std::vector<Case> cases = {
        {"only the legacy item", legacy, std::nullopt, false, "old@example.com", legacy, std::nullopt},
        {"its copy refused", legacy, std::nullopt, true, "old@example.com", std::nullopt, legacy},
        {"both items", legacy, current, false, "now@example.com", current, legacy},
        {"a legacy item that cannot sign in", std::string("{}"), std::nullopt, false, std::nullopt, std::nullopt,
         std::string("{}")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both items are cleared first, so that nothing a former case stored can decide this one.
        Keystash::deletePasswordForService(Keystash::kAccountService, youtube::kLegacyKeychainItem);
        Keystash::deletePasswordForService(Keystash::kAccountService, kAccount);
        if (c.legacyItem) {
            ASSERT_TRUE(Keystash::setPassword(*c.legacyItem, Keystash::kAccountService, youtube::kLegacyKeychainItem));
        }
        if (c.accountItem) {
            ASSERT_TRUE(Keystash::setPassword(*c.accountItem, Keystash::kAccountService, kAccount));
        }
        // The failure is set after the items are stored and lifted right after the launch, so it
        // hits the move and not the test's own preparation.
        keychain->failAdd(c.addFails ? keychain::kStatusLocked : 0);
        opened.clear();
        make();
        keychain->failAdd(0);
        // Checked without pumping: the e-mail comes from the stored item, so it has to be there as
        // soon as the launch returns. The expected value is empty where no one is signed in.
        EXPECT_EQ(destination->loginName(), c.email.value_or(""));
        EXPECT_EQ(item(kAccount), c.accountAfter);
        EXPECT_EQ(item(youtube::kLegacyKeychainItem), c.legacyAfter);
        EXPECT_TRUE(opened.isEmpty()) << "no browser at launch";
        // The stored token has to work as well, not just be present: the channel's name comes from
        // a request that needs it.
        if (c.email) {
            EXPECT_TRUE(pumpUntil([&] { return destination->loginName() == "Morning Channel"; }));
        }
    }
    // The copy that was refused is made at the next launch.
    Keystash::deletePasswordForService(Keystash::kAccountService, kAccount);
    ASSERT_TRUE(Keystash::setPassword(legacy, Keystash::kAccountService, youtube::kLegacyKeychainItem));
    keychain->failAdd(keychain::kStatusLocked);
    make();
    keychain->failAdd(0);
    // The second launch finds the same legacy item with storing possible again, and completes the
    // move that the first one had to leave.
    make();
    EXPECT_EQ(item(kAccount), legacy);
    EXPECT_FALSE(item(youtube::kLegacyKeychainItem));
    expectNoSecretsInLogs(log.folder(), fake.secrets());
}

TEST_F(YouTubeDestinationTest, ASignInThatDoesNotFinishLeavesTheStudioSignedOut) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        bool cancel;
    };
    // Two ways to fail: the first holds the redirect back until the test cancels; the others let
    // the browser run through with credentials the fake doesn't accept.
    const std::vector<Case> cases = {
        {"cancelled in the waiting sheet", [this] { followRedirect = false; }, true},
        {"another client secret", [this] { defaults.setString(youtube::YOUTUBE_CLIENT_SECRET, "other"); }, false},
        {"another client id", [this] { defaults.setString(youtube::YOUTUBE_CLIENT_ID, "other.apps"); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All that a former case changed is put back before arrange() runs, so the cases don't
        // depend on their order.
        followRedirect = true;
        defaults.removeObjectForKey(youtube::YOUTUBE_CLIENT_SECRET);
        defaults.removeObjectForKey(youtube::YOUTUBE_CLIENT_ID);
        controller.forgetCalls();
        c.arrange();
        destination->doLogin();
        if (c.cancel) {
            // The cancel has to come while the sign-in waits, which is from the moment the browser
            // has been given its address.
            ASSERT_TRUE(pumpUntil([&] { return !opened.isEmpty(); }));
            destination->dismissLoginView(2);
        }
        ASSERT_TRUE(pumpUntil([&] { return controller.called("loginDoneOrAborted"); }));
        EXPECT_FALSE(destination->loggedIn());
        EXPECT_FALSE(kept());
        EXPECT_FALSE(noted("welcome"));
        // No redirect address may stay pending, or a late visit by the browser could still be
        // taken for this sign-in.
        EXPECT_TRUE(youTube->account().pendingRedirectUri().empty());
    }
}

// The loopback address takes only the redirect it waits for: the platform's
// refusal ends the sign-in at once; anything else leaves it waiting; nothing
// is taken once it has ended.
TEST_F(YouTubeDestinationTest, OnlyTheAwaitedRedirectIsTakenAndARefusalEndsTheSignInAtOnce) {
    const auto withQuery = [](QUrl url, const char* query) {
        // Strict mode leaves the percent-encoding as given, so the state that is copied from the
        // original address isn't encoded a second time.
        url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
        return url;
    };
    // Returns a function that swaps the state and leaves the code and the rest as they were, so a
    // refusal can be put down to the state alone.
    const auto withState = [](const char* state) {
        return [state](QUrl url) {
            QUrlQuery query(url);
            query.removeQueryItem("state");
            query.addQueryItem("state", state);
            url.setQuery(query);
            return url;
        };
    };
    const auto same = [](QUrl url) { return url; };
    // A row describes what the browser sends and how it is answered, in the order of sending. Two
    // entries in statuses mean that the same address is fetched twice, the second time to see
    // whether anyone still listens.
    struct Case {
        const char* name;
        std::function<void()> arrange;          // before Log In
        std::function<QUrl(QUrl location)> sent;  // what the browser takes to the loopback address
        bool late;                               // sent after the wait has ended
        std::vector<int> statuses;               // each sending's answer (0: nobody listens)
        bool stillWaiting;
        int exchanges;                           // code exchanges at the token endpoint
        std::optional<std::string> email;        // kept with the sign-in; none: signed out
    };
    // An address with a foreign state, another path or no code gets 400 and costs nothing: the
    // sign-in goes on waiting. The right redirect gets 200 even when it carries a refusal or the
    // exchange fails afterwards, since that page answers the browser and not the outcome. Without
    // an id token the sign-in stands, with an empty address.
    const std::vector<Case> cases = {
        {"the awaited redirect, repeated", [] {}, same, false, {200, 0}, false, 1, "ann@example.com"},
        {"another state", [] {}, withState("not-ours"), false, {400}, true, 0, std::nullopt},
        {"another path", [] {}, [](QUrl url) { url.setPath("/elsewhere"); return url; }, false, {400}, true, 0,
         std::nullopt},
        {"no code", [] {}, [&](QUrl url) { return withQuery(url, ("state=" + QUrlQuery(url).queryItemValue("state",
                                                     QUrl::FullyEncoded)).toLatin1().constData()); },
         false, {400}, true, 0, std::nullopt},
        {"refused by the user", [this] { fake.authorizeRefusal = "access_denied"; }, same, false, {200, 0}, false, 0,
         std::nullopt},
        {"late", [this] { youTube->account().setSignInDeadline(std::chrono::milliseconds(300)); }, same, true, {0},
         false, 0, std::nullopt},
        {"no refresh token", [this] { fake.exchangeOmits = {"refresh_token"}; }, same, false, {200}, false, 1,
         std::nullopt},
        {"no id token", [this] { fake.exchangeOmits = {"id_token"}; }, same, false, {200}, false, 1, ""},
    };
    // The test fetches both addresses itself from here on, to alter the second one in between.
    followRedirect = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A case that ended signed in is undone first, so that each one begins signed out with an
        // empty keyring item.
        if (destination->loggedIn()) destination->deauthorize(true);
        fake.authorizeRefusal.clear();
        fake.exchangeOmits.clear();
        // The default deadline is put back, as the late case shortens it to 300 ms.
        youTube->account().setSignInDeadline(youtube::YouTubeAccount::kSignInDeadline);
        controller.forgetCalls();
        opened.clear();
        c.arrange();
        // Taken as a difference, because the counter runs over all the cases.
        const int exchangesBefore = platform.requestCount("POST", "/token");
        destination->doLogin();
        ASSERT_TRUE(pumpUntil([&] { return !opened.isEmpty(); }));
        QUrl location;
        // The fake answers the authorize page with a redirect even when it refuses; the refusal
        // travels in the Location's query.
        ASSERT_EQ(fetch(opened, &location), 302);
        // Waits until the deadline has ended the sign-in by itself; the redirect sent after that
        // must find no listener.
        if (c.late) {
            ASSERT_TRUE(pumpUntil([&] { return controller.called("loginDoneOrAborted"); }));
        }
        const QUrl sent = c.sent(location);
        for (int status : c.statuses) EXPECT_EQ(fetch(sent), status);
        // With no exchange to wait for, the outcome is settled as soon as the redirect has been
        // answered, so it is checked without pumping. Where a code was taken, the exchange is
        // still on its way here.
        if (c.exchanges == 0) {
            EXPECT_EQ(youTube->account().signingIn(), c.stillWaiting);
            EXPECT_EQ(controller.called("loginDoneOrAborted"), !c.stillWaiting) << "at once, not at Cancel";
        }
        // A sign-in that is still waiting has to be cancelled, or the wait on the next line would
        // last until the deadline.
        if (c.stillWaiting) destination->dismissLoginView(2);
        ASSERT_TRUE(pumpUntil([&] { return controller.called("loginDoneOrAborted"); }));
        EXPECT_FALSE(youTube->account().signingIn());
        // The code is exchanged once at most, even where the same redirect was sent twice.
        EXPECT_EQ(platform.requestCount("POST", "/token") - exchangesBefore, c.exchanges);
        EXPECT_EQ(destination->loggedIn(), c.email.has_value());
        EXPECT_EQ(kept().has_value(), c.email.has_value());
        // An empty expected address still means signed in; no expected address means signed out,
        // and then there is no item to read.
        if (c.email && kept()) {
            EXPECT_EQ(Value::parse(*kept()).value("email", ""), *c.email);
        }
        EXPECT_EQ(noted("welcome"), c.email.has_value());
        // Cleared for the next case, whose check for the welcome message would otherwise find this
        // one's.
        std::lock_guard lock(mLock);
        notes.clear();
    }
    EXPECT_TRUE(log.contains("YouTube: sign-in failed: access_denied"));
    expectNoSecretsInLogs(log.folder(), fake.secrets());
}

TEST_F(YouTubeDestinationTest, GoingLiveInsertsBindsAndHandsOnTheIngestThenCompletesAtTheEnd) {
    signIn();
    // Tag 2 is Unlisted, as the privacy status in the insert's body confirms further down.
    privacy.selectItemWithTag(2);
    ASSERT_TRUE(destination->startWithTitle("Morning show", "Coffee and news", false));
    ASSERT_TRUE(pumpUntil([&] { return streamStart().has_value(); }));
    // The order matters as much as the set: the broadcast and the stream must exist before the
    // bind can join them, and the video is written after that.
    const std::vector<std::string> expected = {"POST /liveBroadcasts", "POST /liveStreams", "POST /liveBroadcasts/bind",
                                               "PUT /videos"};
    // Reads are removed before comparing, as their number and timing aren't part of the sequence.
    // The wait goes on after the stream has started because the video's write may follow it.
    ASSERT_TRUE(pumpUntil([&] {
        auto calls = fake.apiCalls();
        std::erase_if(calls, [](const std::string& call) { return call.rfind("GET ", 0) == 0; });  // writes only
        return calls == expected;
    }));
    const Value insert = Value::parse(fake.lastRequest("POST", "/youtube/v3/liveBroadcasts")->body.toStdString());
    EXPECT_EQ(insert["snippet"]["title"], "Morning show");
    EXPECT_EQ(insert["snippet"]["description"], "Coffee and news");
    EXPECT_EQ(insert["status"]["privacyStatus"], "unlisted");
    // Auto-start leaves the move to live to the platform, which is why this test expects no
    // transition request before the end.
    EXPECT_EQ(insert["contentDetails"]["enableAutoStart"], true);
    EXPECT_EQ(insert["contentDetails"]["latencyPreference"], "normal");
    // The fake numbers what it creates, so in a fresh test the first stream is s-1 and the first
    // broadcast b-1.
    const Value& stream = fake.streams().at("s-1");
    EXPECT_EQ((*streamStart())["stream_url"],
              fake.ingestionAddress + "/" + stream["cdn"]["ingestionInfo"]["streamName"].get<std::string>());
    EXPECT_FALSE(startedResuming);
    EXPECT_EQ(destination->broadcastID(), "b-1");
    EXPECT_EQ(destination->lastStreamID(), "s-1");
    EXPECT_EQ(destination->liveChatID(), "chat-b-1");
    ASSERT_TRUE(pumpUntil([&] { return destination->hasStreamPage(); }));

    // Auto-start takes it live once its stream is active; the end completes it.
    fake.streamActive = [](const std::string&) { return true; };
    // No pumping here: the fake works out the status when it is asked, and with auto-start on and
    // the stream active that gives live.
    EXPECT_EQ(fake.statusOf("b-1"), "live");
    destination->updateVideo(true);
    ASSERT_TRUE(pumpUntil([&] { return fake.statusOf("b-1") == "complete"; }));
    // A broadcast no longer live is left alone.
    destination->updateVideo(true);
    // The second call still reads the broadcast. Waiting for that read to be the latest call shows
    // the status has been looked up; the short pump after it leaves time for a write that should
    // not come.
    ASSERT_TRUE(pumpUntil([&] { return fake.apiCalls().back() == "GET /liveBroadcasts"; }));
    pumpFor(0.3);
    // The single transition is the one to complete, from the first call.
    EXPECT_EQ(platform.requestCount("POST", "/youtube/v3/liveBroadcasts/transition"), 1);
    expectNoSecretsInLogs(log.folder(), fake.secrets());
}

TEST_F(YouTubeDestinationTest, ABindAnsweredWithoutTheBroadcastGoesOnWithTheBoundId) {
    signIn();
    // The bind succeeds at the fake but its answer holds no broadcast, so the destination has to
    // go on with the id it already has from the insert.
    fake.bindAnswersEmpty = true;
    destination->startWithTitle("Morning show", "", false);
    ASSERT_TRUE(pumpUntil([&] { return streamStart().has_value(); }));
    EXPECT_EQ(destination->broadcastID(), "b-1");
    EXPECT_EQ(fake.broadcasts().at("b-1").streamID, "s-1");
    // An answer without an item may not be taken for a failure that ends the start.
    EXPECT_FALSE(controller.called("stop"));
}

TEST_F(YouTubeDestinationTest, ASavedBroadcastIsResumedWhileItIsStillActive) {
    signIn();
    destination->startWithTitle("Morning show", "", false);
    ASSERT_TRUE(pumpUntil([&] { return streamStart().has_value(); }));
    // Kept for comparison: a resumed broadcast must give the very same dictionary, so the encoder
    // goes on to the same address.
    const Value first = *streamStart();
    destination->saveBroadcastID();
    EXPECT_EQ(destination->savedBroadcastID(), "b-1");
    struct Case {
        const char* status;
        bool resumes;
    };
    // The saved id decides where to look, the broadcast's status whether to go on: live and
    // testing are resumed, complete is refused with a message.
    for (const Case& c : {Case{"live", true}, Case{"testing", true}, Case{"complete", false}}) {
        SCOPED_TRACE(c.status);
        fake.broadcasts().at("b-1").resource["status"]["lifeCycleStatus"] = c.status;
        {
            // Emptied under the lock, so that the wait below is met by this start and not by the
            // one before.
            std::lock_guard lock(mLock);
            started.reset();
        }
        controller.forgetCalls();
        destination->startWithTitle("Morning show", "", false);
        if (c.resumes) {
            ASSERT_TRUE(pumpUntil([&] { return streamStart().has_value(); }));
            EXPECT_EQ(*streamStart(), first);
            EXPECT_TRUE(startedResuming);
            // Tells the two resumed states apart: after resuming, the destination knows whether
            // the broadcast still has to go live.
            EXPECT_EQ(destination->isTesting(), std::string(c.status) == "testing");
        } else {
            ASSERT_TRUE(pumpUntil([&] { return controller.called("stop"); }));
            EXPECT_TRUE(controller.called(
                "generalErrorHappened Streaming Error|Unable to stream because the broadcast is no longer active."));
            EXPECT_FALSE(streamStart());
        }
    }
    // Even the refused start may not fall back to creating a broadcast; the count is still that of
    // the first start.
    EXPECT_EQ(fake.broadcasts().size(), 1u) << "no new broadcast while one is saved";
}

TEST_F(YouTubeDestinationTest, TransitionsWaitForTheActiveStreamAndGoThroughTesting) {
    signIn();
    destination->startWithTitle("Morning show", "", false);
    ASSERT_TRUE(pumpUntil([&] { return streamStart().has_value(); }));
    // A reference into the fake's own record: what the cases write through it is what the
    // destination reads next.
    Value& broadcast = fake.broadcasts().at("b-1").resource;
    broadcast["contentDetails"]["enableAutoStart"] = false;  // the moves are the studio's
    struct Case {
        const char* from;
        bool active;
        const char* to;
        const char* error;  // the message shown, or empty
    };
    // From testing it takes one move, from ready two by way of testing, from complete none. With
    // an inactive stream the reads run out and the message names testing, the step a ready
    // broadcast was waiting to take.
    const std::vector<Case> cases = {
        {"testing", true, "live", ""},
        {"ready", true, "live", ""},
        {"complete", true, "complete", ""},
        {"ready", false, "ready", "An error occurred transitioning the broadcast to testing mode."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.from) + (c.active ? " active" : " inactive"));
        broadcast["status"]["lifeCycleStatus"] = c.from;
        // The flag is captured by value, since the function stays with the fake after the loop's
        // variable has gone.
        fake.streamActive = [active = c.active](const std::string&) { return active; };
        controller.forgetCalls();
        const int moves = platform.requestCount("POST", "/youtube/v3/liveBroadcasts/transition");
        destination->transitionToVidaOnceActive("b-1");
        destination->transitionToVidaOnceActive("b-1");  // dropped while the first runs
        if (*c.error) {
            // Giving up takes several reads 2 s apart, hence the longer limit.
            ASSERT_TRUE(pumpUntil([&] { return !controller.recordedCalls().empty(); }, 60));
            EXPECT_EQ(controller.recordedCalls().front(),
                      std::string("generalErrorHappened Error Changing Broadcast Status|") + c.error);
        } else if (std::string(c.to) != c.from) {
            ASSERT_TRUE(pumpUntil([&] { return fake.statusOf("b-1") == c.to; }));
        }
        // The status alone isn't the end: the flag is cleared in the reply to the last request,
        // and a next case that began earlier would have its move dropped.
        ASSERT_TRUE(pumpUntil([&] { return !destination->transitionRunning(); }, 60));
        EXPECT_EQ(fake.statusOf("b-1"), c.to);
        // Counting requests also shows that the doubled call was dropped: from ready there are two
        // moves and not four, from testing one and not two.
        const int expected = std::string(c.from) == "ready" && c.active ? 2 : std::string(c.from) == "testing" ? 1 : 0;
        EXPECT_EQ(platform.requestCount("POST", "/youtube/v3/liveBroadcasts/transition") - moves, expected);
    }
}

// A move to testing holds back an End from the active stream until 8 s after
// "testing" is seen; a move to live that follows is asked within the hold,
// a preview stays in testing.
TEST_F(YouTubeDestinationTest, AMoveToTestingHoldsTheEndUntilAFewSecondsAfterTestingIsSeen) {
    using Clock = std::chrono::steady_clock;
    std::vector<std::pair<bool, Clock::time_point>> holds;  // hold or release, and when
    std::vector<std::pair<std::string, Clock::time_point>> moves;
    // The hold is set from a reply and released from a timer on the main queue, so the entries are
    // added under the lock together with the time they came.
    hooks.setWaitingForYouTube = [&](bool waiting) {
        std::lock_guard lock(mLock);
        holds.emplace_back(waiting, Clock::now());
    };
    // Notes the moves when they reach the fake, so their times can be set against the hold's.
    platform.onRequest([&](const FakeRequest& r) {
        if (r.path == "/youtube/v3/liveBroadcasts/transition")
            moves.emplace_back(r.queryField("broadcastStatus").value_or("").toStdString(), Clock::now());
    });
    // Needed before signing in: the destination made in SetUp was built without the hold hook.
    make();
    signIn();
    destination->startWithTitle("Morning show", "", false);
    ASSERT_TRUE(pumpUntil([&] { return streamStart().has_value(); }));
    Value& broadcast = fake.broadcasts().at("b-1").resource;
    broadcast["contentDetails"]["enableAutoStart"] = false;
    fake.streamActive = [](const std::string&) { return true; };
    struct Case {
        bool preview;
        std::vector<std::string> moves;
    };
    // The two cases differ in the start time alone. One 600 s ahead makes the move a preview that
    // ends in testing; none lets it go on to live.
    for (const Case& c : {Case{true, {"testing"}}, Case{false, {"testing", "live"}}}) {
        SCOPED_TRACE(c.preview ? "a preview" : "at its time");
        broadcast["status"]["lifeCycleStatus"] = "ready";
        destination->setVidaStartTime(c.preview ? std::optional<double>(QDateTime::currentSecsSinceEpoch() + 600.0)
                                                : std::nullopt);
        {
            // A hold or release from the former case would otherwise count toward the two entries
            // awaited below.
            std::lock_guard lock(mLock);
            holds.clear();
        }
        moves.clear();
        destination->transitionToTestingOnceActive("b-1");
        // Two entries are one hold and one release. The limit allows for the reads of the stream
        // and the status and then the 8 s.
        ASSERT_TRUE(pumpUntil([&] {
            std::lock_guard lock(mLock);
            return holds.size() == 2;
        }, 90));
        EXPECT_EQ(fake.statusOf("b-1"), c.moves.back());
        EXPECT_FALSE(destination->transitionRunning());
        std::lock_guard lock(mLock);
        ASSERT_TRUE(holds[0].first && !holds[1].first);
        std::vector<std::string> asked;
        for (const auto& [status, at] : moves) {
            asked.push_back(status);
            // Holds for both moves: testing is asked just after the hold is set, live just after
            // testing was seen and so within the 8 s that follow.
            EXPECT_LT(holds[0].second, at) << status << " is asked while the End is held";
            EXPECT_LT(at, holds[1].second) << status << " is asked while the End is held";
        }
        EXPECT_EQ(asked, c.moves);
        // The 8 s count from when testing is seen, which comes after it was asked, so measured
        // from the request the gap can't be shorter.
        EXPECT_GE(holds[1].second - moves.front().second, std::chrono::seconds(8));
    }
}

TEST_F(YouTubeDestinationTest, RefusedInsertsShowTheirMessageAndStop) {
    signIn();
    const std::string dashboard = "https://" + platform.hostPort().toStdString() + "/live_dashboard";
    struct Case {
        std::string reason;
        std::string expected;
    };
    // The first two reasons have messages of their own with a link to the dashboard; any other
    // reason is shown as a plain error with the platform's message in brackets. The first expected
    // text stops early, as the comparison is by beginning.
    const std::vector<Case> cases = {
        {"liveStreamingNotEnabled",
         "linkError Vida Streaming Not Enabled|The channel \"Morning Channel\" is not yet enabled to stream live video "
         "on YouTube. Visit YouTube's Live Dashboard"},
        {"livePermissionBlocked",
         "linkError Vida Streaming Blocked|YouTube has blocked this user from live streaming.|Visit Live Dashboard|" +
             dashboard},
        {"quotaExceeded",
         "generalErrorHappened Error Creating Broadcast|An error occurred creating a new YouTube "
         "broadcast. (The insert was refused.)"},
    };
    // The first message quotes the channel's name, which arrives some time after the sign-in.
    ASSERT_TRUE(pumpUntil([&] { return destination->loginName() == "Morning Channel"; }));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        // A 403 with the case's reason; the status is the same for all three, so the reason alone
        // picks the message.
        fake.insertError = std::make_pair(403, c.reason);
        controller.forgetCalls();
        destination->startWithTitle("Morning show", "", false);
        ASSERT_TRUE(pumpUntil([&] { return controller.called("stop"); }));
        // Two ways lead to the user: messages with a link go through a hook, plain ones through
        // the controller. Either counts.
        const bool shown =
            noted(c.expected) || controller.countStartingWith(c.expected) > 0;
        EXPECT_TRUE(shown);
        EXPECT_FALSE(streamStart());
    }
    EXPECT_TRUE(noted("linkError Vida Streaming Not Enabled|"));
    // The start ends at the refused insert: no stream is created for a broadcast that doesn't
    // exist.
    EXPECT_EQ(platform.requestCount("POST", "/youtube/v3/liveStreams"), 0);
}

TEST_F(YouTubeDestinationTest, AnExpiredTokenIsRefreshedOnceAndARefusedRefreshSignsOut) {
    signIn();
    fake.expireAccessTokens();
    // The sign-in itself has already used the token endpoint once, so the refresh is counted from
    // here.
    const int refreshesBefore = platform.requestCount("POST", "/token");
    destination->startWithTitle("Morning show", "", false);
    ASSERT_TRUE(pumpUntil([&] { return streamStart().has_value(); }));
    EXPECT_EQ(platform.requestCount("POST", "/token"), refreshesBefore + 1);
    const std::vector<std::string> calls = fake.apiCalls();
    // The first insert is refused for its expired token, the second is the same request repeated
    // after the refresh. The caller sees just the success.
    const auto inserts = std::count(calls.begin(), calls.end(), "POST /liveBroadcasts");
    EXPECT_EQ(inserts, 2);  // refused once, repeated once

    // A refresh token the platform no longer takes: the account is signed out.
    {
        std::lock_guard lock(mLock);
        started.reset();
    }
    // Without this the next start would go back to the saved broadcast instead of inserting a new
    // one.
    destination->clearSavedBroadcastInfo();
    fake.expireAccessTokens();
    // Now the refresh fails as well, so there is no token to repeat the insert with and the
    // sign-in has to end.
    fake.refuseRefresh = true;
    destination->startWithTitle("Evening show", "", false);
    ASSERT_TRUE(pumpUntil([&] { return controller.called("stop") && !destination->loggedIn(); }));
    EXPECT_TRUE(controller.called(
        "generalErrorHappened Error Creating Broadcast|Halvo Vida doesn't have access to this YouTube account. Use the "
        "Login button below to re-authorize Halvo Vida."));
    // The stored item goes too, or the next launch would sign in with a token that is no longer
    // taken.
    EXPECT_FALSE(kept());
    EXPECT_FALSE(streamStart());
    expectNoSecretsInLogs(log.folder(), fake.secrets());
}

TEST_F(YouTubeDestinationTest, RequestsWaitingForATokenShareOneRefreshAndASecondRefusalIsAnError) {
    signIn();
    // Lets the sign-in's own read of the channel finish first, so that it can't add to the
    // counters taken below.
    ASSERT_TRUE(pumpUntil([&] { return destination->loginName() == "Morning Channel"; }));
    fake.expireAccessTokens();
    const int before = platform.requestCount("POST", "/token");
    const int reads = platform.requestCount("GET", "/youtube/v3/channels");
    std::atomic<int> answered{0}, failed{0};
    // All three are sent before the loop is pumped, so they meet the expired token together.
    for (int i = 0; i < 3; ++i)
        youTube->service().execute({"GET", "/channels", {{"part", "snippet"}, {"mine", "true"}}},
                                   [&](const youtube::YouTubeReply& reply) {
                                       if (reply.error) ++failed;
                                       ++answered;
                                   });
    ASSERT_TRUE(pumpUntil([&] { return answered == 3; }));
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(platform.requestCount("POST", "/token"), before + 1) << "one refresh for the three";
    // Three refused and three repeated make six reads, against a single refresh: those refused
    // while it runs wait for it.
    EXPECT_EQ(platform.requestCount("GET", "/youtube/v3/channels"), reads + 6) << "each refused once, repeated once";

    // A token refused again after its refresh: the request fails with the 401, no third try.
    platform.route("GET", "/youtube/v3/channels",
                   FakeResponse::json(R"({"error":{"code":401,"message":"Invalid Credentials",
        "errors":[{"reason":"authError"}]}})",
                                      401));
    // From here the channel read is answered with 401 whatever the token, so a refresh succeeds
    // and still doesn't help.
    std::optional<youtube::YouTubeError> error;
    std::atomic<bool> done{false};
    const int refusedBefore = platform.requestCount("GET", "/youtube/v3/channels");
    youTube->service().execute({"GET", "/channels", {{"part", "snippet"}}}, [&](const youtube::YouTubeReply& reply) {
        error = reply.error;
        done = true;
    });
    ASSERT_TRUE(pumpUntil([&] { return done.load(); }));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->status, 401);
    EXPECT_EQ(error->reason, "authError");
    // Two reads and not more: the second 401 goes to the caller as an error, which keeps a token
    // that is refused for good from causing an endless loop.
    EXPECT_EQ(platform.requestCount("GET", "/youtube/v3/channels"), refusedBefore + 2) << "refused, repeated once";
}

TEST_F(YouTubeDestinationTest, TheChatIsPolledPageAfterPageAndAPaidMessageIsAnnouncedOnce) {
    // A clock the test moves by hand. The polling interval is measured against it, so ten seconds
    // pass with one addition.
    double clock = 2000000000.0;
    destination->setClock([&] { return clock; });
    hooks.showNotification = [this](const std::string& title, const std::string& text) {
        note("notification " + title + "|" + text);
    };
    hooks.setViewsButtonValue = [this](const Value& count) { note("views " + count.dump()); };
    hooks.makeReactionAnimation = [this](const std::string& emoji) { note("float " + emoji); };
    make();
    // Set on the new destination, since make() has just replaced the one that had it.
    destination->setClock([&] { return clock; });
    signIn();
    // The likes arrive as one call of the reaction hook per thumb, so counting the notes counts
    // the thumbs.
    const auto floated = [this] {
        std::lock_guard lock(mLock);
        return std::count(notes.begin(), notes.end(), "float 👍");
    };
    // Builds a chat item in the shape of the API. A paid message differs by its type and by
    // carrying the details with a tier.
    const auto chatMessage = [](const std::string& id, const std::string& type, const std::string& text,
                                const std::string& who) {
        Value m = {{"id", id},
                   {"snippet", {{"type", type}, {"displayMessage", text}, {"authorChannelId", "UC" + who}}},
                   {"authorDetails", {{"displayName", who}}}};
        if (type == "superChatEvent") m["snippet"]["superChatDetails"] = {{"tier", 3}};
        return m;
    };
    // The same message with the same id stands on both pages, to show that it is neither added nor
    // announced again.
    const Value paid = chatMessage("m3", "superChatEvent", "$10 keep going", "Ann");
    // Pages are keyed by the token they are asked with; the first poll has none. Each page names
    // the next one, and the interval is in milliseconds.
    fake.chatPages[""] = {{"items",
                           {chatMessage("m1", "textMessageEvent", "hello", "Bo"),
                            chatMessage("m2", "textMessageEvent", "good morning", "Cy"), paid}},
                          {"pollingIntervalMillis", 10000},
                          {"nextPageToken", "page-2"}};
    fake.chatPages["page-2"] = {{"items", {paid, chatMessage("m4", "textMessageEvent", "and again", "Bo")}},
                                {"pollingIntervalMillis", 10000},
                                {"nextPageToken", "page-3"}};
    destination->startWithTitle("Morning show", "", false);
    ASSERT_TRUE(pumpUntil([&] { return streamStart().has_value(); }));

    destination->checkCommentsInterval();
    ASSERT_TRUE(pumpUntil([&] { return destination->commentCount() == 3; }));
    // Shown in the order of the page, by id.
    EXPECT_EQ(destination->comments().order(), (std::vector<std::string>{"m1", "m2", "m3"}));
    // A paid message is marked in its text, so the row can be told from an ordinary one.
    EXPECT_EQ((*destination->comments().comment("m3"))["message"], "SUPERCHAT $10 keep going");
    // The 10000 ms the page asked for, plus a quarter of a second, so the next poll doesn't fall
    // short of the platform's limit.
    EXPECT_FLOAT_EQ(destination->checkCommentsIntervalSeconds(), 10.25f);
    ASSERT_TRUE(pumpUntil([&] { return noted("views 42"); }));
    ASSERT_TRUE(pumpUntil([&] { return controller.called("showJoinMessage You got a Super Chat from Ann"); }));
    EXPECT_TRUE(noted("notification You got a Super Chat from Ann!|$10 keep going"));

    // The video's likes: a thumb floats for each new one (ten a poll at most), the summary names them.
    ASSERT_TRUE(pumpUntil([&] { return controller.called("setReactionString 👍 7"); }));
    // The first count is 7 and below the limit of ten, so there are seven thumbs.
    EXPECT_EQ(floated(), 7);
    // From 7 to 30 likes are 23 new ones, of which ten float: 7 + 10 = 17. The summary still names
    // all 30.
    fake.likeCount = "30";
    destination->checkViews();
    ASSERT_TRUE(pumpUntil([&] { return controller.called("setReactionString 👍 30"); }));
    EXPECT_EQ(floated(), 17);

    // Before the interval has passed nothing is asked; after it, the next page.
    const int polls = platform.requestCount("GET", "/youtube/v3/liveChat/messages");
    // Five seconds are within the 10.25, so the check must return without a request; the pump
    // after it gives an unwanted one time to show.
    clock += 5;
    destination->checkComments(false);
    pumpFor(0.3);
    EXPECT_EQ(platform.requestCount("GET", "/youtube/v3/liveChat/messages"), polls);
    // 5 + 5.25 makes exactly the interval, at which a poll is allowed again.
    clock += 5.25;
    destination->checkComments(false);
    // The second page holds two messages, but the paid one is known by its id, so three rows
    // become four.
    ASSERT_TRUE(pumpUntil([&] { return destination->commentCount() == 4; }));
    EXPECT_EQ(fake.lastRequest("GET", "/youtube/v3/liveChat/messages")->queryField("pageToken"), "page-2");
    EXPECT_EQ(controller.count("showJoinMessage You got a Super Chat from Ann"), 1u);
    {
        std::lock_guard lock(mLock);
        // The notification hook is checked apart from the controller's message, as the two are
        // separate ways to announce the same payment.
        EXPECT_EQ(std::count_if(notes.begin(), notes.end(),
                                [](const std::string& n) { return n.rfind("notification", 0) == 0; }),
                  1);
    }

    // The user's own message reaches the chat as typed and joins the rows.
    const std::string typed = "a&b=c \xF0\x9F\x98\x80";
    // Ampersand, equals sign and an emoji of four bytes would be changed by a form encoding or a
    // faulty conversion, so the text shows whether the message travels untouched.
    destination->postComment(typed);
    // The bubble shows it once the main thread has run the store's update (which the checks below must not see).
    ASSERT_TRUE(pumpUntil([&] { return controller.called("setCommentTheText " + fake.channelTitle + "\n" + typed); }));
    // The own message is added without waiting for a poll to bring it back.
    EXPECT_EQ(destination->commentCount(), 5);
    const Value insert = Value::parse(fake.lastRequest("POST", "/youtube/v3/liveChat/messages")->body.toStdString());
    EXPECT_EQ(insert["snippet"]["textMessageDetails"]["messageText"], typed);
    EXPECT_EQ(insert["snippet"]["liveChatId"], "chat-b-1");
    EXPECT_EQ((*destination->comments().comment(destination->comments().order().back()))["message"], typed);

    // The broadcast's chat ends: said in the log, nothing shown.
    fake.chatPages["page-3"] = {{"refusal", "liveChatEnded"}};
    clock += 10.25;
    // The recorder is emptied here so that the last check can ask for no calls at all, which is
    // the proof that the user sees nothing.
    controller.forgetCalls();
    destination->checkComments(false);
    EXPECT_TRUE(pumpUntil([&] { return log.contains("the live chat has ended"); }));
    EXPECT_EQ(destination->commentCount(), 5);
    EXPECT_EQ(controller.recordedCalls(), std::vector<std::string>{});
    expectNoSecretsInLogs(log.folder(), fake.secrets());
}

// Messages written since the last poll come in one by one across the polling
// interval (whole seconds apart); a poll that repeats them while they wait
// adds nothing twice; too many for a second apart come at once.
TEST_F(YouTubeDestinationTest, NewMessagesTrickleInAcrossTheIntervalAndTooManyComeAtOnce) {
    double clock = double(QDateTime::currentSecsSinceEpoch());
    make();
    // Set after make(), as the clock belongs to the destination that call creates.
    destination->setClock([&] { return clock; });
    signIn();
    destination->startWithTitle("Morning show", "", false);
    ASSERT_TRUE(pumpUntil([&] { return streamStart().has_value(); }));
    struct Case {
        int count;
        int intervalMillis;
        double step;  // seconds between two messages shown
    };
    // Few messages are spread out: of four in 5 s, each comes at least 2 s after the one before,
    // two in 12 s at least 6 s apart. Twelve in 5 s would have to come faster than one a second,
    // so a step of 0 expects them all together.
    const Case cases[] = {{4, 5000, 2}, {3, 5000, 3}, {2, 12000, 6}, {12, 5000, 0}};
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + " at " + std::to_string(c.intervalMillis));
        // Empties the rows, so the order compared at the end holds this round's messages alone.
        destination->clearComments();
        clock += 60;  // past the last poll's interval
        Value items = Value::array();
        std::vector<std::string> ids;
        // One second before the clock's present time and well after the previous poll, so the
        // messages count as written since then.
        const QString written = QDateTime::fromSecsSinceEpoch(qint64(clock) - 1, Qt::UTC).toString(Qt::ISODateWithMs);
        for (int i = 0; i < c.count; ++i) {
            // The round is part of the id; otherwise a message could be taken for one seen in an
            // earlier round.
            ids.push_back("r" + std::to_string(round) + "-" + std::to_string(i));
            items.push_back({{"id", ids.back()},
                             {"snippet",
                              {{"type", "textMessageEvent"},
                               {"displayMessage", "message " + std::to_string(i)},
                               {"authorChannelId", "UCbo"},
                               {"publishedAt", written.toStdString()}}},
                             {"authorDetails", {{"displayName", "Bo"}}}});
        }
        ++round;
        // No next page is named, so the poll repeated below asks for this same page again.
        fake.chatPages[""] = {{"items", items}, {"pollingIntervalMillis", c.intervalMillis}};
        // Real time and not the test's clock: the messages are let in by timers, which the clock
        // set by hand doesn't move.
        const auto asked = std::chrono::steady_clock::now();
        destination->checkComments(false);
        std::vector<std::chrono::steady_clock::time_point> seen;
        bool repeated = false;
        // Each pass stamps the rows that have appeared since the last one, which gives every
        // message the time it was first seen.
        ASSERT_TRUE(pumpUntil([&] {
            const std::vector<std::string> order = destination->comments().order();
            const auto now = std::chrono::steady_clock::now();
            while (seen.size() < order.size()) seen.push_back(now);
            // Once the first row is there, a second poll brings the whole page again while the
            // others still wait. The 20 s added get it past the interval, which is 12 s at the
            // longest plus the small margin.
            if (!seen.empty() && !repeated) {  // the next poll repeats the page while some wait
                repeated = true;
                clock += 20;
                destination->checkComments(false);
            }
            return order.size() >= ids.size();
        }, 60));
        // Time for a duplicate to arrive, should the repeated page have queued one.
        pumpFor(0.3);
        EXPECT_EQ(destination->comments().order(), ids);
        for (std::size_t i = 1; i < seen.size(); ++i) {
            if (c.step == 0) {
                // Equal times mean that one pass found them all, as a pass gives the same stamp to
                // everything new.
                EXPECT_EQ(seen[i], seen[0]) << "all at once";
            } else {
                // A lower bound counted from the poll: with a step of 2 s the message at index 3
                // may not show before 6 s. Later is allowed, since a busy machine can delay a
                // timer.
                EXPECT_GE(seen[i] - asked, std::chrono::duration<double>(c.step * double(i))) << i;
            }
        }
    }
}

// The account's broadcasts in progress and upcoming become the scheduled
// lives once the studio is signed in and idle; the first list of the run asks
// about resuming; a list while the studio runs changes nothing.
TEST_F(YouTubeDestinationTest, TheAccountsBroadcastsAreListedAndTheFirstListAsksAboutResuming) {
    std::atomic<int> asked{0};
    // Counts a question only with these two flags, so a call made for a start doesn't add to it.
    hooks.askAboutResuming = [&](bool check, bool starting) {
        if (check && !starting) ++asked;
    };
    // Captured by reference, so the test can set the studio running and idle again without another
    // launch.
    bool running = false;
    hooks.running = [&] { return running; };
    make();
    const auto at = [](double fromNow) {
        return QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch() + qint64(fromNow), Qt::UTC)
            .toString(Qt::ISODate)
            .toStdString();
    };
    // Written straight into the fake with no stream, as if made elsewhere; the start is given in
    // seconds from now.
    const auto broadcast = [&](const char* id, const char* status, double start, const char* title) {
        fake.broadcasts()[id] = {Value{{"id", id},
                                       {"status", {{"lifeCycleStatus", status}}},
                                       {"snippet", {{"title", title}, {"scheduledStartTime", at(start)}}}},
                                 ""};
    };
    // Of the four, two should be listed: the live one from an hour ago and the one two hours
    // ahead. The completed one is over, and the live one from two days ago is too old to be still
    // going on.
    broadcast("b-9", "live", -3600, "Earlier show");
    broadcast("b-8", "ready", 7200, "Evening show");
    broadcast("b-7", "complete", -600, "Done show");
    broadcast("b-6", "live", -2 * 86400, "Forgotten show");
    signIn();
    // Both are awaited, as the list is filled by a reply and the question follows from it.
    ASSERT_TRUE(pumpUntil([&] { return destination->theresAVidaInProgress() == "b-9" && asked == 1; }));
    Value lives = destination->scheduledLives();
    EXPECT_EQ(lives.size(), 2u) << lives.dump();
    EXPECT_TRUE(lives.contains("b-8"));
    EXPECT_EQ(lives["b-9"]["title"], "Earlier show");
    ASSERT_TRUE(pumpUntil([&] { return schedule.themenu().itemWithTitle("In Progress (Earlier show)"); }));

    // While the studio runs, a list leaves the lives as they were.
    fake.broadcasts().erase("b-9");
    // With b-9 gone at the platform, a list taken now would drop it; that it stays shows the
    // running studio leaves the list alone.
    running = true;
    const int lists = platform.requestCount("GET", "/youtube/v3/liveBroadcasts");
    destination->checkLives();
    // Compares with the log's text as the destination writes it, spelling included. It marks the
    // point where the check turned back.
    ASSERT_TRUE(pumpUntil([&] { return log.contains("YT checklives NOT runing"); }));
    EXPECT_EQ(destination->theresAVidaInProgress(), "b-9");
    // The check stops before asking, so no request goes out at all.
    EXPECT_EQ(platform.requestCount("GET", "/youtube/v3/liveBroadcasts"), lists);

    // Idle again: b-9 has gone, and nobody is asked a second time.
    running = false;
    destination->checkLives();
    // The list is taken up again once the studio is idle, and without b-9 nothing is in progress.
    ASSERT_TRUE(pumpUntil([&] { return destination->theresAVidaInProgress().is_null(); }));
    pumpFor(0.3);
    EXPECT_EQ(asked, 1);
}

TEST(YouTubeScheduledLives, BroadcastsOfADayAroundNowAreKeptWithTheirStatus) {
    // A fixed present, passed in as an argument, so the ages in the table don't depend on when the
    // test runs.
    const double now = 1800000000.0;
    const auto iso = [](double seconds) {
        return QDateTime::fromSecsSinceEpoch(qint64(seconds), Qt::UTC).toString(Qt::ISODate).toStdString();
    };
    struct Case {
        const char* status;
        std::optional<double> start, published;
        bool kept, inProgress;
    };
    // The limit lies a day back: 3600 s ago is kept, 90000 s (25 hours) ago isn't, while a start
    // 30 days ahead is. A broadcast in progress without a start is judged by when it was
    // published, an upcoming one isn't. Completed and revoked ones are left out whatever their
    // time.
    const Case cases[] = {
        {"live", now - 3600, std::nullopt, true, true},
        {"liveStarting", std::nullopt, now - 600, true, true},
        {"live", now - 90000, std::nullopt, false, false},
        {"live", std::nullopt, std::nullopt, false, false},
        {"ready", now + 86400 * 30, std::nullopt, true, false},
        {"created", now - 3600, std::nullopt, true, false},
        {"testing", now - 90000, std::nullopt, false, false},
        {"ready", std::nullopt, now, false, false},
        {"complete", now - 60, std::nullopt, false, false},
        {"revoked", now + 60, std::nullopt, false, false},
    };
    for (const Case& c : cases) {
        Value snippet = {{"title", "Show"}};
        if (c.start) snippet["scheduledStartTime"] = iso(*c.start);
        if (c.published) snippet["publishedAt"] = iso(*c.published);
        Value lives = Value::object();
        HLYoutubeDestination::addToScheduledLives(
            Value::array({{{"id", "b"}, {"status", {{"lifeCycleStatus", c.status}}}, {"snippet", snippet}}}), now,
            lives);
        const std::string what = std::string(c.status) + " " + snippet.dump();
        // Fatal, because the checks below read the entry and would make no sense without it.
        ASSERT_EQ(lives.contains("b"), c.kept) << what;
        if (!c.kept) continue;
        EXPECT_EQ(lives["b"]["status"], c.status) << what;
        // Entries in progress carry a creation time, upcoming ones a start; which of the two is
        // there tells them apart.
        EXPECT_EQ(lives["b"].contains("created"), c.inProgress) << what;
        if (!c.inProgress) {
            EXPECT_DOUBLE_EQ(lives["b"]["start"].get<double>(), *c.start) << what;
        }
    }
}

TEST(YouTubeTitles, CutAtAHundredCharactersNeverInsideOne) {
    // Exactly at the limit, which must come back unchanged.
    const std::string hundred(100, 'a');
    // Three emoji held together by two joiners: five code points and 18 bytes that show as one
    // picture. A cut by bytes or code points would take it apart.
    const std::string family =
        "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";  // one grapheme
    struct Case {
        std::string title, expected;
    };
    // The family and the accented letter, an e with a combining accent, each stand at place 100
    // after 99 letters. They have to come through whole, and what follows them is dropped.
    const std::vector<Case> cases = {
        {"Morning show", "Morning show"},
        {std::string(150, 'x'), std::string(100, 'x')},
        {std::string(99, 'a') + family + "tail", std::string(99, 'a') + family},
        {std::string(99, 'a') + "e\xCC\x81" + "z", std::string(99, 'a') + "e\xCC\x81"},
        {hundred, hundred},
    };
    for (const Case& c : cases) EXPECT_EQ(HLYoutubeDestination::truncatedTitle(c.title), c.expected) << c.title;
}

// YouTube takes no "<" or ">" and at most 5000 bytes of description: the
// brackets become their fullwidth look-alikes, the cut falls between characters.
TEST(YouTubeTitles, AngleBracketsAndLongDescriptionsAreMadeAcceptable) {
    // The fullwidth signs take three bytes each in UTF-8 where the plain brackets take one, which
    // matters for a limit counted in bytes.
    const std::string lt = "\xEF\xBC\x9C", gt = "\xEF\xBC\x9E";
    EXPECT_EQ(youtube::acceptableTitle("a <b> c"), "a " + lt + "b" + gt + " c");
    // The title is limited by characters and not bytes: 99 letters and one replaced bracket make
    // 100, and the second bracket falls away.
    EXPECT_EQ(youtube::acceptableTitle(std::string(99, 'a') + "<<"), std::string(99, 'a') + lt);
    EXPECT_EQ(youtube::acceptableDescription("x < y > z"), "x " + lt + " y " + gt + " z");
    const std::string euro = "\xE2\x82\xAC";  // 3 bytes
    std::string euros;
    // 2000 signs of 3 bytes are 6000 bytes, over the limit of 5000, which isn't a multiple of
    // three.
    for (int i = 0; i < 2000; ++i) euros += euro;
    const std::string cut = youtube::acceptableDescription(euros);
    // One more sign would make 5001 bytes, so the cut falls 2 bytes short of the limit instead of
    // splitting it.
    EXPECT_EQ(cut.size(), 4998u);  // 1666 whole characters
    EXPECT_EQ(youtube::acceptableDescription(std::string(6000, 'd')), std::string(5000, 'd'));
    // Shows that the brackets are replaced before the length is measured: the input has 4999 bytes
    // and would fit, but with its bracket grown to three it has 5001.
    EXPECT_EQ(youtube::acceptableDescription(std::string(4998, 'd') + "<"), std::string(4998, 'd'));
    // Exactly 5000 bytes are still allowed.
    EXPECT_EQ(youtube::acceptableDescription(std::string(5000, 'd')), std::string(5000, 'd'));
}

// A picked thumbnail over 2 MB is sent encoded again within it; a small one as it is.
TEST(YouTubeThumbnails, ALargePictureIsSentWithinTwoMegabytes) {
    // Noise hardly compresses, so at this size and full quality the JPEG is sure to be large; the
    // format's 32 bits per pixel let a row be written as whole integers.
    QImage noise(2400, 1800, QImage::Format_RGB32);
    // A fixed seed gives the same picture on each run. The multiplication overflows on purpose,
    // which is well defined for unsigned numbers.
    quint32 seed = 7;
    for (int y = 0; y < noise.height(); ++y) {
        auto* line = reinterpret_cast<quint32*>(noise.scanLine(y));
        for (int x = 0; x < noise.width(); ++x) line[x] = (seed = seed * 1664525u + 1013904223u);
    }
    QByteArray large;
    QBuffer buffer(&large);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(noise.save(&buffer, "JPEG", 100));
    // Makes sure of the premise: a picture already within the limit would let the rest pass
    // without anything having been encoded.
    ASSERT_GT(large.size(), youtube::kThumbnailBytes);
    const QByteArray sent = youtube::thumbnailWithinLimit(large);
    EXPECT_LE(sent.size(), youtube::kThumbnailBytes);
    // Small enough isn't sufficient: what is sent must still decode as a JPEG.
    EXPECT_FALSE(QImage::fromData(sent, "JPEG").isNull());
    // Seven bytes that begin like a JPEG but hold no picture. That they come back as they were
    // shows a small file is passed on without being decoded.
    const QByteArray small = large.left(0) + QByteArray("\xff\xd8small", 7);
    EXPECT_EQ(youtube::thumbnailWithinLimit(small), small);
}

TEST(YouTubeStreamStart, TheIngestAddressAndStreamNameMakeOneURL) {
    struct Case {
        const char* stream;
        std::optional<std::string> url;
    };
    // One slash joins the address and the name, whether or not the address ends in one. Without a
    // name or without any address there is no dictionary. An empty secure address counts as none,
    // and the plain one is used.
    const std::vector<Case> cases = {
        {R"({"cdn":{"ingestionInfo":{"ingestionAddress":"rtmp://a.rtmp.youtube.com/live2","streamName":"k-1"}}})",
         "rtmp://a.rtmp.youtube.com/live2/k-1"},
        {R"({"cdn":{"ingestionInfo":{"ingestionAddress":"rtmp://a/live2/","streamName":"k-1"}}})",
         "rtmp://a/live2/k-1"},
        {R"({"cdn":{"ingestionInfo":{"ingestionAddress":"rtmp://a/live2"}}})", std::nullopt},
        {R"({"cdn":{}})", std::nullopt},
        // The RTMPS address wins wherever the stream offers one.
        {R"({"cdn":{"ingestionInfo":{"ingestionAddress":"rtmp://a/live2","rtmpsIngestionAddress":"rtmps://a:443/live2","streamName":"k-1"}}})",
         "rtmps://a:443/live2/k-1"},
        {R"({"cdn":{"ingestionInfo":{"ingestionAddress":"rtmp://a/live2","rtmpsIngestionAddress":"","streamName":"k-1"}}})",
         "rtmp://a/live2/k-1"},
    };
    for (const Case& c : cases) {
        // No value is the sign that the stream can't be used, so the two are first compared for
        // presence and the address is read only where both have one.
        const auto dict = HLYoutubeDestination::streamStartDict(Value::parse(c.stream));
        EXPECT_EQ(dict.has_value(), c.url.has_value()) << c.stream;
        if (dict && c.url) {
            EXPECT_EQ((*dict)["stream_url"], *c.url);
        }
    }
}

TEST_F(YouTubeDestinationTest, TheStreamsHealthIsLoggedAtMostOnceAMinute) {
    signIn();
    destination->startWithTitle("Morning show", "", false);
    ASSERT_TRUE(pumpUntil([&] { return streamStart().has_value(); }));
    // Merged into what the fake answers for the stream: a bad status with one issue, whose reason
    // and text should come out in a single log line.
    fake.streamHealth = {{"status", "bad"},
                         {"configurationIssues", {{{"reason", "bitrateLow"}, {"description", "The bitrate is low."}}}}};
    std::atomic<double> clock{4.0e9};  // later than any check of this process
    destination->setClock([&] { return clock.load(); });
    // Counts in the whole log of the test, so the number can only grow and the steps give running
    // totals.
    const auto issues = [&] {
        int found = 0;
        for (const std::string& line : log.messages())
            if (line.find("healthStatus ISSUE: bitrateLow (The bitrate is low.)") != std::string::npos) ++found;
        return found;
    };
    struct Step {
        double at;
        int logged;  // issue lines so far
    };
    int before = 0;
    // Logged at 0 and, as 61 s have passed, at 61. In between, 30 and 59 fall within the minute;
    // 100 is 39 s after the second line and so stays silent as well.
    for (const Step& step : {Step{0, 1}, Step{30, 1}, Step{59, 1}, Step{61, 2}, Step{100, 2}}) {
        clock = 4.0e9 + step.at;
        destination->checkComments(false);
        // Where the count should stay, the wait below is met at once and would miss a line that
        // comes late; hence the pause.
        if (step.logged == before) pumpFor(0.5);  // time for a line that should not come
        EXPECT_TRUE(pumpUntil([&] { return issues() == step.logged; })) << step.at << " s: " << issues();
        before = step.logged;
    }
    EXPECT_TRUE(log.contains("healthStatus: bad"));
    EXPECT_TRUE(log.contains("lifeCycleStatus : ready"));
}

TEST_F(YouTubeDestinationTest, DeletingTheLastOrTheScheduledBroadcastClosesTheMessageAndRereadsTheLists) {
    std::atomic<int> closed{0};
    hooks.messageOkClicked = [&] { ++closed; };
    make();
    signIn();
    destination->startWithTitle("Morning show", "", false);
    ASSERT_TRUE(pumpUntil([&] { return streamStart().has_value(); }));
    ASSERT_TRUE(pumpUntil([&] { return destination->hasStreamPage(); }));
    struct Case {
        const char* name;
        std::function<void()> remove;
    };
    // Scheduling waits before it sends a thumbnail; a tenth of a second keeps the second case
    // short.
    destination->setThumbnailWait(0.1);
    const std::vector<Case> cases = {
        {"the last one", [&] { destination->deleteLastVida(); }},
        {"the scheduled one picked",
         [&] {
             HLYoutubeDestination::ScheduleRequest request;
             request.start = double(QDateTime::currentSecsSinceEpoch() + 3600);
             request.title = "Evening show";
             // 1000 stands for no answer yet, as the handler reports 0 for success.
             std::atomic<int> code{1000};
             destination->scheduleVida(request, [&](int result) { code = result; });
             ASSERT_TRUE(pumpUntil([&] { return code == 0 && destination->scheduledPicked(); }, 30));
             // Deletes the broadcast that scheduling has just created and picked, so the case
             // needs nothing from outside.
             destination->deleteCurrentScheduledVida();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int lists = platform.requestCount("GET", "/youtube/v3/liveBroadcasts");
        // The counter isn't reset between the cases, so the closing is looked for as one more than
        // before.
        const int before = closed;
        c.remove();
        // The broadcast deleted: the one streamed to, else the one scheduled and picked.
        const Value picked = controller.accountPrefForKey("last_schedule_YouTube");
        // In the first case nothing was scheduled and the preference holds no id, so the one
        // streamed to, b-1, is expected; in the second it names the scheduled one.
        const std::string id = picked.is_string() ? picked.get<std::string>() : "b-1";
        ASSERT_TRUE(pumpUntil([&] { return closed == before + 1; }));
        EXPECT_EQ(fake.lastRequest("DELETE", "/youtube/v3/liveBroadcasts")->queryField("id"), QByteArray::fromStdString(id));
        EXPECT_FALSE(fake.broadcasts().count(id));
        EXPECT_TRUE(fake.broadcasts().empty());
        EXPECT_FALSE(destination->hasStreamPage());
        // The lists are read again after the deletion, so that the pop-up stops offering what is
        // gone.
        EXPECT_TRUE(pumpUntil([&] { return platform.requestCount("GET", "/youtube/v3/liveBroadcasts") > lists; }));
    }
}

// ---- Scheduling ----

TEST_F(YouTubeDestinationTest, ABroadcastScheduledForLaterGetsItsThumbnailAfterTheWait) {
    signIn();
    // Half a second in place of the regular wait, enough to keep the thumbnail a step of its own
    // after the insert.
    destination->setThumbnailWait(0.5);
    // The setting for scheduled broadcasts; 2 should appear as low in the insert's body.
    defaults.setInteger("SCHEDULED_YT_LATENCY", 2);
    // The length is given because the bytes aren't meant as text: 4 for the start, 11 for the
    // middle, 2 for the end. It needn't decode, since a picture this small is sent as it is.
    const QByteArray jpeg("\xFF\xD8\xFF\xE0 a picture \xFF\xD9", 17);
    struct Case {
        const char* name;
        int privacy;
        std::string status;
        bool image;
        int refusals;
        int code;
        int thumbnailRequests;
        bool sheet;  // "Thumbnail Not Set"
    };
    // Tags 2 and 3 mean unlisted and private; 0, 1 and even 7 come out as public. A refused
    // thumbnail is tried once more, so one refusal costs a second request and still succeeds,
    // while two end with -1 and the sheet, although the broadcast itself was made.
    const std::vector<Case> cases = {
        {"privacy 0", 0, "public", true, 0, 0, 1, false},
        {"privacy 1, no image", 1, "public", false, 0, 0, 0, false},
        {"privacy 2, refused once", 2, "unlisted", true, 1, 0, 2, false},
        {"privacy 7", 7, "public", true, 0, 0, 1, false},
        {"privacy 3, refused twice", 3, "private", true, 2, -1, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard lock(mLock);
            // Notes of the former case are dropped, as the fixture keeps them for the whole test.
            notes.clear();
        }
        fake.thumbnailRefusals = c.refusals;
        const int thumbnailsBefore = platform.requestCount("POST", "/upload/youtube/v3/thumbnails/set");
        const double start = double(QDateTime::currentSecsSinceEpoch() + 3600);
        // A value the destination doesn't report, so the wait can tell no answer yet from both 0
        // and -1.
        std::atomic<int> code{1000};
        HLYoutubeDestination::ScheduleRequest request;
        request.start = start;
        request.title = "Evening show";
        request.description = "";
        // Left untouched for the case without an image, which then sends no thumbnail request.
        if (c.image) request.jpeg = jpeg;
        request.privacy = c.privacy;
        ASSERT_TRUE(destination->scheduleVida(request, [&](int result) { code = result; }));
        ASSERT_TRUE(pumpUntil([&] { return code != 1000; }, 60));
        EXPECT_EQ(code, c.code);

        const FakeRequest* insert = fake.lastRequest("POST", "/youtube/v3/liveBroadcasts");
        ASSERT_TRUE(insert);
        const Value body = Value::parse(insert->body.toStdString());
        EXPECT_EQ(body["status"]["privacyStatus"], c.status);
        EXPECT_EQ(body["snippet"]["title"], "Evening show");
        // An empty description is left out of the insert altogether.
        EXPECT_FALSE(body["snippet"].contains("description"));
        // A scheduled broadcast is made without auto-start; the next test shows it switched on
        // when the broadcast is started.
        EXPECT_EQ(body["contentDetails"]["enableAutoStart"], false);
        EXPECT_EQ(body["contentDetails"]["latencyPreference"], "low");
        // Compared as a point in time and not as text, so the zone or form the destination writes
        // doesn't matter.
        EXPECT_EQ(QDateTime::fromString(QString::fromStdString(body["snippet"]["scheduledStartTime"].get<std::string>()),
                                        Qt::ISODate)
                      .toSecsSinceEpoch(),
                  qint64(start));
        // The new broadcast's id is stored as the one last scheduled, also when its thumbnail
        // failed, which is why this check stands for each case.
        const Value id = controller.accountPrefForKey("last_schedule_YouTube");
        ASSERT_TRUE(id.is_string());
        EXPECT_EQ(fake.broadcasts().at(id.get<std::string>()).resource["snippet"]["title"], "Evening show");
        EXPECT_FALSE(streamStart().has_value()) << "nothing streams";
        EXPECT_EQ(platform.requestCount("POST", "/upload/youtube/v3/thumbnails/set") - thumbnailsBefore,
                  c.thumbnailRequests);
        // The fake must hold the same bytes under this broadcast's id: a picture within the limit
        // isn't encoded again.
        if (c.image && c.code == 0) {
            EXPECT_TRUE(fake.thumbnails()[id.get<std::string>()] == jpeg);
            const FakeRequest* thumb = fake.lastRequest("POST", "/upload/youtube/v3/thumbnails/set");
            EXPECT_EQ(thumb->header("Content-Type"), "image/jpeg");
        }
        if (c.refusals > 0) {
            EXPECT_TRUE(log.contains("trying again"));
        }
        const std::string sheet = "generalErrorHappened Thumbnail Not Set|The broadcast was scheduled, but YouTube did "
                                  "not take its image. (The thumbnail was not taken.)";
        // The sheet is expected in the last case alone; the recorder isn't emptied, so an earlier
        // one would be found by the cases after it.
        EXPECT_TRUE(pumpUntil([&] { return controller.called(sheet) == c.sheet; }));
    }
    // The scheduled broadcasts are listed for the schedule pop-up.
    ASSERT_TRUE(pumpUntil([&] { return destination->scheduledLives().size() == cases.size(); }));
    EXPECT_EQ(destination->scheduledLives().begin()->value("title", ""), "Evening show");
}

TEST_F(YouTubeDestinationTest, AScheduledBroadcastStartedEarlyGetsAutoStartAndAStreamAndPreviews) {
    signIn();
    destination->setThumbnailWait(0.1);
    // Ten minutes ahead, so that starting it at once makes it a preview.
    const double start = double(QDateTime::currentSecsSinceEpoch() + 600);
    HLYoutubeDestination::ScheduleRequest request;
    request.start = start;
    request.title = "Evening show";
    std::atomic<int> code{1000};
    destination->scheduleVida(request, [&](int result) { code = result; });
    ASSERT_TRUE(pumpUntil([&] { return code == 0; }, 60));
    // Read after the handler has answered 0, when the id has been stored.
    const std::string id = controller.accountPrefForKey("last_schedule_YouTube").get<std::string>();
    // Neither auto-start nor a stream yet: both come at the start.
    fake.broadcasts().at(id).resource["contentDetails"].erase("boundStreamId");
    // The stream is taken away in both places the fake keeps it, so the start has to create and
    // bind a new one.
    fake.broadcasts().at(id).streamID.clear();
    HVMenuItem* item = nullptr;
    // The entry is found by the id it carries, not by its title. The menu is searched again on
    // each pass, because it is filled when the list of broadcasts comes back.
    ASSERT_TRUE(pumpUntil([&] {
        for (size_t i = 0; i < schedule.themenu().numberOfItems(); ++i)
            if (schedule.themenu().itemAtIndex(i)->representedObject == Value(id)) item = schedule.themenu().itemAtIndex(i);
        return item != nullptr;
    }));
    EXPECT_EQ(item->title.find("(Evening show)") != std::string::npos, true) << item->title;
    destination->schedulePicked(*item);
    ASSERT_TRUE(destination->scheduledPicked());
    // The video is written as a result of scheduling or picking. That has to be over before the
    // requests are cleared, or it would turn up among the start's calls.
    ASSERT_TRUE(pumpUntil([&] { return platform.requestCount("PUT", "/youtube/v3/videos") == 1; }));
    platform.clearRequests();

    // "Go Vida Now" starts it at once, the go-live setting the start to now.
    destination->setVidaStartTime(double(QDateTime::currentSecsSinceEpoch()));
    ASSERT_TRUE(destination->startWithTitle("ignored", "", false));
    ASSERT_TRUE(pumpUntil([&] { return streamStart().has_value(); }, 60));
    // Started early, the broadcast's own start is still ahead, and that is what makes it a
    // preview. Had the time set above stayed, it would have gone live.
    EXPECT_TRUE(destination->isPreviewing());
    EXPECT_EQ(destination->vidaStartTime(), start);
    std::vector<std::string> calls;  // the start's calls (the broadcast lists aside)
    // The account's lists are told by their status filter and skipped; dropping 11 characters
    // takes /youtube/v3 off the path.
    for (const FakeRequest& r : platform.requests())
        if (!r.queryField("broadcastStatus")) calls.push_back((r.method + " " + r.path.mid(11)).toStdString());
    // Read the broadcast, switch auto-start on, read it again; then create a stream and bind it,
    // as there is none, and read both before streaming. There is no insert: the scheduled
    // broadcast is used.
    EXPECT_EQ(calls, (std::vector<std::string>{"GET /liveBroadcasts", "PUT /liveBroadcasts", "GET /liveBroadcasts",
                                               "POST /liveStreams", "POST /liveBroadcasts/bind", "GET /liveBroadcasts",
                                               "GET /liveStreams"}));
    EXPECT_EQ(fake.broadcasts().at(id).resource["contentDetails"]["enableAutoStart"], true);
    // The stream with the last key is the new one, as the one from scheduling was made before it.
    const std::string streamName =
        fake.streams().rbegin()->second["cdn"]["ingestionInfo"]["streamName"].get<std::string>();
    EXPECT_EQ((*streamStart())["stream_url"], fake.ingestionAddress + "/" + streamName);
    // The stream is active but the time has not come: auto-start waits, and the preview moves to testing.
    fake.streamActive = [](const std::string&) { return true; };
    // Even with auto-start and an active stream the fake leaves it ready, since its start lies
    // ahead. The move to testing therefore has to come from the studio.
    EXPECT_EQ(fake.statusOf(id), "ready");
    destination->transitionToTestingOnceActive(id);
    // With the start ahead the move ends in testing; the flag is awaited too, so that a further
    // move to live would have had its chance.
    ASSERT_TRUE(pumpUntil([&] { return fake.statusOf(id) == "testing" && !destination->transitionRunning(); }, 60));
}

TEST_F(YouTubeDestinationTest, TheCategoryIsWrittenWithTheVideoAndTheListIsReadOnce) {
    signIn();
    std::atomic<int> menus{0};
    // Counts how often the menu is told to rebuild, which happens once per launch whether the list
    // was read or taken from the defaults.
    hooks.updateCategoryMenu = [&] { ++menus; };
    make();
    // Signed in at selection: the list is read once and cached.
    ASSERT_TRUE(pumpUntil([&] { return menus == 1; }));
    EXPECT_EQ(platform.requestCount("GET", "/youtube/v3/videoCategories"), 1);
    // The platform's list is reduced to a map from id to title, and the same map is what the
    // defaults keep.
    EXPECT_EQ(destination->categories(), Value::parse(R"({"1":"Film & Animation","24":"Entertainment"})"));
    EXPECT_EQ(defaults.objectForKey("yt_cats"), destination->categories());
    EXPECT_EQ(fake.lastRequest("GET", "/youtube/v3/videoCategories")->queryField("regionCode"),
              QByteArray::fromStdString(HLYoutubeDestination::regionCode(QLocale::system())));
    // The next launch takes "yt_cats" and asks nothing.
    make();
    ASSERT_TRUE(pumpUntil([&] { return menus == 2; }));
    // Still one request: the second launch rebuilt its menu from the stored list.
    EXPECT_EQ(platform.requestCount("GET", "/youtube/v3/videoCategories"), 1);

    // The broadcast's video takes the category, title, made for kids and embedding.
    destination->startWithTitle("Morning show", "", false);
    ASSERT_TRUE(pumpUntil([&] { return streamStart().has_value(); }));
    // The bind writes the video once itself (read, then written): the cases
    // below start after it, or its write could land after theirs.
    ASSERT_TRUE(pumpUntil([&] { return platform.requestCount("PUT", "/youtube/v3/videos") == 1; }));
    struct Case {
        std::optional<std::string> category;
        std::string sent;
    };
    // Neither no category nor an empty one may be sent on as such; both become 24. A category that
    // is given goes out unchanged.
    for (const Case& c : {Case{std::nullopt, "24"}, Case{"", "24"}, Case{"1", "1"}}) {
        std::atomic<bool> done{false};
        std::optional<youtube::YouTubeError> failure;
        // The third argument is the made-for-kids flag, set here and checked in the video below.
        destination->updateVideoCategory(c.category, "b-1", true, [&](const auto& error) {
            failure = error;
            done = true;
        });
        ASSERT_TRUE(pumpUntil([&] { return done.load(); }));
        EXPECT_FALSE(failure) << failure->reason;
        const Value& video = fake.broadcastVideos().at("b-1");
        EXPECT_EQ(video["snippet"]["categoryId"], c.sent);
        // Still the broadcast's title: writing the category sends the snippet as a whole, so a
        // title left out would be lost.
        EXPECT_EQ(video["snippet"]["title"], "Morning show");
        EXPECT_EQ(video["status"]["embeddable"], true);
        EXPECT_EQ(video["status"]["selfDeclaredMadeForKids"], true);
    }
}

// videos.update replaces the parts it names: what the studio does not change
// (the language, licence, stats, tags, description, a privacy the platform
// forced) goes back as it was read, or the platform resets or refuses it.
TEST_F(YouTubeDestinationTest, TheVideosUpdateAfterTheBindKeepsWhatTheStudioDoesNotChange) {
    signIn();
    privacy.selectItemWithTag(2);  // Unlisted
    std::atomic<bool> bound{false};
    // Runs when the bind arrives, which is after the insert and before the studio reads the video.
    // So the changes are there to be read, and to be lost if the studio sent only its own fields.
    platform.onRequest([&](const FakeRequest& r) {
        if (r.path != "/youtube/v3/liveBroadcasts/bind") return;
        // Between the insert and the bind, the user's channel settings and the platform's lock.
        Value& video = fake.broadcastVideos().at("b-1");
        video["snippet"]["defaultAudioLanguage"] = "de";
        video["snippet"]["defaultLanguage"] = "de";
        video["snippet"]["tags"] = {"news", "coffee"};
        video["snippet"]["description"] = "Written on the web";
        video["status"]["license"] = "creativeCommon";
        video["status"]["publicStatsViewable"] = true;
        bound = true;
    });
    destination->startWithTitle("Morning show", "", false);
    ASSERT_TRUE(pumpUntil([&] { return streamStart().has_value() && bound; }));
    // Ends on success or on the logged error, so a refused update is reported at once and not
    // after the full wait.
    ASSERT_TRUE(pumpUntil([&] {
        return fake.broadcastVideos().at("b-1")["snippet"]["categoryId"] == "24" ||
               log.contains("update category to 24 error");
    }));
    EXPECT_FALSE(log.contains("update category to 24 error")) << "the update was refused";
    const Value& video = fake.broadcastVideos().at("b-1");
    EXPECT_EQ(video["snippet"]["categoryId"], "24");
    // From here on the values set at the bind have to be found again, together with what the
    // studio did change.
    EXPECT_EQ(video["snippet"]["defaultAudioLanguage"], "de");
    EXPECT_EQ(video["snippet"]["tags"], Value({"news", "coffee"}));
    EXPECT_EQ(video["snippet"]["description"], "Written on the web") << "an empty description field changes nothing";
    EXPECT_EQ(video["status"]["license"], "creativeCommon");
    EXPECT_EQ(video["status"]["publicStatsViewable"], true);
    // The privacy chosen in the pop-up, sent along with the other status fields.
    EXPECT_EQ(video["status"]["privacyStatus"], "unlisted");
    EXPECT_EQ(video["status"]["embeddable"], true);

    // A video the platform forced private takes an update only with its privacy.
    fake.forcedPrivate.insert("b-1");
    fake.broadcastVideos().at("b-1")["status"]["privacyStatus"] = "private";
    std::atomic<bool> done{false};
    std::optional<youtube::YouTubeError> failure;
    destination->updateVideoCategory("1", "b-1", false, [&](const auto& error) {
        failure = error;
        done = true;
    });
    ASSERT_TRUE(pumpUntil([&] { return done.load(); }));
    EXPECT_FALSE(failure) << failure->reason;
    EXPECT_EQ(fake.broadcastVideos().at("b-1")["snippet"]["categoryId"], "1");
    EXPECT_EQ(fake.broadcastVideos().at("b-1")["status"]["privacyStatus"], "private");
}

// The broadcast's links: the watch page and embed addresses copied, the
// embed code as plain text, the chat page with its domain left to fill in;
// the watch page, the control room, the studio's edit page of a scheduled
// broadcast and the live dashboard opened. A private broadcast has nothing to embed.
TEST_F(YouTubeDestinationTest, TheLinksCopyAndOpenTheBroadcastsAddresses) {
    // The flag beside the text says whether it was copied as an address or as plain text.
    std::vector<std::pair<std::string, bool>> copied;
    std::vector<std::string> opened;
    hooks.copyToClipboard = [&](const std::string& text, bool asURL) { copied.emplace_back(text, asURL); };
    hooks.openURL = [&](const std::string& url) { opened.push_back(url); };
    make();
    const std::string web = "https://" + platform.hostPort().toStdString();
    // Nothing to copy or open before a broadcast.
    destination->copyPostURLPicked();
    destination->viewOnWebPicked();
    destination->controlRoomPicked();
    destination->gotoSettings();
    EXPECT_TRUE(copied.empty());
    EXPECT_TRUE(opened.empty());
    EXPECT_FALSE(destination->copyURLMakesSense());

    signIn();
    privacy.selectItemWithTag(2);  // Unlisted
    destination->startWithTitle("Morning show", "", false);
    ASSERT_TRUE(pumpUntil([&] { return destination->hasStreamPage(); }));
    EXPECT_EQ(destination->postID(), "b-1");
    // Public and unlisted broadcasts can be linked and embedded, private ones can't. These methods
    // only answer the question: the last tag stays selected, and the copies below still go
    // through.
    for (const auto& [tag, sense] : {std::pair{1, true}, std::pair{2, true}, std::pair{3, false}}) {
        privacy.selectItemWithTag(tag);
        EXPECT_EQ(destination->copyURLMakesSense(), sense) << tag;
        EXPECT_EQ(destination->copyHTMLMakesSense(), sense) << tag;
        EXPECT_EQ(destination->chatURLMakesSense(), sense) << tag;
    }
    destination->copyPostURLPicked();
    destination->copyStreamURLPicked();
    destination->copyStreamHTMLPicked();
    destination->copyChatURLPicked();
    // In the order of the four calls above. The embed code is the one copied as plain text, and
    // the chat address leaves a mark for the domain that the user has to fill in.
    const std::vector<std::pair<std::string, bool>> expectedCopies = {
        {web + "/watch?v=b-1", true},
        {web + "/embed/b-1", true},
        {"<iframe width=\"560\" height=\"315\" src=\"" + web +
             "/embed/b-1\" frameborder=\"0\" allow=\"autoplay; encrypted-media\" allowfullscreen></iframe>",
         false},
        {web + "/live_chat?v=b-1&embed_domain=[yourdomain]", true}};
    EXPECT_EQ(copied, expectedCopies);

    destination->viewOnWebPicked();
    destination->gotoScheduledVida();
    destination->controlRoomPicked();
    destination->streamNowPicked();
    destination->gotoSettings();  // no scheduled broadcast picked: nothing
    // Four addresses from five calls: the first two lead to the same watch page, and the settings
    // have nothing to open until a scheduled broadcast is picked.
    EXPECT_EQ(opened, (std::vector<std::string>{web + "/watch?v=b-1", web + "/watch?v=b-1",
                                                web + "/live_event_analytics?v=b-1", web + "/live_dashboard"}));

    // A scheduled broadcast picked: its edit page in the studio.
    destination->setThumbnailWait(0.1);
    HLYoutubeDestination::ScheduleRequest request;
    request.start = double(QDateTime::currentSecsSinceEpoch() + 3600);
    request.title = "Evening show";
    std::atomic<int> code{1000};
    destination->scheduleVida(request, [&](int result) { code = result; });
    // Picked as well as answered, since the settings page goes by the picked broadcast.
    ASSERT_TRUE(pumpUntil([&] { return code == 0 && destination->scheduledPicked(); }, 30));
    opened.clear();
    destination->gotoSettings();
    // The second broadcast the fake has made, after b-1 from the start above.
    EXPECT_EQ(opened, (std::vector<std::string>{web + "/video/b-2/edit"}));

    // With no broadcast the links are taken away again, so copying does nothing, as before the
    // first one.
    destination->setupCopyLink(nullptr);
    copied.clear();
    destination->copyChatURLPicked();
    destination->copyStreamHTMLPicked();
    EXPECT_TRUE(copied.empty());
    EXPECT_FALSE(destination->hasStreamPage());
}

// The code is the country's and not the language's, so German in Austria gives AT. The C locale
// names no country and falls back to US.
TEST(YouTubeRegion, TheLocalesCountryElseUS) {
    EXPECT_EQ(HLYoutubeDestination::regionCode(QLocale(QLocale::German, QLocale::Austria)), "AT");
    EXPECT_EQ(HLYoutubeDestination::regionCode(QLocale(QLocale::English, QLocale::UnitedStates)), "US");
    EXPECT_EQ(HLYoutubeDestination::regionCode(QLocale::c()), "US");
}

// ---- Upload of recordings ----

// The upload's sheets as the studio would show them, recorded: the details
// sheet answers with `answer` and `chosen`, alerts are kept with their buttons.
class YouTubeUploadTest : public YouTubeDestinationTest {
protected:
    // 256 KiB, the unit that resumable uploads to Google's APIs are counted in. A default movie of
    // three chunks and 1000 bytes therefore takes four requests.
    static constexpr qint64 kChunk = 256 * 1024;

    void SetUp() override {
        YouTubeDestinationTest::SetUp();
        // A fatal failure in the base's SetUp returns from that function alone, so it has to be
        // asked for here before youTube is used.
        if (HasFatalFailure()) return;
        youtube::UploadHooks upload;
        // Answers within the call, as if the user had been instant; the handler's code is thus
        // there when getMovieInfoForFile returns, provided the sheet is shown at once.
        upload.showDetails = [this](const youtube::UploadHooks::Sheet& sheet,
                                    std::function<void(int, const youtube::UploadDetails&)> done) {
            shown = sheet;
            done(answer, chosen);
        };
        // The cancel action is kept, so a test can press the button in the middle of an upload.
        upload.startProgress = [this](const std::string& label, std::function<void()> cancel) {
            progressLabel = label;
            progressShowing = true;
            cancelUpload = std::move(cancel);
        };
        upload.setProgress = [this](float value) { fractions.push_back(value); };
        upload.stopProgress = [this] { progressShowing = false; };
        // Alerts are only recorded; a test that wants a button pressed calls answerAlert with its
        // index.
        upload.alert = [this](const std::string& message, const std::string& text,
                              const std::vector<std::string>& buttons, std::function<void(int)> done) {
            alerts.push_back(message + "|" + text);
            alertButtons = buttons;
            answerAlert = std::move(done);
        };
        upload.openURL = [this](const std::string& url) { browsed.push_back(url); };
        youTube->setUploadHooks(upload);
        youTube->setUploadChunkBytes(kChunk);
    }
    // A movie of `size` bytes whose ftyp box names `brand` (none: no box at all).
    std::string movie(const char* brand, size_t size = 3 * kChunk + 1000) {
        std::string bytes;
        // The box is 24 bytes long, as its first four bytes say: 8 for size and name, 4 for the
        // brand, 4 for the version and 8 for two compatible brands. The lengths are given because
        // a string would otherwise end at its first zero byte.
        if (brand) bytes = std::string("\0\0\0\x18" "ftyp", 8) + brand + std::string("\0\0\0\0", 4) + "qt  isom";
        while (bytes.size() < size) bytes += char('a' + bytes.size() % 23);
        // Numbered, so that a later movie doesn't overwrite one that an upload may still be
        // reading.
        const auto path = dir / ("movie-" + std::to_string(++movies) + ".mov");
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }
    // Details asked, then the upload; the handler's codes.
    void upload(const std::string& path) {
        // The details come first because the upload sends what was chosen in the sheet; with the
        // sheet answered at once the two can be called in a row.
        youTube->getMovieInfoForFile("Morning show", "From the studio", [this](int code) { sheetCodes.push_back(code); });
        youTube->uploadWithURL("file://" + path, [this](int code) { uploadCodes.push_back(code); });
    }
    static std::string contents(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    int queries() const {
        // A PUT whose range is a star in place of numbers carries no data: it asks how much of the
        // file has arrived.
        int asked = 0;
        for (const FakeRequest& r : platform.requests())
            if (r.method == "PUT" && r.header("Content-Range").startsWith("bytes */")) ++asked;
        return asked;
    }

    int answer = 1;
    youtube::UploadDetails chosen{"Morning show", "From the studio", "Unlisted", false};
    std::optional<youtube::UploadHooks::Sheet> shown;
    std::string progressLabel;
    bool progressShowing = false;
    std::function<void()> cancelUpload;
    std::vector<float> fractions;
    std::vector<std::string> alerts, alertButtons, browsed;
    std::function<void(int)> answerAlert;
    std::vector<int> sheetCodes, uploadCodes;
    int movies = 0;
};

TEST_F(YouTubeUploadTest, TheMovieGoesUpInResumableChunksAsItsBrandsTypeThroughTroubleMidFile) {
    signIn();
    struct Case {
        const char* name;
        const char* brand;
        std::string type;
        std::optional<FakeYouTube::UploadTrouble> trouble;
        int queries;    // "bytes */N" asked
        int refreshes;  // token refreshes
    };
    // A 503, a cut connection and a 401 in mid-file each lead to one query for how far the upload
    // got, after which it goes on from there; the 401 needs a new token as well. The content type
    // follows the file's brand, and a file without the box is sent as plain bytes.
    const std::vector<Case> cases = {
        {"quicktime, a 503", "qt  ", "video/quicktime", FakeYouTube::UploadTrouble{2, 503}, 1, 0},
        {"isom, an answer cut short", "isom", "video/mp4", FakeYouTube::UploadTrouble{2, 0, true}, 1, 0},
        {"mp42, a 401", "mp42", "video/mp4", FakeYouTube::UploadTrouble{3, 401}, 1, 1},
        {"no ftyp box", nullptr, "application/octet-stream", std::nullopt, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake.videos().clear();
        alerts.clear();
        uploadCodes.clear();
        const int queriesBefore = queries();
        const int refreshesBefore = platform.requestCount("POST", "/token");
        const int chunksBefore = fake.chunksPut();
        if (c.trouble) {
            fake.uploadTrouble = {*c.trouble};
            // The fake counts its chunks over the whole test, so the place of the trouble is moved
            // up by those already received.
            fake.uploadTrouble[0].chunk += chunksBefore;
        }
        const std::string path = movie(c.brand);

        upload(path);
        ASSERT_TRUE(pumpUntil([&] { return !uploadCodes.empty(); }, 60));
        EXPECT_EQ(uploadCodes, std::vector<int>{0});
        ASSERT_EQ(fake.videos().size(), 1u);
        const FakeYouTube::Upload& video = fake.videos().begin()->second;
        // The real proof of resuming: bytes sent twice or left out would make the contents differ.
        // The filling repeats every 23 bytes, which doesn't divide a chunk, so even a misplaced
        // chunk shows.
        EXPECT_TRUE(video.bytes == QByteArray::fromStdString(contents(path))) << "the bytes at the fake differ";
        EXPECT_EQ(video.contentType.toStdString(), c.type);
        EXPECT_EQ(video.length, qint64(contents(path).size()));
        EXPECT_EQ(video.resource["snippet"]["title"], "Morning show");
        EXPECT_EQ(video.resource["snippet"]["description"], "From the studio");
        EXPECT_EQ(video.resource["status"]["privacyStatus"], "unlisted");
        // A flag that isn't set is left out and not sent as false.
        EXPECT_FALSE(video.resource["status"].contains("selfDeclaredMadeForKids"));
        EXPECT_EQ(queries() - queriesBefore, c.queries);
        EXPECT_EQ(platform.requestCount("POST", "/token") - refreshesBefore, c.refreshes);
        // Four chunks, one more for the one that was refused or cut.
        EXPECT_EQ(fake.chunksPut() - chunksBefore, c.trouble ? 5 : 4);
        EXPECT_EQ(progressLabel, "Uploading Morning show...");
        EXPECT_FALSE(progressShowing);
        ASSERT_FALSE(fractions.empty());
        // The bar has to end full, also after a chunk that had to be repeated.
        EXPECT_FLOAT_EQ(fractions.back(), 1.0f);

        ASSERT_EQ(alerts, std::vector<std::string>{"Upload Finished|Your video has been added to YouTube."});
        EXPECT_EQ(alertButtons, (std::vector<std::string>{"OK", "Go To YouTube"}));
        browsed.clear();
        // Index 1 is the second button, the one that leads to the video.
        answerAlert(1);
        EXPECT_EQ(browsed, std::vector<std::string>{"https://" + platform.hostPort().toStdString() + "/watch?v=" +
                                                    fake.videos().begin()->first});
    }
    // The start carries the resource and the sizes; the address the fake named is never logged.
    const FakeRequest* start = fake.lastRequest("POST", "/upload/youtube/v3/videos");
    ASSERT_TRUE(start);
    // The first request announces the file and gets back an address for the chunks. That address
    // allows writing to the upload, so it counts among the secrets checked for next.
    EXPECT_EQ(start->queryField("uploadType"), "resumable");
    expectNoSecretsInLogs(log.folder(), fake.secrets());
}

// A title with "<" and a description of 6000 bytes, as the sheet took them,
// go up as YouTube takes them (the fake refuses them otherwise).
TEST_F(YouTubeUploadTest, AnAngleBracketedTitleAndALongDescriptionGoUpAsYouTubeTakesThem) {
    signIn();
    // Set in the details the sheet hands back, so the texts take the same way as those a user
    // types.
    chosen.title = "Cats <3 dogs";
    // 7000 bytes with the brackets just before the limit: the first would reach 5001 bytes once
    // replaced and is dropped whole, yet 5000 letters are expected.
    chosen.description = std::string(5998, 'd') + "<>" + std::string(1000, 'e');
    upload(movie("isom"));
    ASSERT_TRUE(pumpUntil([&] { return !uploadCodes.empty(); }, 60));
    EXPECT_EQ(uploadCodes, std::vector<int>{0}) << ::testing::PrintToString(alerts);
    ASSERT_EQ(fake.videos().size(), 1u);
    const Value& resource = fake.videos().begin()->second.resource;
    EXPECT_EQ(resource["snippet"]["title"], "Cats \xEF\xBC\x9C" "3 dogs");
    EXPECT_EQ(resource["snippet"]["description"], std::string(5000, 'd'));
}

TEST_F(YouTubeUploadTest, TheMadeForKidsBoxFollowsTheChannelAndTheLastUpload) {
    signIn();
    ASSERT_TRUE(pumpUntil([&] { return youTube->signedInUsername() == "Morning Channel"; }));
    // Three sources set the box, the strongest first: a channel made for kids, the answer from the
    // last upload, the setting for new broadcasts. With none of them the box is clear.
    struct Case {
        const char* name;
        bool kidsChannel;
        std::optional<bool> newMFK, lastUpload;  // NEW_MFK, UPLOAD_MFK stored
        bool boxShown;
        bool ticked;                        // what the user leaves
        std::optional<bool> lastUploadAfter;  // UPLOAD_MFK afterwards (none: not stored)
        bool sent;                          // selfDeclaredMadeForKids sent as true
    };
    // The user's choice is stored for the next upload, except where the channel decides: there
    // nothing is stored and the flag is sent in any case.
    const std::vector<Case> cases = {
        {"nothing stored", false, std::nullopt, std::nullopt, false, false, false, false},
        {"new broadcasts for kids", false, true, std::nullopt, true, true, true, true},
        {"the last upload wins over new broadcasts", false, true, false, false, false, false, false},
        {"ticked last time", false, false, true, true, false, false, false},
        {"a channel for kids", true, false, false, true, true, std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake.madeForKidsChannel = c.kidsChannel;
        // Reads the channel again, which is how a change to the channel's own setting becomes
        // known to HVYouTube.
        youTube->getChannelName({});
        ASSERT_TRUE(pumpUntil([&] { return youTube->mfk() == c.kidsChannel; }));
        defaults.removeObjectForKey("UPLOAD_MFK");
        defaults.removeObjectForKey("NEW_MFK");
        if (c.newMFK) defaults.setBool("NEW_MFK", *c.newMFK);
        if (c.lastUpload) defaults.setBool("UPLOAD_MFK", *c.lastUpload);
        if (c.kidsChannel) defaults.removeObjectForKey("UPLOAD_MFK");
        fake.videos().clear();
        uploadCodes.clear();
        chosen.madeForKids = c.ticked;

        // 1000 bytes fit in one chunk, as the contents don't matter here.
        upload(movie("qt  ", 1000));
        ASSERT_TRUE(shown);
        // What the box shows when the sheet opens, before the user's choice; that one is checked
        // in the resource and the defaults below.
        EXPECT_EQ(shown->details.madeForKids, c.boxShown);
        EXPECT_EQ(shown->madeForKidsChannel, c.kidsChannel);
        EXPECT_EQ(shown->details.title, "Morning show");
        EXPECT_EQ(shown->logOutTitle, "Log Out Morning Channel");
        EXPECT_FALSE(shown->ownClient);
        ASSERT_TRUE(pumpUntil([&] { return !uploadCodes.empty(); }, 60));
        ASSERT_EQ(fake.videos().size(), 1u);
        const Value status = fake.videos().begin()->second.resource["status"];
        // An absent flag counts as false, since it is left out when not set.
        EXPECT_EQ(status.value("selfDeclaredMadeForKids", false), c.sent);
        const Value stored = defaults.objectForKey("UPLOAD_MFK");
        // Tells a stored false from nothing stored, which matter differently for the next upload's
        // box.
        EXPECT_EQ(stored.is_boolean() ? std::optional(stored.get<bool>()) : std::nullopt, c.lastUploadAfter);
    }
    // Through a Google project of the user's own, the sheet says its uploads stay private.
    shown.reset();
    // Any client id in the defaults marks the sign-in as going through a project of the user's
    // own, and the sheet is told so.
    defaults.setString(youtube::YOUTUBE_CLIENT_ID, "own-project.apps.googleusercontent.com");
    answer = 0;
    youTube->getMovieInfoForFile("Morning show", "", [](int) {});
    ASSERT_TRUE(pumpUntil([&] { return shown.has_value(); }));
    EXPECT_TRUE(shown->ownClient);
}

TEST_F(YouTubeUploadTest, WhatEndsAnUploadWithoutAVideo) {
    signIn();
    struct Case {
        const char* name;
        std::function<std::string()> arrange;  // the movie's path
        int code;
        std::vector<std::string> alerts;
    };
    // With chunks counted from where the case begins, trouble at the second one always falls in
    // mid-file. A 403 isn't retried and ends the upload; a 503 is resumed three times, and the
    // fourth in a row ends it. The missing file comes first, while no progress label has been set,
    // and the refused refresh last, as nothing switches it off again.
    const std::vector<Case> cases = {
        {"no file", [&] { return (dir / "gone.mov").string(); }, youtube::HVYouTube::kNoFile, {}},
        {"refused mid-file",
         [&] {
             const int at = fake.chunksPut();
             fake.uploadTrouble = {{at + 2, 403}};
             return movie("qt  ");
         },
         403,
         {"Upload Error|Sorry, but something went wrong uploading to YouTube. (Try again)"}},
        {"resumed three times, refused a fourth",
         [&] {
             const int at = fake.chunksPut();
             fake.uploadTrouble = {{at + 2, 503}, {at + 3, 503}, {at + 4, 503}, {at + 5, 503}};
             return movie("qt  ");
         },
         503,
         {"Upload Error|Sorry, but something went wrong uploading to YouTube. (Try again)"}},
        {"the sign-in refused",
         [&] {
             fake.expireAccessTokens();
             fake.refuseRefresh = true;
             return movie("qt  ");
         },
         youtube::HVYouTube::kSignInAgain,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        alerts.clear();
        uploadCodes.clear();
        const size_t requestsBefore = platform.requests().size();
        const std::string path = c.arrange();
        upload(path);
        ASSERT_TRUE(pumpUntil([&] { return !uploadCodes.empty(); }, 60));
        // The handler gets the HTTP status where the platform refused, and one of the class's own
        // codes where no request or no sign-in was possible.
        EXPECT_EQ(uploadCodes, std::vector<int>{c.code});
        // The missing file and the lost sign-in raise no alert here: their codes leave it to the
        // caller to say something.
        EXPECT_EQ(alerts, c.alerts);
        EXPECT_TRUE(fake.videos().empty());
        EXPECT_FALSE(progressShowing);
        if (c.code == youtube::HVYouTube::kNoFile) {
            EXPECT_EQ(platform.requests().size(), requestsBefore) << "nothing sent";
            EXPECT_TRUE(progressLabel.empty()) << "no progress sheet";
        }
    }
}

TEST_F(YouTubeUploadTest, ACancelHalfwayStopsTheUploadWithoutAnAlertOrAnotherRequest) {
    signIn();
    // Status 0 and not cut short, but 3000 ms late: the chunk arrives, and the test has time to
    // cancel while its answer is outstanding.
    fake.uploadTrouble = {{2, 0, false, 3000}};  // the second chunk answered late
    upload(movie("qt  "));
    ASSERT_TRUE(pumpUntil([&] { return fake.chunksPut() == 2; }, 60));
    ASSERT_TRUE(progressShowing);
    const size_t requests = platform.requests().size();
    cancelUpload();
    // Checked without pumping, so the cancel reports at once and doesn't wait for the pending
    // answer.
    EXPECT_EQ(uploadCodes, std::vector<int>{youtube::HVYouTube::kCancelled});
    EXPECT_FALSE(progressShowing);
    EXPECT_FALSE(youTube->uploading());
    // Longer than the 3 s delay, so the late answer would have come by now and could have set off
    // the next chunk or a second call of the handler.
    pumpFor(5);  // past the late answer
    EXPECT_EQ(platform.requests().size(), requests) << "a request after the cancel";
    EXPECT_TRUE(alerts.empty());
    EXPECT_TRUE(fake.videos().empty());
    EXPECT_EQ(uploadCodes.size(), 1u);

    // The next upload starts afresh and finishes.
    uploadCodes.clear();
    // The same trouble has been used up by the first upload, and no state of that one may hold
    // back the next.
    upload(movie("qt  "));
    ASSERT_TRUE(pumpUntil([&] { return !uploadCodes.empty(); }, 60));
    EXPECT_EQ(uploadCodes, std::vector<int>{0});
    EXPECT_EQ(fake.videos().size(), 1u);
}

TEST_F(YouTubeUploadTest, SignedOutTheDetailsWaitForASignInAndLogOutInTheSheetSignsOut) {
    sheetCodes.clear();
    youTube->getMovieInfoForFile("Morning show", "", [this](int code) { sheetCodes.push_back(code); });
    // Signed out, the call first opens the browser, which the fixture follows by itself; the sheet
    // comes after that, hence the longer wait.
    ASSERT_TRUE(pumpUntil([&] { return !sheetCodes.empty(); }, 60)) << "signed in through the browser, then asked";
    EXPECT_EQ(sheetCodes, std::vector<int>{1});
    EXPECT_TRUE(youTube->isSignedIn());

    answer = youtube::HVYouTube::kLogOutClicked;
    sheetCodes.clear();
    youTube->getMovieInfoForFile("Morning show", "", [this](int code) { sheetCodes.push_back(code); });
    // The log-out button ends the sheet like a cancel: the handler gets 0 and not the button's own
    // code, so the caller doesn't go on to upload.
    EXPECT_EQ(sheetCodes, std::vector<int>{0});
    EXPECT_FALSE(youTube->isSignedIn());
    EXPECT_FALSE(kept());
    // Signed out, an upload does nothing and its handler is not called.
    youTube->uploadWithURL("file://" + movie("qt  ", 1000), [this](int code) { uploadCodes.push_back(code); });
    // A second in which an upload could start; afterwards neither the handler nor the fake may
    // have heard of one.
    pumpFor(1);
    EXPECT_TRUE(uploadCodes.empty());
    EXPECT_EQ(platform.requestCount("POST", "/upload/"), 0);
}

TEST(YouTubeUploadResource, PrivacyIsLowerCaseAndEmptyFieldsAreLeftOut) {
    struct Case {
        youtube::UploadDetails details;
        std::optional<std::string> category;
        const char* resource;
    };
    // The category is left out both when there is none and when it is empty, and the kids flag
    // appears only when set. The texts are parsed before comparing, so the order of the keys
    // doesn't matter.
    const std::vector<Case> cases = {
        {{"T", "", "Public", false}, std::nullopt, R"({"snippet":{"title":"T"},"status":{"privacyStatus":"public"}})"},
        {{"T", "D", "Private", true},
         "24",
         R"({"snippet":{"categoryId":"24","description":"D","title":"T"},)"
         R"("status":{"privacyStatus":"private","selfDeclaredMadeForKids":true}})"},
        {{"T", "", "Unlisted", false}, "", R"({"snippet":{"title":"T"},"status":{"privacyStatus":"unlisted"}})"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(youtube::uploadResource(c.details, c.category), Value::parse(c.resource)) << c.resource;
}

}  // namespace
}  // namespace hv::test
