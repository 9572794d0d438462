#pragma once
// The names of the sign-in sheet's cookies the studio knows of (the studio
// follows them once a platform that deletes its cookies at sign-out is made).
#include <set>
#include <string>

#include <QNetworkCookie>

#include "engine/destination/MyWebView.h"

namespace hv::test {

inline std::set<std::string> sheetCookieNames() {
    std::set<std::string> names;
    MyWebView::deleteLoginCookies([&](const QNetworkCookie& cookie) {
        names.insert(cookie.name().toStdString());
        return false;
    });
    return names;
}

}  // namespace hv::test
