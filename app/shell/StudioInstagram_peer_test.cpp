// Instagram in the running studio under Xvfb, made current by "last_dest"
// "INSTAGRAM", its start service on the fake platform over TLS holding the
// private half of a key pair made for the run: Log In opens the sheet, the
// user name and password typed there (OK only with both) reach the service
// encrypted at Go Vida and nowhere else; its answer's RTMP address on nginx
// records; End sends the end request 3 s later with the broadcast's id; a
// changed service host asks for the credentials again before anything is
// sent, and a redirect from its start address is not followed; no log holds
// the password or the stream key.
#include "tests/support/PlatformRoad.h"

#include <QAbstractButton>
#include <QDialog>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "destinations/instagram/HLInstagramDestination.h"
#include "destinations/instagram/InstagramConstants.h"
#include "destinations/instagram/InstagramTestKey.h"
#include "tests/support/MediaProbe.h"
#include "tests/support/SecretsInLogs.h"
#include "tests/support/WidgetPump.h"
#include "tests/support/qt/FakePlatform.h"

namespace hv::test {
namespace {

class InstagramInTheStudio : public PlatformRoad {
protected:
    void SetUp() override {
        if (!prepareHome({{"SHOW_LEVELS", false}, {"last_dest", "INSTAGRAM"}}))
            GTEST_SKIP() << "needs the Xvfb of tools/peers (run through ./test)";
    }
    static QAbstractButton* mainButton(MainWindow& window) {
        auto* button = window.findChild<QAbstractButton*>("loginLogoutButton");
        return button && button->isVisible() && button->isEnabled() ? button : nullptr;
    }
    static void typeInto(QLineEdit* field, const std::string& text) {
        clickWithThePointer(field);
        ASSERT_NO_FATAL_FAILURE(
            RunningStudio::typeInto(field, "the field " + field->objectName().toStdString(), QString::fromStdString(text)));
    }

