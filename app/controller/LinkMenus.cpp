#include "app/controller/LinkMenus.h"

#include <algorithm>

#include <QByteArray>
#include <QString>
#include <QUrl>

namespace hv {

namespace {

constexpr unsigned kLinkModifiers = kMenuCommand | kMenuShift;

MenuModel urlItems(const Value& urls, bool firstGetsKey) {
    MenuModel items;
    if (!urls.is_object()) return items;
    for (auto it = urls.begin(); it != urls.end(); ++it) {
        MenuItem item = MenuItem::choice(it.value().is_string() ? it.value().get<std::string>() : it.key(), it.key());
        if (firstGetsKey && items.empty()) {
            item.keyEquivalent = "c";
            item.modifiers = kLinkModifiers;
        }
        items.push_back(item);
    }
    return items;
}

}  // namespace

LinkMenuModel linkMenuModel(const LinkMenuInput& in) {
    LinkMenuModel m;
    m.copyStreamURL.enabled = in.copyURLMakesSense;
    m.copyStreamHTML.enabled = in.copyHTMLMakesSense;
    m.copyChatURL.enabled = in.chatURLMakesSense;
    if (in.hasStreamPage) {
        m.viewOnFacebook.enabled = m.copyPostURL.enabled = true;
        // Only YouTube has a control room to open.
        m.viewYTControlRoom.enabled = in.youTube;
        if (in.pageURLs.is_object() && !in.pageURLs.empty()) {
            m.copyPostURL.title = "Copy Post URL";
            m.copyPostURL.keyEquivalent = "";
            m.copyPostURL.submenuTitle = "URLs";
            m.copyPostURL.submenu = urlItems(in.pageURLs, true);
            m.copyStreamURL.submenuTitle = "Embed URLs";
            m.copyStreamURL.submenu = urlItems(in.embedURLs, false);
            m.viewOnFacebook.title = "View Post on " + std::to_string(in.pageURLs.size()) + " Platforms";
        } else {
            m.copyPostURL.keyEquivalent = "c";
            m.copyPostURL.modifiers = kLinkModifiers;
            m.copyPostURL.title = "Copy " + in.destinationName + " URL";
            m.viewOnFacebook.title = in.youTube ? "View Watch Page" : "View Post on " + in.destinationName;
        }
    } else {
        m.viewYTControlRoom.enabled = m.viewOnFacebook.enabled = m.copyPostURL.enabled = false;
        m.copyStreamHTML.enabled = m.copyStreamURL.enabled = false;
    }
    m.sendLastToYoutube.enabled = (in.recordIt || in.recordOnly) && !in.streaming;
    return m;
}

CategoryMenu categoryMenu(const Value& categories, const std::string& current) {
    CategoryMenu menu;
    if (categories.is_object())
        for (auto it = categories.begin(); it != categories.end(); ++it)
            if (it.value().is_string() && !it.value().get<std::string>().empty())
                menu.items.push_back(MenuItem::choice(it.value().get<std::string>(), it.key()));
    std::stable_sort(menu.items.begin(), menu.items.end(), [](const MenuItem& a, const MenuItem& b) {
        return QString::fromStdString(a.title).compare(QString::fromStdString(b.title), Qt::CaseInsensitive) < 0;
    });
    const std::string wanted = current.empty() ? "24" : current;
    for (const MenuItem& item : menu.items)
        if (item.represented == wanted) menu.selected = wanted;
    return menu;
}

std::optional<std::string> groupCodePageURL(const std::string& base, const std::string& code) {
    const QByteArray encoded = QUrl::toPercentEncoding(QString::fromStdString(code));
    const QString text = QString::fromStdString(base) + QString::fromLatin1(encoded);
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) return std::nullopt;
    return url.toString(QUrl::FullyEncoded).toStdString();
}

}  // namespace hv
