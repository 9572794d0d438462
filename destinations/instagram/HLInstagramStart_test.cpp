// Instagram's start and end against the fake start service over TLS, which
// holds the private half of a key pair made for the run: the credentials
// typed in the sheet reach it encrypted and nowhere else, its replies start
// the stream or say why not, the end follows 3 s after the stream, and
// nothing is sent without credentials for the host set now or when they
// cannot be encrypted.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "destinations/instagram/HLInstagramDestination.h"
#include "destinations/instagram/InstagramConstants.h"
#include "destinations/instagram/InstagramTestKey.h"
#include "foundation/Keystash.h"
#include "tests/support/DestinationQtApp.h"
#include "tests/support/DestinationViewControllerRecorder.h"
#include "tests/support/MemoryPasswordStore.h"
#include "tests/support/TestEnv.h"
#include "tests/support/qt/FakePlatform.h"

namespace hv::test {
namespace {

// Wires a destination to a fake service, an in-memory keychain and a recording controller. Tests
// sign in through the real sheet, then watch plaintexts for what the service could decrypt and
// started for what reached the studio.
class InstagramStartTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without
        // the fake service or its certificate.
        ASSERT_TRUE(fake.ok());
        ASSERT_TRUE(FakePlatform::trustInThisProcess());
        Keystash::setBackend(keychain);
        defaults.setString(instagram::HOST_INSTAGRAM_EXCHANGE.key, fake.hostPort().toStdString());
        // The key is stored indented, so each start here also covers reading that form.
        defaults.setString(instagram::INSTAGRAM_PUBLIC_KEY, instagram::test::indented(key.publicPEM()));
        fake.route("POST", "/cgi-bin/instdownloadreg", [this](const FakeRequest& r) {
            // A body that does not decrypt is recorded as a marker, so it fails the later
            // comparison instead of vanishing.
            plaintexts.push_back(key.decrypt(r.body.toStdString()).value_or("<unreadable>"));
            // Reads the member at request time, so a test can change reply between two starts.
            return FakeResponse::text(reply);
        });
        // The hook must be set before the destination is built, since hooks are passed by value.
        hooks.startStreamWithDict = [this](const Value& dict, bool, bool) { started = dict; };
        instagram = std::make_unique<HLInstagramDestination>(&controller, hooks, defaults);
        // Turns the 3 s waits into 0.15 s.
        instagram->setDelayScale(0.05);
        controller.currentDestination = instagram.get();
    }
    void TearDown() override {
        // The destination goes first, while the keychain backend, controller and settings it uses
        // are still in place.
        instagram.reset();
        Keystash::setBackend(nullptr);
    }
    QLineEdit* field(const char* name) const { return sheet().findChild<QLineEdit*>(name); }
    QDialog& sheet() const { return *instagram->userPassWindow().sheet(); }
    QPushButton* ok() const { return sheet().findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok); }
    // Opens the sheet and fills it in but leaves it open, so the caller chooses between OK and
    // Cancel.
    void type(const std::string& user, const std::string& password) {
        instagram->doLogin();
        ASSERT_TRUE(instagram->userPassWindow().showing());
        field("instagramUser")->setText(QString::fromStdString(user));
        field("instagramPassword")->setText(QString::fromStdString(password));
    }
    void signIn(const std::string& user = "user", const std::string& password = "pass") {
        type(user, password);
        ASSERT_TRUE(ok()->isEnabled());
        // The click saves and calls back before it returns, so loggedIn() can be checked straight
        // away.
        ok()->click();
        ASSERT_TRUE(instagram->loggedIn());
    }
    int startRequests() const { return fake.requestCount("POST", "/cgi-bin/instdownloadreg"); }

    QApplication& app = destinationQtApp();
    TempDir dir;
    UserDefaults defaults{dir / "defaults.json"};
    FakePlatform fake;
    instagram::test::KeyPair key;
    std::shared_ptr<MemoryPasswordStore> keychain = std::make_shared<MemoryPasswordStore>();
    DestinationViewControllerRecorder controller;
    InstagramHooks hooks;
    std::unique_ptr<HLInstagramDestination> instagram;
    QByteArray reply = "bid-7\nrtmp://127.0.0.1/live/ig-1";
    std::vector<std::string> plaintexts;
    // Null until the start hook is called, which is how tests tell that a stream began.
    Value started;
};