    instagram::test::KeyPair key;
    std::vector<std::string> plaintexts;
    const std::string password = "pa55-W0rd-" + std::to_string(::getpid());
    const std::string streamKey = "ig_key_" + std::to_string(::getpid());
};

TEST_F(InstagramInTheStudio, TypedCredentialsGoVidaRecordsAndEndsThreeSecondsLater) {
    const auto rtmp = peerVariable("HV_TEST_RTMP_URL");
    const auto recorded = peerVariable("HV_TEST_RTMP_RECORD_DIR");
    if (!rtmp || !recorded) GTEST_SKIP() << "needs the nginx of tools/peers";
    withStudio([&](MainWindow& window, ViewController& controller) {
        ASSERT_TRUE(FakePlatform::trustInThisProcess());
        FakePlatform fake;
        ASSERT_TRUE(fake.ok());
        UserDefaults& defaults = UserDefaults::standard();
        defaults.setString(instagram::HOST_INSTAGRAM_EXCHANGE.key, fake.hostPort().toStdString());
        defaults.setString(instagram::INSTAGRAM_PUBLIC_KEY, instagram::test::indented(key.publicPEM()));
        QElapsedTimer clock;
        clock.start();
        std::vector<qint64> arrivals;  // ms on the test's clock
        fake.route("POST", "/cgi-bin/instdownloadreg", [&](const FakeRequest& r) {
            arrivals.push_back(clock.elapsed());
            plaintexts.push_back(key.decrypt(r.body.toStdString()).value_or("<unreadable>"));
            return FakeResponse::text(QByteArray::fromStdString("bid-1\n" + *rtmp + "/" + streamKey));
        });
        auto* instagram = dynamic_cast<HLInstagramDestination*>(controller.destination(DestinationKind::Instagram));
        ASSERT_TRUE(instagram);
        ASSERT_TRUE(controller.isCurrentDestination(instagram));
        controller.destinationChanged();  // the settings are read again, as after a change in the preferences
        ASSERT_TRUE(instagram->available());

        // Log In: the sheet, OK enabled only once both fields hold text.
        QAbstractButton* button = nullptr;
        ASSERT_TRUE(pumpUntil([&] { return (button = mainButton(window)) && button->text() == "Login"; }))
            << (button ? button->text().toStdString() : "no main button");
        clickWithThePointer(button);
        HVUserPassWindowController& sheet = instagram->userPassWindow();
        ASSERT_TRUE(pumpUntil([&] { return sheet.showing(); }));
        QPushButton* ok = sheet.sheet()->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
        typeInto(sheet.sheet()->findChild<QLineEdit*>("instagramUser"), "user");
        EXPECT_FALSE(ok->isEnabled());
        typeInto(sheet.sheet()->findChild<QLineEdit*>("instagramPassword"), password);
        ASSERT_TRUE(pumpUntil([&] { return ok->isEnabled(); }));
        keepScreenshot(sheet.sheet(), "instagram-sheet.png");
        clickWithThePointer(ok);
        ASSERT_TRUE(pumpUntil([&] { return instagram->loggedIn(); }));
        EXPECT_TRUE(fake.requests().empty()) << "OK sends nothing";

        // Go Vida: the service decrypts the credentials and names the address; nginx records.
        ASSERT_TRUE(pumpUntil([&] { return (button = mainButton(window)) && button->text() != "Login"; }));
        clickWithThePointer(button);
        ASSERT_TRUE(pumpUntil([&] { return controller.running(); }, 60)) << studioLog();
        ASSERT_EQ(plaintexts, std::vector<std::string>{"user\n" + password});
        const std::filesystem::path file = std::filesystem::path(*recorded) / (streamKey + ".flv");
        EXPECT_TRUE(recordingGrows(file)) << "nginx records under the answered address";

        // End: the end request follows 3 s later, with the broadcast's id.
        const qint64 ended = clock.elapsed();
        controller.stopAndEnd(true);
        ASSERT_TRUE(pumpUntil([&] { return !controller.running(); }, 60));
        ASSERT_TRUE(pumpUntil([&] { return plaintexts.size() == 2; }, 30));
        EXPECT_EQ(plaintexts[1], "user\n" + password + "\nbid-1");
        EXPECT_GE(arrivals[1] - ended, 2900) << "the end request came before its wait";

        // The end message's OK, then another service host: the studio asks for
        // the credentials again and sends nothing.
        auto* endOK = window.findChild<QAbstractButton*>("endMessageOkButton");
        ASSERT_TRUE(endOK);
        ASSERT_TRUE(pumpUntil([&] { return endOK->isVisible(); }));
        clickWithThePointer(endOK);
        FakePlatform other;
        ASSERT_TRUE(other.ok());
        defaults.setString(instagram::HOST_INSTAGRAM_EXCHANGE.key, other.hostPort().toStdString());
        controller.destinationChanged();
        ASSERT_TRUE(pumpUntil([&] { return (button = mainButton(window)) && button->text() == "Login"; }))
            << (button ? button->text().toStdString() : "no main button");
        clickWithThePointer(button);
        ASSERT_TRUE(pumpUntil([&] { return sheet.showing(); }));
        pumpFor(1);
        EXPECT_TRUE(other.requests().empty());
        EXPECT_EQ(plaintexts.size(), 2u);

        // Typed for the new service, whose start address answers 307 to a
        // third host: the redirect is not followed, nothing streams.
        FakePlatform target;
        ASSERT_TRUE(target.ok());
        FakeResponse moved = FakeResponse::text("", 307);
        moved.headers.push_back({"Location", target.url("/cgi-bin/instdownloadreg")});
        other.route("POST", "/cgi-bin/instdownloadreg", moved);
        for (const char* name : {"instagramUser", "instagramPassword"}) sheet.sheet()->findChild<QLineEdit*>(name)->clear();
        typeInto(sheet.sheet()->findChild<QLineEdit*>("instagramUser"), "user");
        typeInto(sheet.sheet()->findChild<QLineEdit*>("instagramPassword"), password);
        ASSERT_TRUE(pumpUntil([&] { return ok->isEnabled(); }));
        clickWithThePointer(ok);
        ASSERT_TRUE(pumpUntil([&] { return instagram->loggedIn(); }));
        ASSERT_TRUE(pumpUntil([&] { return (button = mainButton(window)) && button->text() != "Login"; }));
        clickWithThePointer(button);
        ASSERT_TRUE(pumpUntil([&] { return other.requestCount("POST", "/cgi-bin/instdownloadreg") == 1; }, 30));
        pumpFor(2);
        EXPECT_TRUE(target.requests().empty()) << "the redirect was followed";
        EXPECT_FALSE(controller.running());
        expectNoSecretsInLogs(home / ".local/state", {password, streamKey});
    });
    expectH264AndAAC(std::filesystem::path(*recorded) / (streamKey + ".flv"));
}

}  // namespace
}  // namespace hv::test
