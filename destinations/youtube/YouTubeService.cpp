#include "destinations/youtube/YouTubeService.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <QUrlQuery>

#include "destinations/youtube/YouTubeAccount.h"
#include "destinations/youtube/YouTubeConstants.h"
#include "foundation/HalvoLogger.h"
#include "platform/foundation/BoundedValue.h"
#include "platform/mainthread/MainThread.h"
#include "platform/net/NetworkAccess.h"

namespace hv::youtube {

struct YouTubeService::Attempt {
    YouTubeCall call;
    std::function<void(const YouTubeReply&)> done;
    int retriesLeft = kReadRetries;
    bool refreshed = false;
    std::string pageToken;
    Value items = Value::array();
};

Value YouTubeReply::firstItem() const {
    if (!json.is_object() || !json.contains("items") || !json["items"].is_array() || json["items"].empty())
        return nullptr;
    return json["items"][0];
}

std::string YouTubeService::reasonOf(const Value& body) {
    if (!body.is_object() || !body.contains("error") || !body["error"].is_object()) return "";
    const Value& errors = body["error"].value("errors", Value::array());
    if (!errors.is_array() || errors.empty() || !errors[0].is_object()) return "";
    const Value& reason = errors[0].value("reason", Value());
    return reason.is_string() ? reason.get<std::string>() : "";
}

YouTubeService::YouTubeService(UserDefaults& defaults, YouTubeAccount& account)
    : mDefaults(defaults), mAccount(account), mNetwork(net::makeNetworkAccessManager()) {}

YouTubeService::~YouTubeService() = default;

void YouTubeService::execute(YouTubeCall call, std::function<void(const YouTubeReply&)> done) {
    auto attempt = std::make_shared<Attempt>();
    attempt->call = std::move(call);
    attempt->done = std::move(done);
    mainthread::runOrPost([this, alive = std::weak_ptr<int>(mAlive), attempt] {
        if (!alive.expired()) send(attempt);
    });
}

void YouTubeService::send(std::shared_ptr<Attempt> attempt) {
    mAccount.withAccessToken([this, attempt](const TokenOutcome& token) {
        if (token.accessToken) {
            sendWithToken(attempt, *token.accessToken);
            return;
        }
        YouTubeError error;
        error.json = token.refusal;
        const Value& description =
            token.refusal.is_object() ? token.refusal.value("error_description", Value()) : Value();
        error.message = description.is_string()
                            ? description.get<std::string>()
                            : (token.errorText.empty() ? "The sign-in was refused." : token.errorText);
        hand(attempt, {nullptr, error});
    });
}

void YouTubeService::sendWithToken(std::shared_ptr<Attempt> attempt, const std::string& token) {
    const auto host = hostSetting(HOST_YOUTUBE_API, mDefaults);
    if (!host) {
        hand(attempt, {nullptr, YouTubeError{0, "no YouTube host", "", nullptr}});
        return;
    }
    const YouTubeCall& call = attempt->call;
    const std::string base = call.upload ? std::string("/upload") + kDataAPIPath : kDataAPIPath;
    QUrl url(QString::fromStdString(httpsURL(*host, base + call.path)));
    QueryFields query = call.query;
    if (!attempt->pageToken.empty()) query.emplace_back("pageToken", attempt->pageToken);
    QString encoded;
    for (const auto& [key, value] : query) {
        if (!encoded.isEmpty()) encoded += '&';
        encoded += QString::fromLatin1(QUrl::toPercentEncoding(QString::fromStdString(key)) + '=' +
                                       QUrl::toPercentEncoding(QString::fromStdString(value)));
    }
    if (!encoded.isEmpty()) url.setQuery(encoded, QUrl::StrictMode);
    QNetworkRequest request(url);
    request.setRawHeader("Authorization", "Bearer " + QByteArray::fromStdString(token));
    request.setTransferTimeout(30000);
    QByteArray body;
    if (!call.body.is_null()) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        body = QByteArray::fromStdString(call.body.dump());
    } else if (!call.mediaType.isEmpty()) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, call.mediaType);
        body = call.media;
    }
    HalvoLog("YouTube: %s %s", call.method.constData(), call.path.c_str());
    QNetworkReply* reply = mNetwork->sendCustomRequest(request, call.method, body);
    QObject::connect(reply, &QNetworkReply::finished, reply, [this, reply, attempt, token] {
        reply->deleteLater();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const Value json = parseBoundedJson(reply->readAll().toStdString(), kServiceAnswerLimits, "A YouTube answer");
        answered(attempt, token, status, json.is_discarded() ? Value() : json,
                 status == 0 ? reply->errorString().toStdString() : "");
    });
}

void YouTubeService::answered(std::shared_ptr<Attempt> attempt, const std::string& token, int status, const Value& json,
                              const std::string& transportError) {
    const YouTubeCall& call = attempt->call;
    if (status == 401 && !attempt->refreshed) {
        HalvoLog("YouTube: %s %s refused the token; refreshing once", call.method.constData(), call.path.c_str());
        attempt->refreshed = true;
        mAccount.invalidateAccessToken(token);
        send(attempt);
        return;
    }
    const bool read = call.method == "GET";
    if (read && (status >= 500 || status == 0) && attempt->retriesLeft > 0) {
        --attempt->retriesLeft;
        HalvoLog("YouTube: GET %s answered %d; trying again", call.path.c_str(), status);
        send(attempt);
        return;
    }
    if (status < 200 || status >= 300) {
        YouTubeError error;
        error.status = status;
        const Value& message = json.is_object() && json.contains("error") && json["error"].is_object()
                                   ? json["error"].value("message", Value())
                                   : Value();
        error.message = message.is_string()
                            ? message.get<std::string>()
                            : (transportError.empty() ? "HTTP " + std::to_string(status) : transportError);
        error.reason = reasonOf(json);
        hand(attempt, {nullptr, error});
        return;
    }
    if (call.allPages && json.is_object() && json.contains("items") && json["items"].is_array()) {
        for (const Value& item : json["items"]) attempt->items.push_back(item);
        const Value& next = json.value("nextPageToken", Value());
        if (next.is_string() && !next.get<std::string>().empty() && next.get<std::string>() != attempt->pageToken) {
            attempt->pageToken = next.get<std::string>();
            attempt->retriesLeft = kReadRetries;
            send(attempt);
            return;
        }
        Value whole = json;
        whole["items"] = attempt->items;
        whole.erase("nextPageToken");
        hand(attempt, {whole, std::nullopt});
        return;
    }
    hand(attempt, {json, std::nullopt});
}

void YouTubeService::hand(std::shared_ptr<Attempt> attempt, YouTubeReply reply) {
    if (reply.error)
        HalvoLog("YouTube: %s %s failed: %d %s (%s)", attempt->call.method.constData(), attempt->call.path.c_str(),
                 reply.error->status, reply.error->message.c_str(), reply.error->reason.c_str());
    mQueue.async([attempt, reply = std::move(reply)] {
        if (attempt->done) attempt->done(reply);
    });
}

}  // namespace hv::youtube
