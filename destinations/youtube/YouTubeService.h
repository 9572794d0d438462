#pragma once
// The one YouTube Data API v3 client of the studio. Requests are sent from the
// main thread through the plumbing's network manager, with a fresh access
// token from the account in the "Authorization: Bearer" header (never in a
// URL); each parsed reply is handed to the serial queue "ytqueue", one at a
// time, in the order the replies came.
//
// Reads (GET) are sent again after a 5xx answer, up to three times; writes
// never. A 401 refreshes the token once and repeats the request once. Paging
// is asked per request: a read with `allPages` follows nextPageToken and hands
// over every page's items in one reply.
//
// `execute` may be called from any thread.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QByteArray>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/Value.h"

class QNetworkAccessManager;

namespace hv::youtube {

class YouTubeAccount;

using QueryFields = std::vector<std::pair<std::string, std::string>>;

struct YouTubeError {
    int status = 0;       // the HTTP status; 0 when nothing answered
    std::string message;  // error.message, else the transport's description
    std::string reason;   // error.errors[0].reason, empty when none
    Value json;           // a refused token refresh: the token endpoint's JSON
};

struct YouTubeReply {
    Value json;  // the resource or list as answered (all pages' items with allPages)
    std::optional<YouTubeError> error;
    // The first item of a list reply, or null.
    Value firstItem() const;
};

struct YouTubeCall {
    QByteArray method = "GET";
    std::string path{};  // below /youtube/v3, e.g. "/liveBroadcasts"
    QueryFields query{};
    Value body{};                     // sent as JSON when not null
    QByteArray media{}, mediaType{};  // else these bytes of this type (a thumbnail's JPEG)
    bool allPages = false;
    bool upload = false;  // the upload host path (/upload/youtube/v3)
};

class YouTubeService {
public:
    static constexpr int kReadRetries = 3;

    YouTubeService(UserDefaults& defaults, YouTubeAccount& account);
    ~YouTubeService();
    YouTubeService(const YouTubeService&) = delete;
    YouTubeService& operator=(const YouTubeService&) = delete;

    void execute(YouTubeCall call, std::function<void(const YouTubeReply&)> done);
    DispatchQueue& queue() { return mQueue; }
    YouTubeAccount& account() { return mAccount; }

    // The reason of an error reply's first entry ("redundantTransition", ...), empty when none.
    static std::string reasonOf(const Value& errorBody);

private:
    struct Attempt;
    void send(std::shared_ptr<Attempt> attempt);
    void sendWithToken(std::shared_ptr<Attempt> attempt, const std::string& token);
    void answered(std::shared_ptr<Attempt> attempt, const std::string& token, int status, const Value& json,
                  const std::string& transportError);
    void hand(std::shared_ptr<Attempt> attempt, YouTubeReply reply);

    UserDefaults& mDefaults;
    YouTubeAccount& mAccount;
    std::unique_ptr<QNetworkAccessManager> mNetwork;
    DispatchQueue mQueue{"ytqueue"};
    // Gone with the service: a call handed to the main thread from another
    // thread finds it expired when the service went first.
    std::shared_ptr<int> mAlive = std::make_shared<int>(0);
};

}  // namespace hv::youtube
