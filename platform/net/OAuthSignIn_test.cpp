/*
 * Tests the sign-in hand-off in two halves: the pending sign-ins and the URL reading as plain
 * calls, and the loopback receiver through real sockets. The store's deadline is tested with a
 * fake clock moved by hand, while the receiver tests run the Qt event loop, which serves both ends
 * of a connection on the test's own thread.
 */
#include "platform/net/OAuthSignIn.h"

#include <gtest/gtest.h>

#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>
#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/net/SignInReceiver.h"
#include "tests/support/OffscreenQtApp.h"
#include "tests/support/WidgetPump.h"

namespace hv::net {
namespace {

TEST(OAuthSignIn, MakesFreshStatesAndTheS256Challenge) {
    // The challenge as the openssl tool computes it: base64url of the SHA-256, no padding.
    EXPECT_EQ(pkceChallenge("dBjftJeZ4CVP-mJ92IZ1jS-eJ7Y8XJp9JAXUWqV5pGI"), "3p9MJEGdbgmTLiMzKWy_Gr4s3bdjfsFHXfn2LjHxc_o");
    EXPECT_EQ(pkceChallenge(""), "47DEQpj8HBSa-_TImW-5JCeuQeRkm5NMpJWZG3hSuFU");
    // A set drops repeats, so 50 entries at the end mean 50 different states.
    std::set<std::string> states;
    for (int i = 0; i < 50; ++i) {
        const std::string state = randomBase64Url(32);
        EXPECT_EQ(state.size(), 43u) << "32 bytes, base64url without padding";
        EXPECT_EQ(state.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                  std::string::npos);
        states.insert(state);
    }
    EXPECT_EQ(states.size(), 50u);
    OAuthSignIn signIns;
    const PendingSignIn one = signIns.begin("Twitch");
    EXPECT_EQ(one.challenge, pkceChallenge(one.verifier));
    // The state travels back through the redirect, while the verifier has to stay with the studio;
    // one value used for both would give the verifier away.
    EXPECT_NE(one.state, one.verifier);
}

TEST(OAuthSignIn, TakesAPendingStateOnceAndNeverAfterItsDeadline) {
    auto now = std::chrono::steady_clock::time_point{};
    // The clock captures `now` by reference, so a step that changes `now` moves the time for the
    // store as well.
    OAuthSignIn signIns([&] { return now; });
    struct Step {
        const char* what;
        std::function<std::string()> state;  // what the redirect carries
        std::optional<std::string> taken;     // the platform whose sign-in it takes
    };
    // Declared outside the steps because a later step may need an earlier one's state: "a repeat"
    // sends the state that the step before it has used up.
    PendingSignIn twitch, restream, older;
    // The steps share one store and build on each other, so their order matters. The wrong state
    // has 43 characters like a real one, so the comparison of the bytes turns it down, not that of
    // the sizes. The Twitch sign-in begun there stays pending until "late" moves the clock.
    const Step steps[] = {
        {"nothing pending", [] { return std::string("abc"); }, std::nullopt},
        {"the pending state", [&] { twitch = signIns.begin("Twitch"); return twitch.state; }, "Twitch"},
        {"a repeat", [&] { return twitch.state; }, std::nullopt},
        {"a wrong state", [&] { signIns.begin("Twitch"); return std::string(43, 'A'); }, std::nullopt},
        {"an empty state", [] { return std::string(); }, std::nullopt},
        {"a replaced sign-in", [&] { older = signIns.begin("Restream"); signIns.begin("Restream"); return older.state; },
         std::nullopt},
        {"late", [&] {
             restream = signIns.begin("Restream");
             // Exactly ten minutes on, `now` equals the deadline, and the store already counts
             // that as passed (now >= deadline).
             now += OAuthSignIn::kDeadline;
             return restream.state;
         }, std::nullopt},
        {"just in time", [&] {
             restream = signIns.begin("Restream");
             // 9 minutes and 59 seconds on, one second short of the deadline, the entry is still
             // there.
             now += OAuthSignIn::kDeadline - std::chrono::seconds(1);
             return restream.state;
         }, "Restream"},
    };
    for (const Step& step : steps) {
        // state() has to run before take(): it begins the sign-ins and moves the clock that take()
        // then looks at.
        const std::string state = step.state();
        const std::optional<PendingSignIn> taken = signIns.take(state);
        EXPECT_EQ(taken ? std::optional<std::string>(taken->platform) : std::nullopt, step.taken) << step.what;
    }
}

TEST(OAuthSignIn, ReadsCodeAndStateFromQueryOrFragment) {
    struct Case {
        const char* url;
        std::optional<std::string> code, state;
        bool token;
    };
    // Items are split before they are decoded, so "a%26b%3Dc" stays one value and becomes "a&b=c".
    // The plain plus of "x+y" is a space, while "s%2B1" keeps a real plus. The token case sets the
    // flag and still reads the state: turning such a redirect down is left to the caller.
    const Case cases[] = {
        {"halvovida://signin?code=a%26b%3Dc&state=s%2B1", "a&b=c", "s+1", false},
        {"halvovida://signin#state=s&code=x+y", "x y", "s", false},
        {"halvovida://signin?state=s", std::nullopt, "s", false},
        {"halvovida://auth#access_token=t&state=s", std::nullopt, "s", true},
        {"halvovida://open", std::nullopt, std::nullopt, false},
    };
    for (const Case& c : cases) {
        const SignInRedirect r = readSignInRedirect(c.url);
        EXPECT_EQ(r.code, c.code) << c.url;
        EXPECT_EQ(r.state, c.state) << c.url;
        EXPECT_EQ(r.carriesToken, c.token) << c.url;
    }
}

// One raw HTTP exchange with the receiver: the status line it answered, or "" when it closed.
std::string ask(quint16 port, const QByteArray& requestLine) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    // A refused connection falls back to UnconnectedState, so waiting for either state lets a
    // closed port end the wait too.
    if (!test::pumpUntil([&] { return socket.state() == QAbstractSocket::ConnectedState ||
                                      socket.state() == QAbstractSocket::UnconnectedState; }) ||
        socket.state() != QAbstractSocket::ConnectedState)
        return "";
    // The empty line ends the request head; without it the receiver would go on waiting for more
    // bytes.
    socket.write(requestLine + "\r\nHost: 127.0.0.1\r\n\r\n");
    QByteArray answer;
    // The receiver closes the connection after its page, so the disconnect marks the end of the
    // answer.
    test::pumpUntil([&] {
        answer += socket.readAll();
        return socket.state() == QAbstractSocket::UnconnectedState;
    });
    // Picks up bytes that came in after the loop's last read.
    answer += socket.readAll();
    return answer.left(answer.indexOf("\r\n")).toStdString();
}

TEST(SignInReceiver, TakesOneRedirectWithItsPathAndStateThenStopsListening) {
    test::offscreenQtApp();
    std::optional<SignInAnswer> result;
    SignInReceiver receiver("/signin/twitch", "S1", std::chrono::minutes(10),
                            [&](SignInAnswer answer) { result = answer; });
    ASSERT_TRUE(receiver.listen());
    const std::string uri = receiver.redirectUri();
    ASSERT_EQ(uri.rfind("http://127.0.0.1:", 0), 0u) << uri;
    const quint16 port = quint16(std::stoi(uri.substr(17)));

    struct Case {
        const char* what;
        QByteArray requestLine;
        std::string status;
    };
    // One receiver gets all of these in turn. A refused request must neither call back nor end the
    // wait, or a stray request could cancel the user's sign-in.
    const Case refused[] = {
        {"another path", "GET /signin/other?code=c&state=S1 HTTP/1.1", "HTTP/1.1 400 Bad Request"},
        {"a longer path", "GET /signin/twitch/x?code=c&state=S1 HTTP/1.1", "HTTP/1.1 400 Bad Request"},
        {"a wrong state", "GET /signin/twitch?code=c&state=S2 HTTP/1.1", "HTTP/1.1 400 Bad Request"},
        {"no state", "GET /signin/twitch?code=c HTTP/1.1", "HTTP/1.1 400 Bad Request"},
        {"no code", "GET /signin/twitch?state=S1 HTTP/1.1", "HTTP/1.1 400 Bad Request"},
        {"an empty code", "GET /signin/twitch?state=S1&code= HTTP/1.1", "HTTP/1.1 400 Bad Request"},
        {"a refusal for another state", "GET /signin/twitch?state=S2&error=access_denied HTTP/1.1",
         "HTTP/1.1 400 Bad Request"},
        {"a refusal without state", "GET /signin/twitch?error=access_denied HTTP/1.1", "HTTP/1.1 400 Bad Request"},
        {"a token", "GET /signin/twitch?state=S1&code=c&access_token=t HTTP/1.1", "HTTP/1.1 400 Bad Request"},
        {"a POST", "POST /signin/twitch?code=c&state=S1 HTTP/1.1", "HTTP/1.1 400 Bad Request"},
    };
    for (const Case& c : refused) {
        EXPECT_EQ(ask(port, c.requestLine), c.status) << c.what;
        EXPECT_FALSE(result) << c.what;
        EXPECT_TRUE(receiver.isListening()) << c.what;
    }
    EXPECT_EQ(ask(port, "GET /signin/twitch?state=S1&code=the%2Bcode HTTP/1.1"), "HTTP/1.1 200 OK");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->code, std::optional<std::string>("the+code"));
    EXPECT_EQ(result->refusal, std::nullopt);
    EXPECT_FALSE(receiver.isListening());
    EXPECT_EQ(ask(port, "GET /signin/twitch?state=S1&code=again HTTP/1.1"), "") << "nobody listens any more";
}

