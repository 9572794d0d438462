#pragma once
// The application menu's link items as they follow the current destination:
// which have an action, their titles, key equivalents and URL submenus; the
// YouTube category menu; the group-code page's address.
#include <optional>
#include <string>
#include <vector>

#include "neighbours/MenuItem.h"
#include "platform/foundation/Value.h"

namespace hv {

// Each item: enabled when it has its action; an empty title keeps the item's
// own; the key "c" with Command and Shift, or none; a submenu of addresses,
// each item representing its address.
struct LinkMenuModel {
    MenuItem copyStreamURL, copyStreamHTML, copyChatURL, copyPostURL, viewOnFacebook, viewYTControlRoom,
        sendLastToYoutube;
};

struct LinkMenuInput {
    bool copyURLMakesSense = false, copyHTMLMakesSense = false, chatURLMakesSense = false, hasStreamPage = false;
    Value pageURLs;   // URL -> title, or null
    Value embedURLs;  // URL -> title, or null
    std::string destinationName;
    bool youTube = false;
    bool recordIt = false, recordOnly = false, streaming = false;
};

LinkMenuModel linkMenuModel(const LinkMenuInput& in);

struct CategoryMenu {
    MenuModel items;       // each representing its category id
    std::string selected;  // id of the selected item, or empty
};
// "yt_cats" (id -> title) sorted by title ignoring case; `current` ("24" when
// empty) is selected when listed.
CategoryMenu categoryMenu(const Value& categories, const std::string& current);

// The group-code page: `base` followed by the percent-encoded code; none when
// that is not a valid web address.
std::optional<std::string> groupCodePageURL(const std::string& base, const std::string& code);

}  // namespace hv
