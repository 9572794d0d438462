#pragma once
// A desktop notification server (org.freedesktop.Notifications) on the run's
// session bus, served from a thread of its own: a studio running in the
// test's process reaches it through the bus daemon as it would the desktop's.
// It keeps what one connection (the studio's, named by its unique bus name)
// sends; others on the shared bus are answered and not kept. Needs a
// QCoreApplication and Qt's D-Bus module (header only).
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/Wait.h"

namespace hv::test {

class NotificationServer {
public:
    struct Notification {
        std::string app, summary, body;
    };

    // Keeps the notifications of the connection whose unique name is `sender`.
    explicit NotificationServer(QString sender) : mSender(std::move(sender)), mThread(*this) { mThread.start(); }
    ~NotificationServer() {
        mThread.quit();
        mThread.wait();
    }
    NotificationServer(const NotificationServer&) = delete;
    NotificationServer& operator=(const NotificationServer&) = delete;

    // Waits until the server's name on the bus is its own (a server already
    // there keeps it until it leaves).
    bool serving(double seconds = kGenerousSeconds) const {
        return waitUntil([&] { return mOwned.load(); }, seconds);
    }
    std::vector<Notification> received() const {
        std::lock_guard lock(mLock);
        return mReceived;
    }
    // How many notifications had this summary (title).
    int countOf(const std::string& summary) const {
        int n = 0;
        for (const Notification& shown : received()) n += shown.summary == summary;
        return n;
    }

private:
    static constexpr const char* kName = "org.freedesktop.Notifications";
    static constexpr const char* kPath = "/org/freedesktop/Notifications";

    class Handler : public QDBusVirtualObject {
    public:
        explicit Handler(NotificationServer& server) : mServer(server) {}
        QString introspect(const QString&) const override {
            return QStringLiteral(
                "<interface name=\"org.freedesktop.Notifications\">"
                "<method name=\"Notify\"><arg type=\"s\" direction=\"in\"/><arg type=\"u\" direction=\"in\"/>"
                "<arg type=\"s\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/>"
                "<arg type=\"as\" direction=\"in\"/><arg type=\"a{sv}\" direction=\"in\"/>"
                "<arg type=\"i\" direction=\"in\"/><arg type=\"u\" direction=\"out\"/></method>"
                "<method name=\"GetCapabilities\"><arg type=\"as\" direction=\"out\"/></method>"
                "<method name=\"CloseNotification\"><arg type=\"u\" direction=\"in\"/></method>"
                "<method name=\"GetServerInformation\"><arg type=\"s\" direction=\"out\"/>"
                "<arg type=\"s\" direction=\"out\"/><arg type=\"s\" direction=\"out\"/>"
                "<arg type=\"s\" direction=\"out\"/></method>"
                "</interface>");
        }
        bool handleMessage(const QDBusMessage& message, const QDBusConnection& bus) override {
            if (!message.interface().isEmpty() && message.interface() != kName) return false;
            const QString member = message.member();
            if (member == "Notify") {
                const QList<QVariant> args = message.arguments();
                if (message.service() == mServer.mSender) {
                    std::lock_guard lock(mServer.mLock);
                    mServer.mReceived.push_back({args.value(0).toString().toStdString(),
                                                 args.value(3).toString().toStdString(),
                                                 args.value(4).toString().toStdString()});
                }
                return bus.send(message.createReply(QVariant::fromValue(uint(++mShown))));
            }
            if (member == "GetCapabilities") return bus.send(message.createReply(QStringList{"body"}));
            if (member == "CloseNotification") return bus.send(message.createReply());
            if (member == "GetServerInformation")
                return bus.send(message.createReply({QStringLiteral("stand-in"), QStringLiteral("halvo-tests"),
                                                     QStringLiteral("1"), QStringLiteral("1.2")}));
            return false;
        }

    private:
        NotificationServer& mServer;
        uint mShown = 0;
    };

    // The bus connection and the handler live on this thread, so calls made
    // from the main thread (which waits for the answer) are served here.
    class Serving : public QThread {
    public:
        explicit Serving(NotificationServer& server) : mServer(server) {}

    protected:
        void run() override {
            const QString connection = QStringLiteral("hv-notification-server");
            {
                QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, connection);
                Handler handler(mServer);
                if (bus.isConnected() && bus.registerVirtualObject(kPath, &handler)) {
                    QDBusConnectionInterface* names = bus.interface();
                    names->registerService(kName, QDBusConnectionInterface::QueueService,
                                           QDBusConnectionInterface::DontAllowReplacement);
                    QTimer owned;  // the name may come later, when a server before this one leaves
                    QObject::connect(&owned, &QTimer::timeout, [&] {
                        if (names->serviceOwner(kName).value() == bus.baseService()) {
                            mServer.mOwned = true;
                            owned.stop();
                        }
                    });
                    owned.start(50);
                    exec();
                    names->unregisterService(kName);
                    bus.unregisterObject(kPath);
                }
            }
            QDBusConnection::disconnectFromBus(connection);
        }

    private:
        NotificationServer& mServer;
    };

    const QString mSender;
    mutable std::mutex mLock;
    std::vector<Notification> mReceived;
    std::atomic<bool> mOwned{false};
    Serving mThread;
};

}  // namespace hv::test
