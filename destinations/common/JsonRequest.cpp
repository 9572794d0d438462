#include "destinations/common/JsonRequest.h"
#include "platform/foundation/BoundedValue.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace hv {

void sendJsonRequest(QNetworkAccessManager& network, const QNetworkRequest& request, const QByteArray& verb,
                     const QByteArray& body, std::weak_ptr<bool> alive, std::function<void(const JsonAnswer&)> done) {
    QNetworkReply* reply = network.sendCustomRequest(request, verb, body);
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, alive, done = std::move(done)] {
        reply->deleteLater();
        if (alive.expired()) return;
        JsonAnswer answer;
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        answer.replied = status.isValid();
        answer.status = status.toInt();
        const QByteArray bytes = reply->readAll();
        answer.json = parseBoundedJson({bytes.constData(), std::size_t(bytes.size())}, kServiceAnswerLimits,
                                       "A platform's answer");
        if (answer.json.is_discarded()) answer.json = nullptr;
        if (!answer.replied) answer.error = reply->errorString().toStdString();
        done(answer);
    });
}

}  // namespace hv
