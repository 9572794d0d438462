#include "destinations/youtube/YouTubeAccount.h"

#include <algorithm>

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrlQuery>

#include "destinations/youtube/YouTubeConstants.h"
#include "foundation/HalvoLogger.h"
#include "foundation/Keystash.h"
#include "platform/foundation/BoundedValue.h"
#include "platform/net/NetworkAccess.h"
#include "platform/net/OAuthSignIn.h"
#include "platform/net/SignInReceiver.h"

namespace hv::youtube {

namespace {

QByteArray formBody(const std::vector<std::pair<std::string, std::string>>& fields) {
    QByteArray body;
    for (const auto& [key, value] : fields) {
        if (!body.isEmpty()) body += '&';
        body += QUrl::toPercentEncoding(QString::fromStdString(key)) + '=' +
                QUrl::toPercentEncoding(QString::fromStdString(value));
    }
    return body;
}

std::string settingOr(const UserDefaults& defaults, const char* key, const char* fallback) {
    const Value stored = defaults.objectForKey(key);
    return stored.is_string() && !stored.get<std::string>().empty() ? stored.get<std::string>() : fallback;
}

std::optional<std::string> stringMember(const Value& json, const char* key) {
    if (!json.is_object() || !json.contains(key) || !json[key].is_string()) return std::nullopt;
    return json[key].get<std::string>();
}

// Google's consent screen lets the user untick single permissions: the token
// answer's "scope" lists what was granted. An answer without the list is
// taken as granting what was asked.
bool grantsYouTube(const Value& json) {
    const auto scope = stringMember(json, "scope");
    if (!scope) return true;
    const QStringList granted = QString::fromStdString(*scope).split(' ', Qt::SkipEmptyParts);
    return std::any_of(kYouTubeScopes.begin(), kYouTubeScopes.end(),
                       [&](const char* wanted) { return granted.contains(QString::fromLatin1(wanted)); });
}

}  // namespace

std::optional<std::string> emailOfIdToken(const std::string& idToken) {
    const auto first = idToken.find('.');
    const auto second = idToken.find('.', first == std::string::npos ? first : first + 1);
    if (first == std::string::npos || second == std::string::npos) return std::nullopt;
    const QByteArray payload = QByteArray::fromBase64(
        QByteArray::fromStdString(idToken.substr(first + 1, second - first - 1)), QByteArray::Base64UrlEncoding);
    return stringMember(parseBoundedJson(payload.toStdString(), kServiceAnswerLimits, "A Google ID token"), "email");
}

YouTubeAccount::YouTubeAccount(UserDefaults& defaults, OpenBrowser openBrowser,
                               std::function<std::optional<std::string>()> keychainName, Clock clock)
    : mDefaults(defaults),
      mOpenBrowser(std::move(openBrowser)),
      mKeychainName(std::move(keychainName)),
      mClock(std::move(clock)),
      mNetwork(net::makeNetworkAccessManager()) {}

YouTubeAccount::~YouTubeAccount() {
    mSignInDone = nullptr;
    mReceiver.reset();
}

std::string YouTubeAccount::clientID() const { return settingOr(mDefaults, YOUTUBE_CLIENT_ID, kDefaultClientID); }
std::string YouTubeAccount::clientSecret() const {
    return settingOr(mDefaults, YOUTUBE_CLIENT_SECRET, kDefaultClientSecret);
}

// ---- The kept sign-in ----

bool YouTubeAccount::restore() {
    mRefreshToken.reset();
    mAccessToken.reset();
    mEmail.reset();
    const std::optional<std::string> name = mKeychainName ? mKeychainName() : std::nullopt;
    if (!name) return false;
    auto read = [](const std::string& item) {
        const auto text = Keystash::passwordForService(Keystash::kAccountService, item);
        return text ? parseBoundedJson(*text, kLocalMessageLimits, "A stored YouTube account") : Value();
    };
    Value kept = read(*name);
    if (!stringMember(kept, "refresh_token")) {
        Value legacy = read(kLegacyKeychainItem);
        if (stringMember(legacy, "refresh_token")) {
            // The old item goes only once its copy is stored: otherwise it is
            // used as it is and the move is tried again at the next start.
            if (Keystash::setPassword(legacy.dump(), Keystash::kAccountService, *name)) {
                HalvoLog("YouTube: the sign-in moved to the account's keyring item");
                Keystash::deletePasswordForService(Keystash::kAccountService, kLegacyKeychainItem);
            } else {
                HalvoLog("YouTube: the sign-in could not be moved to the account's keyring item");
            }
            kept = legacy;
        }
    }
    mRefreshToken = stringMember(kept, "refresh_token");
    mEmail = stringMember(kept, "email");
    if (mRefreshToken) rememberSecret(*mRefreshToken);
    return canAuthorize();
}

void YouTubeAccount::save() {
    const std::optional<std::string> name = mKeychainName ? mKeychainName() : std::nullopt;
    if (!name || !mRefreshToken) return;
    Value kept = {{"refresh_token", *mRefreshToken}};
    if (mEmail) kept["email"] = *mEmail;
    if (!Keystash::setPassword(kept.dump(), Keystash::kAccountService, *name))
        HalvoLog("YouTube: the sign-in could not be kept in the keyring");
}

// ---- Signing in ----

void YouTubeAccount::signIn(std::function<void(std::optional<std::string> failure)> done) {
    cancelSignIn();
    const auto accounts = hostSetting(HOST_GOOGLE_ACCOUNTS, mDefaults);
    if (!accounts) {
        done(std::string("no sign-in host"));
        return;
    }
    const std::string state = net::randomBase64Url(32);
    const std::string verifier = net::randomBase64Url(48);
    rememberSecret(verifier);
    mSignInDone = std::move(done);
    // The token request names the redirect address the authorize request
    // named; the receiver forgets its port once it has stopped listening.
    auto redirect = std::make_shared<std::string>();
    mReceiver = std::make_unique<net::SignInReceiver>(kCallbackPath, state, mSignInDeadline,
                                                      [this, verifier, redirect](net::SignInAnswer answer) {
                                                          if (answer.code)
                                                              exchange(*answer.code, verifier, *redirect);
                                                          else
                                                              finishSignIn(answer.refusal.value_or("deadline"));
                                                      });
    if (!mReceiver->listen()) {
        finishSignIn(std::string("no loopback port"));
        return;
    }
    *redirect = mReceiver->redirectUri();
    QUrl authorize(QString::fromStdString(httpsURL(*accounts, kAuthorizePath)));
    QUrlQuery query;
    const std::vector<std::pair<std::string, std::string>> fields = {
        {"client_id", clientID()},
        {"redirect_uri", mReceiver->redirectUri()},
        {"response_type", "code"},
        {"scope", kScope},
        {"state", state},
        {"code_challenge", net::pkceChallenge(verifier)},
        {"code_challenge_method", "S256"},
        {"access_type", "offline"},
        {"prompt", "select_account consent"},
    };
    authorize.setQuery(QString::fromLatin1(formBody(fields)), QUrl::StrictMode);
    HalvoLog("YouTube: signing in through the browser");
    if (mOpenBrowser) mOpenBrowser(authorize);
}

std::string YouTubeAccount::pendingRedirectUri() const { return mReceiver ? mReceiver->redirectUri() : ""; }

void YouTubeAccount::cancelSignIn() {
    if (!mReceiver) return;
    HalvoLog("YouTube: sign-in cancelled");
    finishSignIn(std::string("cancelled"));
}

void YouTubeAccount::finishSignIn(std::optional<std::string> failure) {
    // The receiver may be the caller: it is released from the event loop, or
    // with the queued call if the loop never runs it.
    if (mReceiver) {
        std::shared_ptr<net::SignInReceiver> receiver(mReceiver.release());
        QMetaObject::invokeMethod(
            mNetwork.get(), [receiver]() mutable { receiver.reset(); }, Qt::QueuedConnection);
    }
    auto done = std::move(mSignInDone);
    mSignInDone = nullptr;
    if (failure) HalvoLog("YouTube: sign-in failed: %s", failure->c_str());
    if (done) done(std::move(failure));
}

void YouTubeAccount::exchange(const std::string& code, const std::string& verifier, const std::string& redirectUri) {
    postForm(kTokenPath,
             {{"grant_type", "authorization_code"},
              {"code", code},
              {"code_verifier", verifier},
              {"redirect_uri", redirectUri},
              {"client_id", clientID()},
              {"client_secret", clientSecret()}},
             [this](int status, const Value& json, const std::string& errorText) {
                 if (status != 200 || !stringMember(json, "refresh_token") || !stringMember(json, "access_token")) {
                     const auto error = stringMember(json, "error");
                     HalvoLog("YouTube: the code exchange failed (%d %s)", status,
                              error ? error->c_str() : errorText.c_str());
                     finishSignIn(error.value_or(errorText.empty() ? "no tokens" : errorText));
                     return;
                 }
                 if (!grantsYouTube(json)) {
                     // Nothing is kept: the grant is given back, and the next
                     // sign-in shows the consent screen again.
                     HalvoLog("YouTube: the sign-in did not grant the YouTube permission");
                     const auto granted = stringMember(json, "refresh_token");
                     rememberSecret(*granted);
                     postForm(kRevokePath, {{"token", *granted}}, [](int status, const Value&, const std::string&) {
                         HalvoLog("YouTube: revoke answered %d", status);
                     });
                     finishSignIn(std::string(kMissingYouTubeScope));
                     return;
                 }
                 tookTokens(json);
                 save();
                 HalvoLog("YouTube: signed in");
                 finishSignIn(std::nullopt);
             });
}

void YouTubeAccount::tookTokens(const Value& json) {
    if (auto refreshToken = stringMember(json, "refresh_token")) {
        rememberSecret(*refreshToken);
        mRefreshToken = refreshToken;
    }
    if (auto idToken = stringMember(json, "id_token")) {
        rememberSecret(*idToken);
        if (auto email = emailOfIdToken(*idToken)) mEmail = email;
    }
    mAccessToken = stringMember(json, "access_token");
    if (mAccessToken) rememberSecret(*mAccessToken);
    const int lifetime =
        json.contains("expires_in") && json["expires_in"].is_number() ? json["expires_in"].get<int>() : 3600;
    mExpiry = now() + std::chrono::seconds(lifetime);
}

// ---- Access tokens ----

void YouTubeAccount::withAccessToken(std::function<void(const TokenOutcome&)> done) {
    if (!mRefreshToken) {
        TokenOutcome outcome;
        outcome.errorText = "not signed in";
        done(outcome);
        return;
    }
    if (mAccessToken && now() + kRefreshMargin < mExpiry) {
        done(TokenOutcome{mAccessToken, nullptr, ""});
        return;
    }
    mWaiting.push_back(std::move(done));
    if (!mRefreshing) refresh();
}

void YouTubeAccount::invalidateAccessToken(const std::string& refused) {
    if (mAccessToken == refused) mAccessToken.reset();
}

void YouTubeAccount::refresh() {
    mRefreshing = true;
    HalvoLog("YouTube: refreshing the access token");
    postForm(kTokenPath,
             {{"grant_type", "refresh_token"},
              {"refresh_token", *mRefreshToken},
              {"client_id", clientID()},
              {"client_secret", clientSecret()}},
             [this](int status, const Value& json, const std::string& errorText) {
                 mRefreshing = false;
                 TokenOutcome outcome;
                 if (status == 200 && stringMember(json, "access_token")) {
                     tookTokens(json);
                     outcome.accessToken = mAccessToken;
                 } else {
                     outcome.refusal = json.is_object() ? json : Value();
                     outcome.errorText = errorText;
                     const auto error = stringMember(json, "error");
                     HalvoLog("YouTube: the token refresh failed (%d %s)", status,
                              error ? error->c_str() : errorText.c_str());
                 }
                 auto waiting = std::move(mWaiting);
                 mWaiting.clear();
                 for (auto& done : waiting) done(outcome);
             });
}

// ---- Signing out ----

void YouTubeAccount::softLogout() {
    mAccessToken.reset();
    mRefreshToken.reset();
    mEmail.reset();
}

void YouTubeAccount::logout() {
    const std::optional<std::string> name = mKeychainName ? mKeychainName() : std::nullopt;
    if (name) Keystash::deletePasswordForService(Keystash::kAccountService, *name);
    if (mRefreshToken)
        postForm(kRevokePath, {{"token", *mRefreshToken}},
                 [](int status, const Value&, const std::string&) { HalvoLog("YouTube: revoke answered %d", status); });
    softLogout();
}

void YouTubeAccount::postForm(const char* path, const std::vector<std::pair<std::string, std::string>>& fields,
                              std::function<void(int, const Value&, const std::string&)> done) {
    const auto host = hostSetting(HOST_GOOGLE_TOKEN, mDefaults);
    if (!host) {
        done(0, Value(), "no token host");
        return;
    }
    QNetworkRequest request(QUrl(QString::fromStdString(httpsURL(*host, path))));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
    request.setTransferTimeout(30000);
    QNetworkReply* reply = mNetwork->post(request, formBody(fields));
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, done = std::move(done)] {
        reply->deleteLater();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QByteArray body = reply->readAll();
        const Value json = parseBoundedJson(body.toStdString(), kServiceAnswerLimits, "A Google sign-in answer");
        done(status, json.is_discarded() ? Value() : json,
             status == 0 ? reply->errorString().toStdString() : std::string());
    });
}

}  // namespace hv::youtube
