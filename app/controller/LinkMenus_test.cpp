// The link items, the category menu and the group-code page.
#include "app/controller/LinkMenus.h"

#include <gtest/gtest.h>

namespace hv {
namespace {

TEST(LinkMenus, SeveralPagesGiveSubmenusAndASinglePageItsName) {
    LinkMenuInput multi;
    multi.hasStreamPage = true;
    multi.pageURLs = {
        {"https://a.example/1", "Facebook"}, {"https://b.example/2", "YouTube"}, {"https://c.example/3", "Twitch"}};
    multi.embedURLs = {{"https://a.example/e", "Facebook"}};
    const LinkMenuModel m = linkMenuModel(multi);
    EXPECT_EQ(m.viewOnFacebook.title, "View Post on 3 Platforms");
    EXPECT_EQ(m.copyPostURL.title, "Copy Post URL");
    EXPECT_EQ(m.copyPostURL.keyEquivalent, "");
    EXPECT_EQ(m.copyPostURL.submenuTitle, "URLs");
    ASSERT_EQ(m.copyPostURL.submenu.size(), 3u);
    EXPECT_EQ(m.copyPostURL.submenu[0].keyEquivalent, "c");
    EXPECT_EQ(m.copyPostURL.submenu[1].keyEquivalent, "");
    EXPECT_EQ(m.copyPostURL.submenu[0].represented, "https://a.example/1");
    EXPECT_EQ(m.copyPostURL.submenu[0].title, "Facebook");
    EXPECT_EQ(m.copyStreamURL.submenuTitle, "Embed URLs");
    EXPECT_EQ(m.copyStreamURL.submenu.size(), 1u);

    LinkMenuInput single;
    single.hasStreamPage = true;
    single.destinationName = "Twitch";
    const LinkMenuModel s = linkMenuModel(single);
    EXPECT_EQ(s.copyPostURL.title, "Copy Twitch URL");
    EXPECT_EQ(s.copyPostURL.keyEquivalent, "c");
    EXPECT_EQ(s.copyPostURL.modifiers, kMenuCommand | kMenuShift);
    EXPECT_TRUE(s.copyPostURL.submenu.empty());
    EXPECT_EQ(s.viewOnFacebook.title, "View Post on Twitch");
    EXPECT_FALSE(s.viewYTControlRoom.enabled) << "only YouTube has a control room";
    single.youTube = true;
    EXPECT_EQ(linkMenuModel(single).viewOnFacebook.title, "View Watch Page");
    EXPECT_TRUE(linkMenuModel(single).viewYTControlRoom.enabled);

    LinkMenuInput none;
    none.copyURLMakesSense = true;
    const LinkMenuModel n = linkMenuModel(none);
    EXPECT_FALSE(n.copyStreamURL.enabled) << "without a stream page nothing links";
    EXPECT_FALSE(n.viewOnFacebook.enabled);
}

TEST(LinkMenus, TheUploadItemActsOnlyWhenSomethingWasRecordedAndNothingStreams) {
    struct Case {
        bool recordIt, recordOnly, streaming, action;
    };
    for (const Case& c : std::vector<Case>{{true, false, false, true},
                                           {false, true, false, true},
                                           {false, false, false, false},
                                           {true, false, true, false}}) {
        LinkMenuInput in;
        in.recordIt = c.recordIt, in.recordOnly = c.recordOnly, in.streaming = c.streaming;
        EXPECT_EQ(linkMenuModel(in).sendLastToYoutube.enabled, c.action);
    }
}

TEST(LinkMenus, CategoriesSortByTitleAndSelectTheCurrentOrTwentyFour) {
    const Value cats = {{"10", "music"}, {"24", "Entertainment"}, {"1", "Film & Animation"}, {"2", "autos"}};
    const CategoryMenu menu = categoryMenu(cats, "");
    std::vector<std::string> titles;
    for (const auto& item : menu.items) titles.push_back(item.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"autos", "Entertainment", "Film & Animation", "music"}));
    EXPECT_EQ(menu.selected, "24");
    EXPECT_EQ(categoryMenu(cats, "10").selected, "10");
    EXPECT_EQ(categoryMenu({{"1", "Film"}}, "").selected, "");
}

TEST(LinkMenus, TheGroupCodeIsPercentEncoded) {
    EXPECT_EQ(groupCodePageURL("https://www.example.com/code/", "AB 12/#x?y"),
              "https://www.example.com/code/AB%2012%2F%23x%3Fy");
    EXPECT_EQ(groupCodePageURL("not a base", "AB12"), std::nullopt);
}

}  // namespace
}  // namespace hv
