#pragma once
// One request to a fake platform, as a test sends it by hand to see what the
// fake refuses: the status (0 when nobody answered), the body and where a
// redirect points (redirects are not followed). Blocks in the event loop.
#include <string>
#include <utility>
#include <vector>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include "tests/support/WidgetPump.h"

namespace hv::test {

struct FakeAnswer {
    int status = 0;
    QByteArray body;
    QUrl location;
};

inline FakeAnswer callFake(const QByteArray& method, const QByteArray& url, const QByteArray& form = {},
                           const std::vector<std::pair<QByteArray, QByteArray>>& headers = {}) {
    QNetworkAccessManager network;
    QNetworkRequest request{QUrl(QString::fromUtf8(url))};
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (!form.isEmpty()) request.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
    for (const auto& [name, value] : headers) request.setRawHeader(name, value);
    QNetworkReply* reply = network.sendCustomRequest(request, method, form);
    pumpUntil([&] { return reply->isFinished(); });
    FakeAnswer answer{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll(),
                      reply->header(QNetworkRequest::LocationHeader).toUrl()};
    delete reply;
    return answer;
}

}  // namespace hv::test
