// The seams from the windows to the platform destinations: the preferences
// window's Facebook hooks and sponsor button reach the Facebook destination
// when there is one, with the conditions the controller adds, and answer
// neutrally without it; the made-for-kids answer asks the YouTube destination.
#include "app/controller/ViewController.h"

#include "tests/support/AppControllerFixture.h"
#include "destinations/restream/RestreamConstants.h"
#include "neighbours/AppDestinations.h"
#include "tests/support/AppFakeNeighbours.h"

namespace hv::test {
namespace {

class FacebookSide : public AppFakeFacebookDestination {
public:
    std::optional<std::string> getSponsorID(const Value& page) override {
        record("getSponsorID");
        return page == "p1" ? std::optional<std::string>("sp-9") : std::nullopt;
    }
    void setSponsorID(const std::optional<std::string>& sponsor, const Value&) override {
        record(sponsor ? "setSponsorID" : "setSponsorID none");
    }
    void updatePageGroupMenuFor(const Value&) override { record("updatePageGroupMenuFor"); }
    void getCrossPostingForPage(const Value&) override { record("getCrossPostingForPage"); }
};

class KidsChannel : public AppFakeDestination {
public:
    using AppFakeDestination::AppFakeDestination;
    bool mfk() override { return true; }
};

// A relay service (Restream, Switchboard) with its information page.
class RelaySide : public AppFakeDestination, public AppRelayDestination {
public:
    using AppFakeDestination::AppFakeDestination;
    std::string moreInfoURL() override { return page; }
    std::string page;
};

class ViewControllerPlatforms : public AppControllerFixture {};

// More Info sits beside Log In only for a relay with a page, and opens it;
// the stream-now button opens Restream's channel page on its web host.
TEST_F(ViewControllerPlatforms, MoreInfoAndStreamNowOpenTheRelaysPages) {
    RelaySide* relay = nullptr;
    AppFakeDestination* plain = nullptr;
    services.madeByTest = [&](DestinationKind kind, DestinationViewController* controller) -> std::unique_ptr<HVDestination> {
        if (kind == DestinationKind::Restream) {
            auto made = std::make_unique<RelaySide>(controller, *defaults, "Restream");
            relay = made.get();
            return made;
        }
        if (kind != DestinationKind::Twitch) return nullptr;
        auto made = std::make_unique<AppFakeDestination>(controller, *defaults, "Twitch");
        plain = made.get();
        return made;
    };
    services.built.push_back(DestinationKind::Restream);
    services.built.push_back(DestinationKind::Twitch);
    defaults->setString(restream::HOST_RESTREAM_WEB.key, "web.relay.test");
    ViewController& c = startUp();
    ASSERT_TRUE(relay && plain);
    relay->needsLogin = plain->needsLogin = true;
    relay->page = "https://web.relay.test/";

    struct Case {
        const char* what;
        std::function<void()> set;
        bool shown;
        std::vector<std::string> opened;
    };
    const Case cases[] = {
        {"a relay with a page, signed out", [&] { c.setCurrentDestination(DestinationKind::Restream); }, true,
         {"https://web.relay.test/"}},
        {"a relay whose web host is not set", [&] { relay->page.clear(); }, false, {}},
        {"a destination without a page", [&] { c.setCurrentDestination(DestinationKind::Twitch); }, false, {}},
    };
    for (const Case& k : cases) {
        k.set();
        view.opened.clear();
        c.setupButtonUI_();
        EXPECT_EQ(view.model.moreInfoVisible, k.shown) << k.what;
        c.moreInfo();
        EXPECT_EQ(view.opened, k.opened) << k.what;
    }

    c.setCurrentDestination(DestinationKind::Restream);
    view.opened.clear();
    c.streamNowPicked();
    EXPECT_EQ(view.opened, std::vector<std::string>{"https://web.relay.test/channel"});
    c.setCurrentDestination(DestinationKind::Twitch);
    view.opened.clear();
    c.streamNowPicked();
    EXPECT_TRUE(view.opened.empty());
}

TEST_F(ViewControllerPlatforms, WithoutThePlatformDestinationsEverySeamIsNeutral) {
    ViewController& c = startUp();
    EXPECT_EQ(c.facebookDestination(), nullptr);
    EXPECT_EQ(c.getSponsorID("p1"), "");
    c.setSponsorID("sp", "p1");
    c.getCrossPostingForPage("p1");
    c.updatePageGroupMenuFor("p1");
    c.updateFacebookPages();
    c.showSponsorWindow();
    EXPECT_FALSE(c.youTubeMadeForKids());
}

TEST_F(ViewControllerPlatforms, TheFacebookHooksReachTheFacebookDestinationWithTheControllersConditions) {
    FacebookSide side;
    FacebookSide* facebook = &side;
    services.facebook = &side;
    services.built.push_back(DestinationKind::Facebook);
    services.madeByTest = [&](DestinationKind kind, DestinationViewController* controller) -> std::unique_ptr<HVDestination> {
        if (kind == DestinationKind::YouTube) return std::make_unique<KidsChannel>(controller, *defaults, "YouTube");
        return nullptr;
    };
    ViewController& c = startUp();
    EXPECT_EQ(c.facebookDestination(), &side);
    EXPECT_TRUE(c.youTubeMadeForKids());

    EXPECT_EQ(c.getSponsorID("p1"), "sp-9");
    c.setSponsorID("sp-1", "p1");
    c.setSponsorID("", "p1");  // an emptied field removes the id
    EXPECT_EQ(facebook->count("setSponsorID"), 1);
    EXPECT_EQ(facebook->count("setSponsorID none"), 1);
    c.getCrossPostingForPage("p1");
    EXPECT_EQ(facebook->count("getCrossPostingForPage"), 1);
    c.showSponsorWindow();
    EXPECT_EQ(facebook->count("showSponsorWindow"), 1);

    // Another destination current and nobody signed in: the Pages are loaded;
    // the Page-group menu follows only while Facebook is current.
    c.setCurrentDestination(DestinationKind::RecordOnly);
    c.updateFacebookPages();
    EXPECT_EQ(facebook->count("setupLogin"), 1);
    EXPECT_EQ(facebook->count("getPages"), 1);
    c.updatePageGroupMenuFor("p1");
    EXPECT_EQ(facebook->count("updatePageGroupMenuFor"), 0);
    facebook->answers["loginName"] = "Ana";
    c.updateFacebookPages();
    EXPECT_EQ(facebook->count("getPages"), 1) << "a known user's Pages are loaded already";
    c.setCurrentDestination(DestinationKind::Facebook);
    c.updatePageGroupMenuFor("p1");
    EXPECT_EQ(facebook->count("updatePageGroupMenuFor"), 1);
}

}  // namespace
}  // namespace hv::test
