// The sign-in hand-off in the running studio under Xvfb: an address given to a
// second copy of the studio, as a browser hands over a sign-in redirect, is
// taken only as the code of a sign-in the studio began, once and in time; the
// log names none of the codes and states.
#include "tests/support/RunningStudio.h"

#include <chrono>

#include "foundation/HalvoLogger.h"
#include "platform/net/OAuthSignIn.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/SecretsInLogs.h"

namespace hv::test {
namespace {

class StudioSignInTest : public RunningStudio {
protected:
    ~StudioSignInTest() override {
        net::OAuthSignIn::shared().cancel("Test");
        net::OAuthSignIn::shared().setClock({});
    }
    static size_t count(const std::string& text, const std::string& part) {
        size_t n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    }
};

TEST_F(StudioSignInTest, ASecondCopyHandsOverOnlyTheCodeOfAPendingSignInOnceAndInTime) {
    if (!prepareHome()) GTEST_SKIP() << "needs the Xvfb of tools/peers (run through ./test)";
    withStudio([&](MainWindow&, ViewController&) {
        auto now = std::chrono::steady_clock::now();
        net::OAuthSignIn::shared().setClock([&] { return now; });
        std::vector<std::string> codes, secrets;
        std::string state;
        const auto begin = [&] {
            state = net::OAuthSignIn::shared()
                        .begin("Test", [&](const std::string& code, const net::PendingSignIn&) { codes.push_back(code); })
                        .state;
            secrets.push_back(state);
        };
        const auto code = [&](const std::string& text) {
            secrets.push_back(text);
            return text;
        };
        struct Case {
            const char* what;
            std::function<std::string()> url;
            std::optional<std::string> taken;
            const char* line;
        };
        const Case cases[] = {
            {"no sign-in pending", [&] { return "halvovida://signin?code=" + code("code-none-4711") + "&state=" + std::string(43, 'Q'); },
             std::nullopt, "answers no pending sign-in; dropped"},
            {"the pending state", [&] { begin(); return "halvovida://signin?code=" + code("code-right-0815") + "&state=" + state; },
             "code-right-0815", "the sign-in result of Test taken"},
            {"a repeat", [&] { return "halvovida://signin?code=" + code("code-again-2323") + "&state=" + state; },
             std::nullopt, "answers no pending sign-in; dropped"},
            {"a wrong state", [&] {
                 begin();
                 std::string wrong = state;
                 wrong[0] = wrong[0] == 'A' ? 'B' : 'A';
                 return "halvovida://signin?code=" + code("code-wrong-9911") + "&state=" + wrong;
             }, std::nullopt, "answers no pending sign-in; dropped"},
            {"a token", [&] { return "halvovida://auth#access_token=" + code("token-in-url-5150") + "&state=" + state; },
             std::nullopt, "an address carrying a token; dropped"},
            {"late", [&] {
                 now += net::OAuthSignIn::kDeadline;
                 return "halvovida://signin?code=" + code("code-late-1234") + "&state=" + state;
             }, std::nullopt, "answers no pending sign-in; dropped"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            codes.clear();
            const size_t before = count(studioLog(), c.line);
            const size_t arrivedBefore = count(studioLog(), "app url scheme arrived");
            ChildProcess browser({HV_STUDIO_TWIN_PROGRAM, c.url()});
            ASSERT_TRUE(browser.started());
            std::optional<int> status;
            ASSERT_TRUE(pumpUntil([&] { return (status = browser.wait(0)).has_value(); }));
            EXPECT_EQ(exitCodeOf(*status), 0) << "the second copy handed the address over: " << browser.output();
            ASSERT_TRUE(pumpUntil([&] { return count(studioLog(), "app url scheme arrived") == arrivedBefore + 1; }));
            ASSERT_TRUE(pumpUntil([&] { return count(studioLog(), c.line) == before + 1; })) << c.line;
            // A dropped address posts nothing; a taken one hands its code over on the main queue.
            if (c.taken) EXPECT_TRUE(pumpUntil([&] { return !codes.empty(); }));
            EXPECT_EQ(codes.empty() ? std::nullopt : std::optional<std::string>(codes.front()), c.taken);
        }
        expectNoSecretsInLogs(HalvoLogger::defaultLogger()->logFileLocation(), secrets);
    });
}

}  // namespace
}  // namespace hv::test
