#include "helpers/exchange/FacebookTokens.h"

#include <cctype>
#include <memory>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include "platform/foundation/PlatformLog.h"
#include "platform/foundation/Redactor.h"

namespace hv::exchange {
namespace {

constexpr const char* kTokenPath = "/oauth/access_token";

const char* stepName(FacebookCall call) {
    switch (call) {
    case FacebookCall::Code:
        return "the code";
    case FacebookCall::LongLived:
        return "the long-lived token exchange";
    case FacebookCall::User:
        return "the account read";
    }
    return "";
}

TokenAnswer facebookFailure(int status, const std::string& message) { return {status, Value{{"error", message}}}; }

QByteArray graphForm(std::initializer_list<std::pair<const char*, std::string>> fields) {
    QByteArray body;
    for (const auto& [name, value] : fields) {
        if (!body.isEmpty()) body += '&';
        body += QByteArray(name) + '=' + QByteArray::fromStdString(value).toPercentEncoding();
    }
    return body;
}

std::string graphField(const Value& object, const char* key) {
    const Value v = object.is_object() ? object.value(key, Value()) : Value();
    if (v.is_string()) return v.get<std::string>();
    return v.is_number_integer() ? std::to_string(v.get<long long>()) : std::string();
}

// Graph's error type and number ("OAuthException, code 100"): words of its
// own vocabulary, never its message.
std::string graphErrorName(const Value& reply) {
    const Value error = reply.is_object() ? reply.value("error", Value()) : Value();
    if (!error.is_object()) return {};
    std::string type = graphField(error, "type");
    for (char c : type)
        if (!std::isalnum(static_cast<unsigned char>(c))) return {};
    const std::string code = graphField(error, "code");
    if (type.empty() && code.empty()) return {};
    return " (" + type + (type.empty() || code.empty() ? "" : ", ") + (code.empty() ? "" : "code " + code) + ")";
}

// One step's request; `done` gets the HTTP status (0 without an answer) and the body.
void send(QNetworkAccessManager& network, int timeoutMs, const QNetworkRequest& base, const QByteArray* form,
          std::function<void(int, bool, std::string)> done) {
    QNetworkRequest request(base);
    request.setRawHeader("Accept", "application/json");
    request.setTransferTimeout(timeoutMs);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply* reply = nullptr;
    if (form) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
        reply = network.post(request, *form);
    } else {
        reply = network.get(request);
    }
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, done] {
        reply->deleteLater();
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        const bool late =
            reply->error() == QNetworkReply::OperationCanceledError || reply->error() == QNetworkReply::TimeoutError;
        done(status.isValid() ? status.toInt() : 0, late, reply->readAll().toStdString());
    });
}

struct Flow {
    QNetworkAccessManager& network;
    int timeoutMs;
    PlatformApp app;
    std::string graphBase;
    std::function<void(TokenAnswer)> done;

    // Sends one step and hands its value on, or answers the studio with its failure.
    void step(FacebookCall call, const QNetworkRequest& request, const QByteArray* form,
              std::function<void(const Value&)> next) {
        platformLog("exchange: Facebook sign-in: %s sent", stepName(call));
        send(network, timeoutMs, request, form, [this, call, next](int status, bool late, const std::string& body) {
            if (status == 0) {
                platformLog("exchange: Facebook sign-in: %s got no reply", stepName(call));
                done(late ? facebookFailure(504, "Facebook did not answer " + std::string(stepName(call)) + " in time")
                          : facebookFailure(502, "Facebook could not be reached"));
                return;
            }
            FacebookStep read = readFacebookReply(call, status, body);
            platformLog("exchange: Facebook sign-in: %s answered %d", stepName(call), status);
            if (!read.value) {
                done(read.failure);
                return;
            }
            next(*read.value);
        });
    }
};

}  // namespace

std::optional<std::string> facebookGraphBase(const std::string& tokenEndpoint) {
    const std::string path = kTokenPath;
    if (tokenEndpoint.size() <= path.size() ||
        tokenEndpoint.compare(tokenEndpoint.size() - path.size(), path.size(), path) != 0)
        return std::nullopt;
    return tokenEndpoint.substr(0, tokenEndpoint.size() - path.size());
}

FacebookStep readFacebookReply(FacebookCall call, int httpStatus, const std::string& body) {
    const Value reply = Value::parse(body, nullptr, false);
    const std::string what = stepName(call);
    if (httpStatus >= 500)
        return {std::nullopt,
                facebookFailure(502, "Facebook failed " + what + " (status " + std::to_string(httpStatus) + ")")};
    if (httpStatus >= 400) {
        const std::string refused = call == FacebookCall::Code        ? "Facebook refused the code"
                                    : call == FacebookCall::LongLived ? "Facebook refused the long-lived token exchange"
                                                                      : "Facebook refused the account read";
        return {std::nullopt, facebookFailure(400, refused + graphErrorName(reply))};
    }
    if (httpStatus < 200 || httpStatus >= 300 || !reply.is_object())
        return {std::nullopt, facebookFailure(502, "Facebook answered " + what + " with something unreadable")};
    if (call == FacebookCall::User) {
        if (graphField(reply, "id").empty()) return {std::nullopt, facebookFailure(502, "Facebook gave no account id")};
        return {Value{{"id", graphField(reply, "id")}, {"name", graphField(reply, "name")}}, {}};
    }
    const std::string token = graphField(reply, "access_token");
    if (token.empty()) return {std::nullopt, facebookFailure(502, "Facebook gave no access token for " + what)};
    rememberSecret(token);
    return {Value(token), {}};
}

void exchangeFacebookCode(QNetworkAccessManager& network, int timeoutMs, const PlatformApp& app,
                          const std::string& code, std::function<void(TokenAnswer)> done) {
    rememberSecret(code);
    rememberSecret(app.clientSecret);
    const std::optional<std::string> base = facebookGraphBase(app.tokenEndpoint);
    if (!base) {
        done(facebookFailure(400, "Facebook's token endpoint must end in /oauth/access_token"));
        return;
    }
    if (app.redirectUri.empty()) {
        done(facebookFailure(400, "no redirect URI is set for Facebook"));
        return;
    }
    auto flow = std::make_shared<Flow>(Flow{network, timeoutMs, app, *base, std::move(done)});
    const QNetworkRequest tokenRequest{QUrl(QString::fromStdString(app.tokenEndpoint))};
    const QByteArray codeForm = graphForm({{"client_id", app.clientId},
                                           {"redirect_uri", app.redirectUri},
                                           {"client_secret", app.clientSecret},
                                           {"code", code}});
    flow->step(FacebookCall::Code, tokenRequest, &codeForm, [flow, tokenRequest](const Value& shortLived) {
        const QByteArray longForm = graphForm({{"grant_type", "fb_exchange_token"},
                                               {"client_id", flow->app.clientId},
                                               {"client_secret", flow->app.clientSecret},
                                               {"fb_exchange_token", shortLived.get<std::string>()}});
        flow->step(FacebookCall::LongLived, tokenRequest, &longForm, [flow](const Value& longLived) {
            QUrl me(QString::fromStdString(flow->graphBase + "/me"));
            me.setQuery(QStringLiteral("fields=id,name"));
            QNetworkRequest userRequest(me);
            userRequest.setRawHeader("Authorization",
                                     "Bearer " + QByteArray::fromStdString(longLived.get<std::string>()));
            flow->step(FacebookCall::User, userRequest, nullptr, [flow, longLived](const Value& user) {
                flow->done({200, Value{{"token", longLived}, {"userID", user["id"]}, {"userName", user["name"]}}});
            });
        });
    });
}

}  // namespace hv::exchange
