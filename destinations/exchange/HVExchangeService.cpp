#include "destinations/exchange/HVExchangeService.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QUrl>
#include <QUuid>

#include "destinations/common/HostSettings.h"
#include "destinations/exchange/ExchangeConstants.h"
#include "destinations/exchange/LocalExchange.h"
#include "foundation/Extended.h"
#include "foundation/HalvoLogger.h"
#include "platform/foundation/BoundedValue.h"
#include "platform/foundation/Redactor.h"

namespace hv {
namespace {

std::string encodeFields(const HVExchangeService::Fields& fields) {
    std::string text;
    for (const auto& [name, value] : fields) {
        if (!text.empty()) text += '&';
        text += name.empty() ? urlencode(value) : urlencode(name) + '=' + urlencode(value);
    }
    return text;
}

std::string joined(const std::vector<std::string>& items, char separator) {
    std::string text;
    for (const std::string& item : items) {
        if (!text.empty()) text += separator;
        text += item;
    }
    return text;
}

std::string sha256Of(const QSslCertificate& certificate) {
    return certificate.isNull() ? std::string() : certificate.digest(QCryptographicHash::Sha256).toHex().toStdString();
}

// The errors a certificate of the service's own raises (it is its own
// issuer, known to no authority); a wrong name or date is never passed over.
bool onlyUnknownIssuer(const QList<QSslError>& errors, const std::string& pinned) {
    for (const QSslError& error : errors) {
        switch (error.error()) {
            case QSslError::SelfSignedCertificate:
            case QSslError::CertificateUntrusted:
            case QSslError::UnableToGetLocalIssuerCertificate:
            case QSslError::UnableToVerifyFirstCertificate:
                if (sha256Of(error.certificate()) != pinned) return false;
                break;
            default:
                return false;
        }
    }
    return true;
}

// Only the pinned certificate is accepted: its own issuer passed over, any
// other certificate (even one an authority vouches for) refused before the
// request is written.
void pinCertificate(QNetworkReply* reply, const std::string& pinned, const std::string& host) {
    QObject::connect(reply, &QNetworkReply::sslErrors, reply, [reply, pinned, host](const QList<QSslError>& errors) {
        if (onlyUnknownIssuer(errors, pinned)) {
            reply->ignoreSslErrors(errors);
            return;
        }
        HalvoLog("token exchange: the certificate of %s was refused (%s); nothing sent", host.c_str(),
                 errors.isEmpty() ? "" : errors.front().errorString().toUtf8().constData());
    });
    QObject::connect(reply, &QNetworkReply::encrypted, reply, [reply, pinned, host] {
        if (sha256Of(reply->sslConfiguration().peerCertificate()) == pinned) return;
        HalvoLog("token exchange: %s showed another certificate than the one pinned; nothing sent", host.c_str());
        reply->abort();
    });
}

Value jsonObject(const QByteArray& body) {
    const Value parsed = parseBoundedJson({body.constData(), std::size_t(body.size())}, kServiceAnswerLimits,
                                          "The exchange service's answer");
    return parsed.is_object() ? parsed : Value(nullptr);
}

}  // namespace

HVExchangeService::HVExchangeService(QNetworkAccessManager& network, DestinationViewController& controller,
                                     UserDefaults& defaults)
    : mNetwork(network), mController(controller), mDefaults(defaults) {}

void HVExchangeService::exchangeCode(const std::string& script, const std::string& code, Completion done) {
    start({"code exchange", script, {}, {{exchange::kCode, code}}, {}, {}, true, true, false}, std::move(done));
}

void HVExchangeService::exchangeCode(const std::string& script, const std::string& code,
                                     const std::string& redirectUri, Completion done) {
    start({"code exchange", script, {}, {{exchange::kCode, code}, {exchange::kRedirectUri, redirectUri}}, {}, {}, true,
           true, false},
          std::move(done));
}

void HVExchangeService::refreshToken(const std::string& script, const std::string& refreshToken, Completion done) {
    start({"token refresh", script, {}, {{exchange::kCode, refreshToken}}, {}, {}, false, false, false},
          std::move(done));
}

void HVExchangeService::facebookChallenge(const std::string& script, long j, Completion done) {
    start({"sign-in challenge", script, {{"j", std::to_string(j)}}, {}, {}, {}, true, true, false}, std::move(done));
}

void HVExchangeService::facebookExchange(const std::string& script, const Fields& fields, Completion done) {
    start({"sign-in exchange", script, {}, fields, {}, {}, false, false, false}, std::move(done));
}

void HVExchangeService::expCheck(const std::string& token, Completion done) {
    start({"expiry check", exchange::kExpCheckScript, {}, {{exchange::kToken, token}}, {}, {}, false, false, false},
          std::move(done));
}

void HVExchangeService::optedIn(const std::vector<std::string>& groupIDs, Completion done) {
    const std::string ids = joined(groupIDs, ',');
    start({"opted-in groups", exchange::kOptedInScript, {{"", QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString()}}, {},
           QByteArray::fromStdString(ids), "text/plain; charset=utf-8", true, false, false},
          std::move(done));
}

void HVExchangeService::groupCode(const Fields& fields, Completion done) {
    start({"group code", exchange::kGroupCodeScript, fields, {}, {}, {}, false, false, false}, std::move(done));
}

void HVExchangeService::instagramRegistration(const QByteArray& text, Completion done) {
    start({"broadcast registration", exchange::kInstagramScript, {}, {}, text, "text/plain; charset=utf-8", false,
           false, true},
          std::move(done));
}

std::string HVExchangeService::facebookSignature(const std::string& tag, const std::string& title,
                                                 const std::string& code, const std::string& challenge, long j) {
    return SHA1String(tag + "\n" + title + "\n" + code + "\n" + challenge + "\n" + std::to_string(j));
}

std::string HVExchangeService::signingTag() const { return mDefaults.stringForKey(exchange::EXCHANGE_SIGNING_TAG); }

void HVExchangeService::start(Call call, Completion done) {
    for (const auto& [name, value] : call.form) rememberSecret(value);
    std::string host;
    if (call.instagramHost) {
        host = hostSetting(exchange::HOST_INSTAGRAM_EXCHANGE, mDefaults).value_or("");
    } else {
        host = mController.halvoDomain();
    }
    if (host.empty()) {
        HalvoLog("token exchange: no service host set; %s not sent", call.what);
        if (call.signIn) stopSignIn(kNoServiceDetails);
        done(Reply{Status::NotConfigured, 0, {}, nullptr});
        return;
    }
    send(std::move(call), std::move(host), std::move(done));
}

void HVExchangeService::send(Call call, std::string host, Completion done) {
    QUrl url(QString::fromStdString(httpsURL(host, exchange::kScriptsPath + call.script)));
    if (!call.query.empty()) url.setQuery(QString::fromStdString(encodeFields(call.query)), QUrl::StrictMode);
    QNetworkRequest request(url);
    request.setTransferTimeout(mTimeoutMs);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    const exchange::ServiceTrust trust = exchange::trustFor(host, mDefaults);
    if (!trust.callerToken.empty())
        request.setRawHeader(exchange::kCallerTokenHeader, QByteArray::fromStdString(trust.callerToken));
    QNetworkReply* reply = nullptr;
    if (!call.form.empty()) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
        reply = mNetwork.post(request, QByteArray::fromStdString(encodeFields(call.form)));
    } else if (!call.contentType.isEmpty()) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, call.contentType);
        reply = mNetwork.post(request, call.body);
    } else {
        reply = mNetwork.get(request);
    }
    if (!trust.certificateSha256.empty()) pinCertificate(reply, trust.certificateSha256, host);
    QObject::connect(reply, &QNetworkReply::finished, reply, [this, reply, call, done] {
        reply->deleteLater();
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid()) {
            HalvoLog("token exchange: %s got no reply (%d)", call.what, int(reply->error()));
            noReply(call, done);
            return;
        }
        Reply answered;
        answered.status = Status::Answered;
        answered.httpStatus = status.toInt();
        answered.body = reply->readAll();
        answered.json = jsonObject(answered.body);
        for (const char* key : {exchange::kToken, exchange::kRefresh})
            if (answered.json.is_object() && answered.json.contains(key) && answered.json[key].is_string())
                rememberSecret(answered.json[key].get<std::string>());
        done(answered);
    });
}

void HVExchangeService::noReply(const Call& call, Completion done) {
    if (call.fallbackOnce && !mController.fallbackDomain()) {
        HalvoLog("falling back to secondary domain");
        mController.setFallbackDomain(true);
        const std::string host = mController.halvoDomain();
        if (!host.empty()) {
            Call again = call;
            again.fallbackOnce = false;
            again.onSecondary = true;
            send(std::move(again), host, std::move(done));
            return;
        }
        HalvoLog("token exchange: no secondary host set");
        mController.setFallbackDomain(false);
    } else if (call.onSecondary) {
        // Neither host answered: the primary is tried first again next time.
        mController.setFallbackDomain(false);
    }
    if (call.signIn) stopSignIn(kUnableDetails);
    done(Reply{Status::Unreachable, 0, {}, nullptr});
}

void HVExchangeService::stopSignIn(const char* details) {
    mController.generalErrorHappened(kUnableTitle, details);
    mController.hideWebViewWithError(exchange::kUnreachableCloseCode);
}

}  // namespace hv
