#pragma once
// HVExchangeService: the client of the maker's token-exchange service. The
// destinations send it the authorization codes caught in their sign-in sheets
// and get the platform's tokens back, refresh tokens, and ask it the few
// questions of their own (a Facebook token's data expiry, opted-in groups,
// group codes, Instagram broadcasts).
//
// Requests go over HTTPS to the controller's halvoDomain(): the primary host,
// or the secondary one once the controller's fallback flag is set. Scripts lie
// under "/cgi-bin/". Codes and tokens travel only in a form-encoded POST body,
// never in a URL; other values go in the query, percent-encoded.
//
// A code exchange (Facebook's first step included) that gets no reply on the
// primary host switches the controller to the secondary host and is sent once
// more there; a success there keeps the switch for the rest of the run. When
// neither answers, or no host is set at all (nothing is sent then), the
// sign-in stops: an error sheet and the sign-in sheet's close code 892.
// "optedin" is retried on the secondary host the same way, silently;
// refreshes, "exp_check", "groupcode" and Facebook's second step never are.
// Instagram's registration goes to its own host, never the secondary one.
//
// Main thread: every call and every completion.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <QByteArray>

#include "engine/destination/DestinationViewController.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/Value.h"

class QNetworkAccessManager;

namespace hv {

class HVExchangeService {
public:
    enum class Status {
        Answered,       // the service replied (with any HTTP status)
        Unreachable,    // no reply from any host tried
        NotConfigured,  // no host set: nothing was sent
    };
    struct Reply {
        Status status = Status::Unreachable;
        int httpStatus = 0;
        QByteArray body;
        Value json;  // the body as a JSON object; null when it is not one
    };
    using Completion = std::function<void(const Reply&)>;
    using Fields = std::vector<std::pair<std::string, std::string>>;

    static constexpr const char* kUnableTitle = "Unable to connect to Halvo Vida";
    static constexpr const char* kUnableDetails = "Please try again and contact support if the problem continues.";
    static constexpr const char* kNoServiceDetails =
        "No token-exchange service is set for this studio. Set its address in the settings to sign in.";

    HVExchangeService(QNetworkAccessManager& network, DestinationViewController& controller,
                      UserDefaults& defaults = UserDefaults::standard());

    // Code exchange of a login destination ("code" = the authorization code).
    void exchangeCode(const std::string& script, const std::string& code, Completion done);
    // The same, naming the redirect URI the sign-in page actually used.
    void exchangeCode(const std::string& script, const std::string& code, const std::string& redirectUri,
                      Completion done);
    // Token refresh ("code" = the refresh token).
    void refreshToken(const std::string& script, const std::string& refreshToken, Completion done);
    // Facebook's first step: the challenge for request number j (in "error").
    void facebookChallenge(const std::string& script, long j, Completion done);
    // Facebook's second step: a = the code, t = the title, s = the signature, f = j, w = the subdomain.
    void facebookExchange(const std::string& script, const Fields& fields, Completion done);
    // When the token's data access expires ("val", epoch seconds).
    void expCheck(const std::string& token, Completion done);
    // The ids of those groups that opted in (plain text, joined by ",").
    void optedIn(const std::vector<std::string>& groupIDs, Completion done);
    // A group code for a post ("groupID", "groupName", "userID", "userName", "postID").
    void groupCode(const Fields& fields, Completion done);
    // Instagram's broadcast registration (text in, text out).
    void instagramRegistration(const QByteArray& text, Completion done);

    // The signature of Facebook's second step: the SHA-1 (lower-case hex) of
    // the tag, title, code, challenge and j, one per line.
    static std::string facebookSignature(const std::string& tag, const std::string& title, const std::string& code,
                                         const std::string& challenge, long j);
    // The signing tag of this studio (the setting EXCHANGE_SIGNING_TAG).
    std::string signingTag() const;

    // How long a request may take before it counts as unanswered.
    void setTimeoutMs(int ms) { mTimeoutMs = ms; }

private:
    struct Call {
        const char* what = "";
        std::string script;
        Fields query;
        Fields form;
        QByteArray body;
        QByteArray contentType;
        bool fallbackOnce = false;  // Algorithm 1 and "optedin"
        bool signIn = false;        // no reply ends the sign-in (error sheet, 892)
        bool instagramHost = false;
        bool onSecondary = false;  // the one retry on the secondary host
    };
    void start(Call call, Completion done);
    void send(Call call, std::string host, Completion done);
    void noReply(const Call& call, Completion done);
    void stopSignIn(const char* details);

    QNetworkAccessManager& mNetwork;
    DestinationViewController& mController;
    UserDefaults& mDefaults;
    int mTimeoutMs = 30000;
};

}  // namespace hv
