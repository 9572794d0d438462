#include "destinations/facebook/FacebookGraph.h"

#include "destinations/exchange/OwnApplication.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <deque>
#include <functional>
#include <future>
#include <mutex>

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QUrlQuery>

#include "destinations/facebook/FacebookConstants.h"
#include "foundation/HalvoLogger.h"
#include "platform/net/NetworkAccess.h"

namespace hv::facebook {

std::string graphVersion(const UserDefaults& defaults) {
    const Value stored = defaults.objectForKey(FACEBOOK_GRAPH_VERSION);
    return stored.is_string() && !stored.get<std::string>().empty() ? stored.get<std::string>() : kDefaultGraphVersion;
}

std::string appID(const UserDefaults& defaults) {
    return exchange::clientIdFor(kOwnApplication, FACEBOOK_APP_ID, kDefaultAppID, defaults);
}

namespace {

std::optional<QUrl> versionedURL(const HostDefault& setting, const UserDefaults& defaults, const std::string& path,
                                 const QueryFields& query) {
    const auto host = hostSetting(setting, defaults);
    if (!host) return std::nullopt;
    QUrl url(QString::fromStdString(httpsURL(*host, "/" + graphVersion(defaults) + path)));
    QUrlQuery q;
    for (const auto& [key, value] : query)
        q.addQueryItem(QString::fromStdString(key), QString::fromUtf8(QUrl::toPercentEncoding(QString::fromStdString(value))));
    if (!query.empty()) url.setQuery(q);
    return url;
}

}  // namespace

std::optional<QUrl> graphURL(const UserDefaults& defaults, const std::string& path, const QueryFields& query) {
    return versionedURL(HOST_FACEBOOK_GRAPH, defaults, path, query);
}

std::optional<QUrl> streamingURL(const UserDefaults& defaults, const std::string& path, const QueryFields& query) {
    return versionedURL(HOST_FACEBOOK_STREAMING, defaults, path, query);
}

std::string loggableURL(const QUrl& url) {
    return url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo).toString().toStdString();
}

std::optional<double> parseGraphDate(const std::string& text) {
    int y, mo, d, h, mi, s;
    int used = 0;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &s, &used) != 6) return std::nullopt;
    const std::string zone = text.substr(static_cast<size_t>(used));
    int offset = 0;
    if (zone != "Z") {
        int zh = 0, zm = 0;
        char sign = 0;
        if (std::sscanf(zone.c_str(), "%c%2d:%2d", &sign, &zh, &zm) != 3 &&
            std::sscanf(zone.c_str(), "%c%2d%2d", &sign, &zh, &zm) != 3)
            return std::nullopt;
        if (sign != '+' && sign != '-') return std::nullopt;
        offset = (sign == '-' ? -1 : 1) * (zh * 3600 + zm * 60);
    }
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    return static_cast<double>(timegm(&tm) - offset);
}

std::string formatGraphDate(double seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S+0000", &tm);
    return text;
}

// ---- The network thread ----

namespace {

// The work waiting for a graph's network thread, handed over under its mutex.
struct JobList {
    std::mutex lock;
    std::deque<std::function<void()>> jobs;

    void push(std::function<void()> job) {
        std::lock_guard<std::mutex> hold(lock);
        jobs.push_back(std::move(job));
    }
    void drain() {
        std::deque<std::function<void()>> batch;
        {
            std::lock_guard<std::mutex> hold(lock);
            batch.swap(jobs);
        }
        for (std::function<void()>& job : batch) job();
    }
};

// The list of the network thread running this code.
JobList*& currentJobs() {
    static thread_local JobList* jobs = nullptr;
    return jobs;
}

class NetworkThread : public QThread {
public:
    explicit NetworkThread(JobList* jobs) : mJobs(jobs) {}

protected:
    void run() override {
        currentJobs() = mJobs;
        exec();
    }

private:
    JobList* mJobs;
};

// Lives on the network thread; its slot takes the waiting work. It is called
// by name, so the queued call Qt makes carries nothing of ours between the
// threads: only the list's mutex does.
class Waker : public QObject {
    Q_OBJECT
public:
    Q_INVOKABLE void drain() { currentJobs()->drain(); }
};

}  // namespace

struct FacebookGraph::Impl {
    JobList jobs;
    NetworkThread thread{&jobs};
    Waker* context = nullptr;  // lives on the thread
    QNetworkAccessManager* manager = nullptr;
    std::atomic<bool> cancelled{false};

    Impl() {
        thread.setObjectName("com.halvo.facebook.graph");
        context = new Waker;  // made before the thread starts, which then reads it
        thread.start();
        context->moveToThread(&thread);
    }
    ~Impl() {
        runAndWait([this] {
            delete manager;
            manager = nullptr;
        });
        thread.quit();
        thread.wait();
        delete context;
    }

    void post(std::function<void()> job) {
        jobs.push(std::move(job));
        QMetaObject::invokeMethod(context, "drain", Qt::QueuedConnection);
    }
    void runAndWait(const std::function<void()>& job) {
        std::promise<void> done;
        std::future<void> finished = done.get_future();
        post([&] {
            job();
            done.set_value();
        });
        finished.wait();
    }
};

FacebookGraph::FacebookGraph() : d(std::make_unique<Impl>()) {}
FacebookGraph::~FacebookGraph() = default;

