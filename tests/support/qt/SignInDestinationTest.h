#pragma once
// The ground of the tests of a platform destination that signs in through the
// web sheet, in-process against the fake platform over TLS: the fake trusted,
// the maker's exchange service on it, an in-memory keychain, every host of
// the platform on the fake, the maker's pages on a name of their own
// ("localhost"), and hooks that record the sheet's page, the welcome banner
// ("welcome <button>|<text>" among the controller's calls) and the stream's
// start. A test class makes its destination after this SetUp and ends it
// before this TearDown; `Controller` is the recorder it hands the destination.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QUrlQuery>

#include "destinations/common/HostSettings.h"
#include "destinations/exchange/ExchangeConstants.h"
#include "foundation/Keystash.h"
#include "platform/net/OAuthSignIn.h"
#include "tests/support/DestinationQtApp.h"
#include "tests/support/DestinationViewControllerRecorder.h"
#include "tests/support/MemoryPasswordStore.h"
#include "tests/support/TestEnv.h"
#include "tests/support/qt/FakeExchange.h"

namespace hv::test {

template <typename Hooks, typename Controller = DestinationViewControllerRecorder>
class SignInDestinationTest : public ::testing::Test {
protected:
    // `redirectPage`: the path (and what follows it) of the sign-in's redirect on the maker's pages.
    template <typename Hosts>
    SignInDestinationTest(std::string platform, const Hosts& hosts, std::string redirectPage)
        : mPlatform(std::move(platform)), mHosts(hosts.begin(), hosts.end()), mRedirectPage(std::move(redirectPage)) {}

    void SetUp() override {
        ASSERT_TRUE(fake.ok());
        ASSERT_TRUE(FakePlatform::trustInThisProcess());
        Keystash::setBackend(keychain);
        controller.primaryHost = fake.hostPort().toStdString();
        for (const HostDefault& host : mHosts) defaults.setString(host.key, fake.hostPort().toStdString());
        defaults.setString(exchange::HOST_MAKER_WEB.key, fake.localhostPort().toStdString());
        hooks.showLoginSheet = [this](const QUrl& url) { sheetURL = url; };
        hooks.displayInlineWelcomeMessage = [this](const std::string& text, const std::string& button) {
            controller.record("welcome " + button + "|" + text);
        };
        hooks.startStreamWithDict = [this](const Value& dict, bool, bool) { started = dict; };
        hooks.running = [this] { return running; };
    }
    void TearDown() override {
        net::OAuthSignIn::shared().cancel(mPlatform);
        Keystash::setBackend(nullptr);
    }

    // The state the sheet's authorize page carries.
    std::string state() const { return QUrlQuery(sheetURL).queryItemValue("state", QUrl::FullyDecoded).toStdString(); }
    // An address on the sign-in's redirect page, `rest` added.
    std::string redirect(const std::string& rest) const {
        return "https://" + fake.localhostPort().toStdString() + mRedirectPage + rest;
    }
    std::vector<const FakeRequest*> requestsTo(const QByteArray& path) const { return requestsTo("*", path); }
    // "*" for any method.
    std::vector<const FakeRequest*> requestsTo(const QByteArray& method, const QByteArray& path) const {
        std::vector<const FakeRequest*> found;
        for (const FakeRequest& r : fake.requests())
            if ((method == "*" || r.method == method) && r.path == path) found.push_back(&r);
        return found;
    }
    std::optional<std::string> keychainItem(const char* account) {
        return Keystash::passwordForService(Keystash::kAccountService, account);
    }
    bool calledWith(const std::string& call) const { return controller.called(call); }

    QApplication& app = destinationQtApp();
    TempDir dir;
    UserDefaults defaults{dir / "defaults.json"};
    FakePlatform fake;
    FakeExchange service{fake};
    std::shared_ptr<MemoryPasswordStore> keychain = std::make_shared<MemoryPasswordStore>();
    Controller controller;
    Hooks hooks;
    QUrl sheetURL;
    Value started;
    bool running = true;

private:
    std::string mPlatform;
    std::vector<HostDefault> mHosts;
    std::string mRedirectPage;
};

}  // namespace hv::test
