// The sign-in hand-off in the running studio under Xvfb: an address given to a
// second copy of the studio, as a browser hands over a sign-in redirect, is
// taken only as the code of a sign-in the studio began, once and in time; the
// log names none of the codes and states.
#include "tests/support/RunningStudio.h"

#include <QAbstractButton>
#include <QAction>
#include <QMessageBox>
#include <QMenu>
#include <chrono>

#include "app/shell/AppServices.h"
#include "app/shell/MainControls.h"
#include "app/shell/MainMessages.h"
#include "engine/destination/HVDestination.h"
#include "ui/controls/GrayThingView.h"
#include "ui/controls/HVPopupButtonWidget.h"
#include "ui/controls/HalvoVidaButton.h"

#include "foundation/HalvoLogger.h"
#include "platform/foundation/Process.h"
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
            if (c.taken) {
                EXPECT_TRUE(pumpUntil([&] { return !codes.empty(); }));
            }
            EXPECT_EQ(codes.empty() ? std::nullopt : std::optional<std::string>(codes.front()), c.taken);
        }
        expectNoSecretsInLogs(HalvoLogger::defaultLogger()->logFileLocation(), secrets);
    });
}

// A destination that signs in: its sign-in is done at once as "Ana Costa".
class SigningInDestination : public HVDestination {
public:
    using HVDestination::HVDestination;
    bool hasLogin() override { return true; }
    bool loggedIn() override { return signedIn; }
    bool loginProcessCompleted() override { return signedIn; }
    std::string loginName() override { return signedIn ? "Ana Costa" : ""; }
    std::string destinationName() override { return "Twitch"; }
    void doLogin() override {
        signedIn = true;
        viewController()->loginDoneOrAborted();
        viewController()->setupButtonUI();
    }
    bool respondsToDeauthorize() const override { return true; }
    void deauthorize(bool) override {
        signedIn = false;
        viewController()->setupButtonUI();
    }
    bool signedIn = false;
};

class StudioSignInControls : public RunningStudio {
protected:
    void SetUp() override {
        AppServices::otherDestinations() = [](DestinationKind kind, DestinationViewController* controller) {
            if (kind != DestinationKind::Twitch) return std::unique_ptr<HVDestination>();
            return std::unique_ptr<HVDestination>(std::make_unique<SigningInDestination>(controller));
        };
        if (!prepareHome({{"SHOW_LEVELS", false}})) GTEST_SKIP() << "needs the Xvfb of tools/peers (run through ./test)";
    }
    void TearDown() override { AppServices::otherDestinations() = nullptr; }

};

// Picked from the destination pop-up, the destination that signs in puts the
// sign-in control up: the main button reads "Login" and the application
// menu's Log In acts; the button, clicked with the display's pointer, signs
// in, after which the account bubble names the account, the button reads "Go
// Vida" and Log Out names the account; the account bubble, clicked, asks
// "Log out of Twitch?" and Log Out signs out: "Login" again.
TEST_F(StudioSignInControls, ADestinationThatSignsInShowsTheLoginButtonThenTheAccount) {
    withStudio([&](MainWindow& window, ViewController& controller) {
        MainControls& controls = *window.controls();
        // The pop-up is filled once the destinations are set up.
        ASSERT_TRUE(pumpUntil([&] { return controls.destinationPopUp()->themenu().numberOfItems() > 0; }));
        QMenu* shown = controls.destinationPopUp()->popUpMenu();
        ASSERT_TRUE(shown);
        QAction* twitch = nullptr;
        std::string listed;
        for (QAction* action : shown->actions()) {
            listed += "[" + action->text().toStdString() + "]";
            if (action->text() == "Twitch") twitch = action;
        }
        ASSERT_TRUE(twitch) << "the pop-up does not list the destination that signs in: " << listed;
        twitch->trigger();
        shown->close();

        HalvoVidaButton* main = controls.mainButton();
        auto* account = window.findChild<GrayThingView*>("accountButton");
        ASSERT_TRUE(account);
        ASSERT_TRUE(pumpUntil([&] { return main->isVisible() && main->title() == "Login"; }))
            << main->title().toStdString();
        EXPECT_FALSE(account->isVisible());
        QAction* logIn = menuItem(window, "Log In");
        ASSERT_TRUE(logIn);
        EXPECT_TRUE(logIn->isEnabled());

        window.activateWindow();
        clickWithThePointer(main);
        ASSERT_TRUE(pumpUntil([&] { return main->title() == "Go Vida"; })) << main->title().toStdString();
        EXPECT_TRUE(pumpUntil([&] { return account->isVisible(); })) << "no account bubble";
        EXPECT_EQ(account->textField()->text(), "Ana Costa");
        QAction* logOut = menuItem(window, "Log Out");
        ASSERT_TRUE(logOut);
        EXPECT_EQ(logOut->text(), "Log Out Twitch (Ana Costa)");
        EXPECT_TRUE(logOut->isEnabled());
        EXPECT_FALSE(logIn->isEnabled());

        clickWithThePointer(account);
        QMessageBox* sheet = nullptr;
        ASSERT_TRUE(pumpUntil([&] { return (sheet = window.findChild<QMessageBox*>("sheet")) && sheet->isVisible(); }));
        EXPECT_EQ(sheet->text(), "Log out of Twitch?");
        QAbstractButton* out = nullptr;
        for (QAbstractButton* button : sheet->buttons())
            if (button->text() == "Log Out") out = button;
        ASSERT_TRUE(out);
        clickOnceReachable(out, "the sheet's Log Out");
        EXPECT_TRUE(pumpUntil([&] { return main->title() == "Login"; })) << main->title().toStdString();
        EXPECT_TRUE(pumpUntil([&] { return !account->isVisible(); }));
        (void)controller;
    });
}

// The welcome message a destination shows after its sign-in: the bubble over
// the preview with the destination's button title; the main button waits
// under it until that button answers it.
TEST_F(StudioSignInControls, TheWelcomeMessageShowsWithItsButtonAndHoldsTheMainButtonUntilAnswered) {
    withStudio([&](MainWindow& window, ViewController& controller) {
        HalvoVidaButton* main = window.controls()->mainButton();
        ASSERT_TRUE(pumpUntil([&] { return main->isVisible(); }));
        controller.displayInlineWelcomeMessage("Welcome to Halvo Vida", "Get Started");
        InlineMessage& message = *window.inlineMessage();
        ASSERT_TRUE(pumpUntil([&] { return message.bubble()->isVisible() && message.button()->isVisible(); }));
        EXPECT_EQ(message.bubble()->textField()->text(), "Welcome to Halvo Vida");
        EXPECT_EQ(message.button()->title(), "Get Started");
        EXPECT_TRUE(pumpUntil([&] { return !main->isVisible(); })) << "the main button shows under the welcome";
        // It stays past a plain message's life.
        const auto later = std::chrono::steady_clock::now() + std::chrono::milliseconds(InlineMessage::kLifeMs + 500);
        pumpUntil([&] { return std::chrono::steady_clock::now() > later; }, 30);
        EXPECT_TRUE(message.bubble()->isVisible());

        clickWithThePointer(message.button());
        EXPECT_TRUE(pumpUntil([&] { return !message.bubble()->isVisible() && main->isVisible(); }));
        EXPECT_FALSE(controller.showingWelcomeMessage());
    });
}

}  // namespace
}  // namespace hv::test
