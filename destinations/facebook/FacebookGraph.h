#pragma once
// The Facebook destination's Graph requests: where they go, the blocking
// request and the paged read.
//
// Every Graph path is "/" + the version setting + the path, on the Graph host
// setting. The access token never rides in a URL: it goes in the
// "Authorization: Bearer" header, and a paging link's own "access_token" is
// dropped before it is followed. Log lines name a request by scheme, host and
// path only.
//
// sendSynchronousRequest runs the request on a network thread of the
// FacebookGraph and blocks the calling thread until it completes. It is for
// background threads and queues only: on the application's main thread it is
// refused at once (answered as a transport failure), since blocking there
// would stall the window and the replies it waits for.
#include <QByteArray>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/Value.h"

namespace hv::facebook {

using QueryFields = std::vector<std::pair<std::string, std::string>>;

// The Graph version setting ("v26.0" when unset or empty).
std::string graphVersion(const UserDefaults& defaults);
// The application's Facebook id (the setting, else the studio's own).
std::string appID(const UserDefaults& defaults);
// "https://<graph host>/<version><path>?<query>" (values percent-encoded);
// none when the Graph host is not available.
std::optional<QUrl> graphURL(const UserDefaults& defaults, const std::string& path, const QueryFields& query = {});
// The same on the live-streaming host (the event streams).
std::optional<QUrl> streamingURL(const UserDefaults& defaults, const std::string& path, const QueryFields& query = {});
// What a log line may carry of a URL: scheme, host, port and path.
std::string loggableURL(const QUrl& url);
// A Graph date ("2026-12-16T10:00:00+0000", "+00:00" or "Z") in seconds since 1970.
std::optional<double> parseGraphDate(const std::string& text);
// Seconds since 1970 as a Graph date in UTC ("2026-12-16T10:00:00+0000").
std::string formatGraphDate(double seconds);

struct GraphRequest {
    QByteArray method = "GET";
    QUrl url{};  // without the token
    std::string token{};
    QByteArray body{};
    QByteArray contentType{};  // none when empty
    int timeoutMs = 30000;
};

struct GraphReply {
    bool answered = false;      // a reply came (any HTTP status)
    int transportError = 0;     // QNetworkReply::NetworkError when not answered
    std::string errorText;      // the transport error's description
    int httpStatus = 0;
    QByteArray body;
    Value json;  // the body parsed; null when empty or not JSON
};

// The paged read's answer: the items gathered, or none with the error.
struct PagedRead {
    static constexpr int kGraphErrorCode = 98700;
    std::optional<Value> items;  // an array
    int errorCode = 0;           // kGraphErrorCode, or the transport error
    Value graphError;            // Graph's "error" member with kGraphErrorCode
    bool malformed = false;      // a reply came that is not JSON
    int pages = 0;
};

class FacebookGraph {
public:
    FacebookGraph();
    ~FacebookGraph();
    FacebookGraph(const FacebookGraph&) = delete;
    FacebookGraph& operator=(const FacebookGraph&) = delete;

    // Blocks until the request completes (never on the main thread).
    GraphReply sendSynchronousRequest(const GraphRequest& request);
    // Ends the requests in flight and answers every later one at once as
    // cancelled (the owner is going).
    void cancelAll();

    // The paged read of `url` with `token`: with `limit` at most 10 pages,
    // else 1000; with `dateLimit` at most 20, and no page after one whose last
    // item was created more than 8 days before `now` (seconds since 1970).
    using Fetch = std::function<GraphReply(const GraphRequest&)>;
    static PagedRead getDataFromFacebook(const QUrl& url, const std::string& token, bool limit, bool dateLimit,
                                         const Fetch& fetch, double now);
    PagedRead getDataFromFacebook(const QUrl& url, const std::string& token, bool limit = true,
                                  bool dateLimit = false);

    // Whether the calling thread is the application's main thread.
    static bool onMainThread();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

}  // namespace hv::facebook
