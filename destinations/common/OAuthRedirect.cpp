#include "destinations/common/OAuthRedirect.h"

#include <QUrl>
#include <QUrlQuery>

namespace hv {

bool isRedirectPage(const QUrl& url, const std::string& pageURL) {
    const QUrl page(QString::fromStdString(pageURL));
    return url.scheme() == page.scheme() && url.host().compare(page.host(), Qt::CaseInsensitive) == 0 &&
           url.port(443) == page.port(443) && url.path() == page.path();
}

std::optional<std::string> redirectCode(const std::string& address, const std::string& pageURL,
                                        const std::string& state) {
    const QUrl url(QString::fromStdString(address));
    const QUrl page(QString::fromStdString(pageURL));
    if (url.scheme() != "https" || url.host() != page.host() || url.port() != page.port() ||
        url.path() != page.path())
        return std::nullopt;
    const QUrlQuery query(url);
    if (state.empty() || !query.hasQueryItem("state") ||
        query.queryItemValue("state", QUrl::FullyDecoded).toStdString() != state)
        return std::nullopt;
    if (!query.hasQueryItem("code")) return std::nullopt;
    const std::string code = query.queryItemValue("code", QUrl::FullyDecoded).toStdString();
    if (code.empty()) return std::nullopt;
    return code;
}

}  // namespace hv