TEST_F(InstagramStartTest, TheServiceGetsTheCredentialsEncryptedStartsTheStreamAndEndsItOnce) {
    signIn();
    EXPECT_TRUE(sheet().findChild<QLabel*>("instagramService")->text().contains(fake.hostPort()));
    EXPECT_TRUE(controller.called("loginDoneOrAborted"));
    instagram->startWithTitle("", "Garden", false);
    // The answer arrives through the event loop, so the test has to pump it before looking at
    // started.
    ASSERT_TRUE(pumpUntil([&] { return started.is_object(); }));
    EXPECT_EQ(started, Value::parse(R"({"stream_url": "rtmp://127.0.0.1/live/ig-1"})"));
    ASSERT_EQ(plaintexts, std::vector<std::string>{"user\npass"});
    for (const FakeRequest& r : fake.requests()) EXPECT_TRUE(r.header("Content-Type").startsWith("text/plain"));
    EXPECT_EQ(instagram->inProgressID(), "bid-7");

    // The end: once, after the delay, with the broadcast's id.
    instagram->updateVideo(false);
    // The updateVideo(false) before this must leave the id alone; the first true takes it, and the
    // second finds none.
    instagram->updateVideo(true);
    instagram->updateVideo(true);
    // Checked before the event loop runs again, so a request sent without the delay would show up
    // here.
    EXPECT_EQ(startRequests(), 1) << "not at once";
    ASSERT_TRUE(pumpUntil([&] { return startRequests() == 2; }));
    // Well past the 0.15 s delay, so a second end request would have been counted by now.
    pumpFor(0.5);
    EXPECT_EQ(startRequests(), 2);
    EXPECT_EQ(plaintexts.back(), "user\npass\nbid-7");
}

// Each reply must end in a stop and an error with the right text, and must never reach the start
// hook.
TEST_F(InstagramStartTest, RepliesThatAreNoBroadcastSayWhyAndStop) {
    signIn();
    struct Case {
        QByteArray reply;
        std::string details;
    };
    // The first reply is a good one plus a trailing newline, which is enough to refuse it. Text
    // after "M:" is shown to the user as it stands; the others fall back to the general login
    // message.
    const std::vector<Case> cases = {
        {"bid-7\nrtmp://127.0.0.1/live/ig-1\n", HLInstagramDestination::kCheckLogin},
        {"M:Approve the sign-in in the app.", "Approve the sign-in in the app."},
        {"nope", HLInstagramDestination::kCheckLogin},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply.toStdString());
        reply = c.reply;
        // Without this, the stop recorded for the previous case would end the wait below at once.
        controller.forgetCalls();
        instagram->startWithTitle("", "", false);
        // started() calls stop() just before it reports the error, in the same run, so both are
        // recorded once the wait ends.
        ASSERT_TRUE(pumpUntil([&] { return controller.called("stop"); }));
        EXPECT_TRUE(controller.called("hideWebViewWithError 123"));
        EXPECT_TRUE(controller.called("generalErrorHappened Unable To Start Streaming|" + c.details));
        EXPECT_TRUE(started.is_null());
    }
}

TEST_F(InstagramStartTest, NothingIsSentWithoutCredentialsForTheHostSetNowOrWhenTheyCannotBeEncrypted) {
    // Too long for the key: nothing sent, the user told.
    signIn("user", std::string(220, 'p'));
    // User, newline and password make 4 + 1 + 220 = 225 bytes. Encryption fails inside this call,
    // so the results can be checked without pumping.
    instagram->startWithTitle("", "", false);
    EXPECT_TRUE(controller.called("generalErrorHappened Unable To Start Streaming|Check the login information."));
    EXPECT_TRUE(controller.called("stop"));

    // Another host: the sheet asks again before anything goes there.
    signIn();
    FakePlatform other;
    ASSERT_TRUE(other.ok());
    defaults.setString(instagram::HOST_INSTAGRAM_EXCHANGE.key, other.hostPort().toStdString());
    // Makes sure the sheet is hidden, so that if it shows after the start, the start opened it.
    instagram->userPassWindow().cancelClicked();
    EXPECT_FALSE(instagram->loggedIn());
    instagram->startWithTitle("", "", false);
    EXPECT_TRUE(instagram->userPassWindow().showing());
    pumpFor(0.5);
    // Counts from the beginning of the test, so it also proves that the password that was too long
    // never left.
    EXPECT_EQ(startRequests(), 0);
    EXPECT_TRUE(other.requests().empty());

    // A redirect from the start address is not followed.
    defaults.setString(instagram::HOST_INSTAGRAM_EXCHANGE.key, fake.hostPort().toStdString());
    // The old host is set again, so the credentials saved for it count without another sign-in. A
    // 307 asks for the same method and body at the new address, so following it would carry the
    // credentials to the other host.
    FakeResponse moved = FakeResponse::text("", 307);
    moved.headers.push_back({"Location", other.url("/cgi-bin/instdownloadreg")});
    fake.route("POST", "/cgi-bin/instdownloadreg", moved);
    controller.forgetCalls();
    instagram->startWithTitle("", "", false);
    ASSERT_TRUE(pumpUntil([&] { return controller.called("stop"); }));
    // Leaves time for a followed redirect to reach the other service before its requests are
    // checked.
    pumpFor(0.5);
    EXPECT_TRUE(other.requests().empty()) << "the redirect was followed";
    EXPECT_TRUE(started.is_null());
}

TEST_F(InstagramStartTest, TheSheetTakesBothFieldsStoresOnlyOnOKAndIsEmptyAfterSignOut) {
    for (const auto& [user, password, valid] : std::vector<std::tuple<std::string, std::string, bool>>{
             {"", "", false}, {"user", "", false}, {"", "pass", false}, {"u", "p", true}}) {
        EXPECT_EQ(HVUserPassWindowController::fieldsValid(user, password), valid) << user << "/" << password;
        type(user, password);
        EXPECT_EQ(ok()->isEnabled(), valid);
        EXPECT_EQ(field("instagramPassword")->echoMode(), QLineEdit::Password);
        // Cancel is pressed for the valid pair too, so it is shown to store nothing even when OK
        // was enabled.
        instagram->userPassWindow().cancelClicked();
        EXPECT_FALSE(instagram->loggedIn()) << "Cancel stored something";
    }
    signIn();
    EXPECT_EQ(instagram->loginName(), "user");
    instagram->deauthorize();
    EXPECT_FALSE(instagram->loggedIn());
    instagram->doLogin();
    // OK clears only the password field, so an empty user name here proves the sheet is refilled
    // from the store each time it opens.
    EXPECT_EQ(field("instagramUser")->text(), "");
    EXPECT_EQ(field("instagramPassword")->text(), "");
}

}  // namespace
}  // namespace hv::test
