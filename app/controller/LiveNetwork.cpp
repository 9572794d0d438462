#include "app/controller/LiveNetwork.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkInformation>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include "foundation/HalvoLogger.h"
#include "neighbours/SettingsKeys.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/net/NetworkAccess.h"

namespace hv {

namespace {

std::string stringSetting(UserDefaults& defaults, const char* key, const char* fallback) {
    const Value value = defaults.objectForKey(key);
    return value.is_string() && !value.get<std::string>().empty() ? value.get<std::string>() : fallback;
}

class PollingOperation : public ReachabilityOperation {
public:
    PollingOperation(std::string host, double pollSeconds, std::function<void()> fired) {
        mThread = std::thread([this, host = std::move(host), pollSeconds, fired = std::move(fired)] {
            std::unique_lock<std::mutex> lock(mLock);
            while (!mCancelled) {
                lock.unlock();
                const bool up = QtLiveNetwork::probeHost(host, 2.0);
                lock.lock();
                if (mCancelled) return;
                if (up) {
                    lock.unlock();
                    fired();
                    return;
                }
                mWake.wait_for(lock, std::chrono::duration<double>(pollSeconds), [this] { return mCancelled; });
            }
        });
    }
    ~PollingOperation() override {
        cancel();
        if (mThread.joinable()) mThread.join();
    }
    void cancel() override {
        std::lock_guard<std::mutex> guard(mLock);
        mCancelled = true;
        mWake.notify_all();
    }

private:
    std::mutex mLock;
    std::condition_variable mWake;
    bool mCancelled = false;
    std::thread mThread;
};

}  // namespace

QtLiveNetwork::QtLiveNetwork(UserDefaults& defaults, double pollSeconds)
    : mDefaults(defaults), mPollSeconds(pollSeconds) {}

std::string QtLiveNetwork::testURL() const { return stringSetting(mDefaults, kTestURLKey.text(), kDefaultTestURL); }

std::string QtLiveNetwork::watchedHost() const { return stringSetting(mDefaults, kHostKey.text(), kDefaultHost); }

bool QtLiveNetwork::probeHost(const std::string& hostAndPort, double seconds) {
    std::string host = hostAndPort, port = "443";
    const auto colon = hostAndPort.rfind(':');
    if (colon != std::string::npos && hostAndPort.find(']') == std::string::npos && hostAndPort.find(':') == colon) {
        host = hostAndPort.substr(0, colon);
        port = hostAndPort.substr(colon + 1);
    }
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return false;
    bool up = false;
    for (addrinfo* a = found; a && !up; a = a->ai_next) {
        const int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
            up = true;
        } else if (errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            if (poll(&p, 1, int(seconds * 1000)) == 1) {
                int error = 0;
                socklen_t length = sizeof error;
                up = getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
            }
        }
        close(fd);
    }
    freeaddrinfo(found);
    return up;
}

bool QtLiveNetwork::reachable() {
    // The network information object lives on the application's thread.
    QCoreApplication* app = QCoreApplication::instance();
    if (app && QThread::currentThread() == app->thread() && QNetworkInformation::loadDefaultBackend()) {
        if (QNetworkInformation* info = QNetworkInformation::instance())
            if (info->reachability() != QNetworkInformation::Reachability::Unknown)
                return info->reachability() == QNetworkInformation::Reachability::Online;
    }
    return probeHost(watchedHost(), 2.0);
}

bool QtLiveNetwork::testConnection() {
    HalvoLog("testing connectivity");
    bool succeeded = false;
    if (QCoreApplication::instance()) {
        // A manager and an event loop of this thread's own: the caller is not
        // the main thread.
        const std::unique_ptr<QNetworkAccessManager> network = net::makeNetworkAccessManager();
        QNetworkAccessManager& manager = *network;
        QNetworkRequest request{QUrl(QString::fromStdString(testURL()))};
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
        request.setTransferTimeout(int(kTestTimeout * 1000));
        QNetworkReply* reply = manager.get(request);
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        timer.start(int(kTestTimeout * 1000));
        if (!reply->isFinished()) loop.exec();
        succeeded = reply->isFinished() && reply->error() == QNetworkReply::NoError && !reply->readAll().isEmpty();
        reply->abort();
        delete reply;
    }
    HalvoLog(succeeded ? "test succeeded" : "test failed");
    return succeeded;
}

std::unique_ptr<ReachabilityOperation> QtLiveNetwork::whenReachable(std::function<void()> fired) {
    return std::make_unique<PollingOperation>(watchedHost(), mPollSeconds, std::move(fired));
}

}  // namespace hv
