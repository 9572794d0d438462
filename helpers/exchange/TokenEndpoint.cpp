#include "helpers/exchange/TokenEndpoint.h"

#include <cctype>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include "helpers/exchange/FacebookTokens.h"
#include "platform/foundation/PlatformLog.h"
#include "platform/foundation/Redactor.h"

namespace hv::exchange {
namespace {

// Form encoding: every byte but the unreserved ones as %XX.
QByteArray formValue(const std::string& text) {
    return QByteArray::fromStdString(text).toPercentEncoding();
}

QByteArray formBody(const PlatformApp& app, Grant grant, const std::string& value) {
    QByteArray body;
    const auto add = [&body](const char* name, const std::string& text) {
        if (!body.isEmpty()) body += '&';
        body += name;
        body += '=';
        body += formValue(text);
    };
    if (grant == Grant::AuthorizationCode) {
        add("grant_type", "authorization_code");
        add("code", value);
        if (!app.redirectUri.empty()) add("redirect_uri", app.redirectUri);
    } else {
        add("grant_type", "refresh_token");
        add("refresh_token", value);
    }
    add("client_id", app.clientId);
    add("client_secret", app.clientSecret);
    return body;
}

// An OAuth error code is a short word; anything else is not repeated.
std::string errorCode(const Value& reply) {
    const Value error = reply.is_object() ? reply.value("error", Value()) : Value();
    if (!error.is_string()) return {};
    const std::string code = error.get<std::string>();
    if (code.empty() || code.size() > 40) return {};
    for (char c : code)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-')) return {};
    return code;
}

TokenAnswer failure(int status, const std::string& message) { return {status, Value{{"error", message}}}; }

}  // namespace

TokenAnswer TokenEndpoint::answerFor(const std::string& platform, Grant grant, const std::string& value,
                                     int httpStatus, const std::string& body) {
    const std::string title = platformTitle(platform);
    const Value reply = Value::parse(body, nullptr, false);
    if (httpStatus >= 500) return failure(502, title + "'s token endpoint failed (status " + std::to_string(httpStatus) + ")");
    if (httpStatus >= 400) {
        const std::string code = errorCode(reply);
        const char* what = grant == Grant::AuthorizationCode ? " refused the code" : " refused the refresh token";
        return failure(400, title + what + (code.empty() ? std::string() : " (" + code + ")"));
    }
    if (httpStatus < 200 || httpStatus >= 300)
        return failure(502, title + "'s token endpoint answered status " + std::to_string(httpStatus));
    if (!reply.is_object()) return failure(502, title + "'s token endpoint did not answer JSON");
    const Value access = reply.value("access_token", Value());
    if (!access.is_string() || access.get<std::string>().empty())
        return failure(502, title + "'s token endpoint gave no access token");
    Value answer{{"token", access}};
    const Value refresh = reply.value("refresh_token", Value());
    if (refresh.is_string() && !refresh.get<std::string>().empty())
        answer["refresh"] = refresh;
    else if (grant == Grant::RefreshToken)
        answer["refresh"] = value;  // the platform kept the refresh token: it stays valid
    return {200, answer};
}

void TokenEndpoint::request(const std::string& platform, const PlatformApp& app, Grant grant,
                            const std::string& value, std::function<void(TokenAnswer)> done) {
    if (platform == kFacebook) {  // a code exchange of its own, in three calls
        exchangeFacebookCode(mNetwork, mTimeoutMs, app, value, std::move(done));
        return;
    }
    rememberSecret(value);
    rememberSecret(app.clientSecret);
    QNetworkRequest request(QUrl(QString::fromStdString(app.tokenEndpoint)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
    request.setRawHeader("Accept", "application/json");
    request.setTransferTimeout(mTimeoutMs);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    const char* what = grant == Grant::AuthorizationCode ? "code exchange" : "token refresh";
    platformLog("exchange: %s for %s sent to its token endpoint", what, platform.c_str());
    QNetworkReply* reply = mNetwork.post(request, formBody(app, grant, value));
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, platform, grant, value, what, done] {
        reply->deleteLater();
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        TokenAnswer answer;
        if (!status.isValid()) {
            const bool late = reply->error() == QNetworkReply::OperationCanceledError ||
                              reply->error() == QNetworkReply::TimeoutError;
            platformLog("exchange: %s for %s got no reply from the token endpoint (%d)", what, platform.c_str(),
                        int(reply->error()));
            answer = late ? failure(504, platformTitle(platform) + "'s token endpoint did not answer in time")
                          : failure(502, platformTitle(platform) + "'s token endpoint could not be reached");
        } else {
            answer = answerFor(platform, grant, value, status.toInt(), reply->readAll().toStdString());
            for (const char* key : {"token", "refresh"})
                if (answer.body.contains(key)) rememberSecret(answer.body[key].get<std::string>());
            platformLog("exchange: %s for %s answered %d by the token endpoint, %d to the studio", what,
                        platform.c_str(), status.toInt(), answer.status);
        }
        done(std::move(answer));
    });
}

}  // namespace hv::exchange