void FacebookGraph::cancelAll() {
    d->cancelled = true;
    d->runAndWait([impl = d.get()] {
        if (impl->manager)
            for (QNetworkReply* reply : impl->manager->findChildren<QNetworkReply*>()) reply->abort();
    });
}

bool FacebookGraph::onMainThread() {
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

GraphReply FacebookGraph::sendSynchronousRequest(const GraphRequest& request) {
    if (onMainThread()) {
        HalvoLog("sendSynchronousRequest refused on the main thread: %s", loggableURL(request.url).c_str());
        GraphReply refused;
        refused.transportError = QNetworkReply::OperationCanceledError;
        refused.errorText = "refused on the main thread";
        return refused;
    }
    auto done = std::make_shared<std::promise<GraphReply>>();
    std::future<GraphReply> answer = done->get_future();
    d->post([impl = d.get(), request, done] {
        if (impl->cancelled) {
            GraphReply cancelled;
            cancelled.transportError = QNetworkReply::OperationCanceledError;
            cancelled.errorText = "cancelled";
            done->set_value(std::move(cancelled));
            return;
        }
        if (!impl->manager) impl->manager = net::createNetworkAccessManager(nullptr);
        QNetworkRequest r(request.url);
        r.setTransferTimeout(request.timeoutMs);
        if (!request.token.empty())
            r.setRawHeader("Authorization", "Bearer " + QByteArray::fromStdString(request.token));
        if (!request.contentType.isEmpty()) r.setHeader(QNetworkRequest::ContentTypeHeader, request.contentType);
        QNetworkReply* reply = impl->manager->sendCustomRequest(r, request.method, request.body);
        QObject::connect(reply, &QNetworkReply::finished, reply, [reply, done] {
            GraphReply got;
            const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            got.answered = status.isValid();
            got.httpStatus = status.toInt();
            got.transportError = got.answered ? 0 : reply->error();
            if (!got.answered) got.errorText = reply->errorString().toStdString();
            got.body = reply->readAll();
            got.json = Value::parse(got.body.toStdString(), nullptr, false);
            if (got.json.is_discarded()) got.json = nullptr;
            reply->deleteLater();
            done->set_value(std::move(got));
        });
    });
    return answer.get();
}

// ---- The paged read ----

namespace {

// The paging link to follow: on the first request's scheme, host and port
// only, and without a token of its own.
std::optional<QUrl> nextPage(const Value& json, const QUrl& first) {
    const Value* paging = json.is_object() && json.contains("paging") ? &json["paging"] : nullptr;
    if (!paging || !paging->is_object() || !paging->contains("next") || !(*paging)["next"].is_string())
        return std::nullopt;
    QUrl next(QString::fromStdString((*paging)["next"].get<std::string>()));
    if (next.scheme() != first.scheme() || next.host() != first.host() || next.port() != first.port()) {
        HalvoLog("not following a paging link to another host: %s", loggableURL(next).c_str());
        return std::nullopt;
    }
    QUrlQuery query(next);
    query.removeAllQueryItems("access_token");
    next.setQuery(query);
    return next;
}

}  // namespace

PagedRead FacebookGraph::getDataFromFacebook(const QUrl& url, const std::string& token, bool limit, bool dateLimit,
                                             const Fetch& fetch, double now) {
    const int cap = dateLimit ? 20 : (limit ? 10 : 1000);
    const double cutOff = now - 691200.0;
    PagedRead read;
    Value items = Value::array();
    QUrl current = url;
    for (int page = 1;; ++page) {
        GraphRequest request;
        request.url = current;
        request.token = token;
        request.contentType = "application/json";
        const GraphReply reply = fetch(request);
        read.pages = page;
        if (!reply.answered || reply.json.is_null()) {
            read.errorCode = reply.transportError;
            read.malformed = reply.answered && reply.transportError == 0;
            return read;
        }
        if (reply.json.is_object() && reply.json.contains("error")) {
            if (page == 1) {
                HalvoLog("Error from FB from %s : %s", loggableURL(current).c_str(), reply.json["error"].dump().c_str());
                read.errorCode = PagedRead::kGraphErrorCode;
                read.graphError = reply.json["error"];
                return read;
            }
            HalvoLog("Error on subsequent page for  %s : %s", loggableURL(current).c_str(),
                     reply.json["error"].dump().c_str());
            break;
        }
        if (reply.json.is_object() && reply.json.contains("data") && reply.json["data"].is_array())
            for (const Value& item : reply.json["data"]) items.push_back(item);
        else
            items.push_back(reply.json);
        const std::optional<QUrl> next = nextPage(reply.json, url);
        if (dateLimit && next && !items.empty() && items.back().is_object()) {
            const Value& last = items.back();
            const auto created = last.contains("creation_time") && last["creation_time"].is_string()
                                     ? parseGraphDate(last["creation_time"].get<std::string>())
                                     : std::nullopt;
            if (created && *created < cutOff) {
                HalvoLog("stopped after %d pages", page);
                break;
            }
        }
        if (page == cap) {
            HalvoLog("stopped after safetylimit reached");
            break;
        }
        if (!next) break;
        current = *next;
    }
    read.items = std::move(items);
    return read;
}

PagedRead FacebookGraph::getDataFromFacebook(const QUrl& url, const std::string& token, bool limit, bool dateLimit) {
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    return getDataFromFacebook(
        url, token, limit, dateLimit, [this](const GraphRequest& r) { return sendSynchronousRequest(r); }, now);
}

}  // namespace hv::facebook

#include "FacebookGraph.moc"
