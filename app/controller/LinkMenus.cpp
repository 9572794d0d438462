#include "app/controller/LinkMenus.h"

#include <algorithm>

#include <QByteArray>
#include <QString>
#include <QUrl>

namespace hv {

namespace {

std::vector<LinkMenuItem> urlItems(const Value& urls, bool firstGetsKey) {
    std::vector<LinkMenuItem> items;
    if (!urls.is_object()) return items;
    for (auto it = urls.begin(); it != urls.end(); ++it) {
        LinkMenuItem item;
        item.title = it.value().is_string() ? it.value().get<std::string>() : it.key();
        item.url = it.key();
        if (firstGetsKey && items.empty()) item.keyEquivalent = "c";
        items.push_back(item);
    }
    return items;
}

}  // namespace

LinkMenuModel linkMenuModel(const LinkMenuInput& in) {
    LinkMenuModel m;
    m.copyStreamURL.hasAction = in.copyURLMakesSense;
    m.copyStreamHTML.hasAction = in.copyHTMLMakesSense;
    m.copyChatURL.hasAction = in.chatURLMakesSense;
    if (in.hasStreamPage) {
        m.viewOnFacebook.hasAction = m.viewYTControlRoom.hasAction = m.copyPostURL.hasAction = true;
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
            m.copyPostURL.title = "Copy " + in.destinationName + " URL";
            m.viewOnFacebook.title = in.youTube ? "View Watch Page" : "View Post on " + in.destinationName;
        }
    } else {
        m.viewYTControlRoom.hasAction = m.viewOnFacebook.hasAction = m.copyPostURL.hasAction = false;
        m.copyStreamHTML.hasAction = m.copyStreamURL.hasAction = false;
    }
    m.sendLastToYoutube.hasAction = (in.recordIt || in.recordOnly) && !in.streaming;
    return m;
}

CategoryMenu categoryMenu(const Value& categories, const std::string& current) {
    CategoryMenu menu;
    if (categories.is_object())
        for (auto it = categories.begin(); it != categories.end(); ++it)
            if (it.value().is_string() && !it.value().get<std::string>().empty())
                menu.items.push_back({it.value().get<std::string>(), it.key(), ""});
    std::stable_sort(menu.items.begin(), menu.items.end(), [](const LinkMenuItem& a, const LinkMenuItem& b) {
        return QString::fromStdString(a.title).compare(QString::fromStdString(b.title), Qt::CaseInsensitive) < 0;
    });
    const std::string wanted = current.empty() ? "24" : current;
    for (const LinkMenuItem& item : menu.items)
        if (item.url == wanted) menu.selected = wanted;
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