TEST(SignInReceiver, StopsListeningAtItsDeadlineWithoutACode) {
    test::offscreenQtApp();
    std::optional<SignInAnswer> result;
    // With a wait of one millisecond and no request sent, the timer is what ends it. Both fields
    // stay empty, which tells a timeout from a platform's refusal.
    SignInReceiver receiver("/signin", "S", std::chrono::milliseconds(1), [&](SignInAnswer answer) { result = answer; });
    ASSERT_TRUE(receiver.listen());
    ASSERT_TRUE(test::pumpUntil([&] { return result.has_value(); }));
    EXPECT_EQ(result->code, std::nullopt);
    EXPECT_EQ(result->refusal, std::nullopt);
    EXPECT_FALSE(receiver.isListening());
}

TEST(SignInReceiver, APlatformsRefusalWithItsStateEndsTheWaitWithoutACode) {
    test::offscreenQtApp();
    struct Case {
        const char* query;
        std::string refusal;
    };
    // "%3Cb%3Ebad%0Aline%3C%2Fb%3E" decodes to "<b>bad", a line break and "line</b>"; the letters
    // alone are kept, which gives "bbadlineb". An error with nothing left to keep, or empty from
    // the start, still has to read as a refusal and becomes "refused".
    const Case cases[] = {
        {"state=S&error=access_denied", "access_denied"},
        {"error=access_denied&error_description=The+user+said+no&state=S", "access_denied"},
        {"state=S&error=access_denied&code=c", "access_denied"},  // never exchanged
        {"state=S&error=%3Cb%3Ebad%0Aline%3C%2Fb%3E", "bbadlineb"},
        {"state=S&error=%0A%0A", "refused"},
        {"state=S&error=", "refused"},
    };
    for (const Case& c : cases) {
        std::optional<SignInAnswer> result;
        // Its owner ends it as soon as it has answered, as the destinations do:
        // the page still reaches the browser.
        std::unique_ptr<SignInReceiver> receiver;
        receiver = std::make_unique<SignInReceiver>("/signin", "S", std::chrono::minutes(10), [&](SignInAnswer answer) {
            result = answer;
            // The zero timer puts the reset off until the event loop runs again, when this
            // callback and the receiver's own code around it have returned.
            QTimer::singleShot(0, [&] { receiver.reset(); });
        });
        ASSERT_TRUE(receiver->listen());
        const quint16 port = quint16(std::stoi(receiver->redirectUri().substr(17)));
        EXPECT_EQ(ask(port, "GET /signin?" + QByteArray(c.query) + " HTTP/1.1"), "HTTP/1.1 200 OK") << c.query;
        ASSERT_TRUE(result) << c.query;
        EXPECT_EQ(result->code, std::nullopt) << c.query;
        EXPECT_EQ(result->refusal, std::optional<std::string>(c.refusal)) << c.query;
        // The timer's lambda refers to this round's `receiver`, so the round must not end before
        // it has run.
        EXPECT_TRUE(test::pumpUntil([&] { return !receiver; })) << c.query;
    }
}

}  // namespace
}  // namespace hv::net
