// Linked into the studio's test twin only: tells a test which widget holds
// the keyboard and what it shows. When HV_TEST_FOCUS_SOCKET names a path (a
// test sets it, in the private runtime folder it gave the studio), the studio
// listens there (unless another copy of the studio answers there already);
// each connection gets one answer and is closed:
//
//   pid <the studio's process>
//   active <X window of the active window, 0 without one>
//   popup <X window of the open pop-up menu, 0 without one>
//   focus <class name of the focus widget, "-" without one> <its object name>
//   keys <key presses the application has taken since it started>
//   keywindow <X window that took the last of them, 0 before the first>
//   text <what the focus widget shows, newlines as \n>
#include <QApplication>
#include <QEvent>
#include <QLocalServer>
#include <QLocalSocket>
#include <QWindow>
#include <cstdlib>
#include <unistd.h>

#include "tests/support/ShownText.h"

namespace {

QByteArray windowOf(QWidget* widget) {
    return widget ? QByteArray::number(quint64(widget->winId())) : QByteArray("0");
}

class KeyCounter : public QObject {
public:
    // Each press from the window system reaches the window first (then the
    // widget and, unhandled, its parents): counted there, once.
    bool eventFilter(QObject* receiver, QEvent* event) override {
        if (event->type() == QEvent::KeyPress && receiver->isWindowType()) {
            ++presses;
            lastWindow = static_cast<QWindow*>(receiver)->winId();
        }
        return false;
    }
    quint64 presses = 0;
    WId lastWindow = 0;
};

QByteArray answer(const KeyCounter& counter) {
    QWidget* focus = QApplication::focusWidget();
    QByteArray text = hv::test::shownText(focus).toUtf8();
    text.replace('\\', "\\\\").replace('\n', "\\n");
    QByteArray name = focus ? focus->objectName().toUtf8() : QByteArray();
    return "pid " + QByteArray::number(qint64(::getpid())) + "\nactive " + windowOf(QApplication::activeWindow()) + "\npopup " +
           windowOf(QApplication::activePopupWidget()) + "\nfocus " +
           (focus ? QByteArray(focus->metaObject()->className()) : QByteArray("-")) + " " +
           (name.isEmpty() ? QByteArray("-") : name) + "\nkeys " + QByteArray::number(counter.presses) +
           "\nkeywindow " + QByteArray::number(quint64(counter.lastWindow)) + "\ntext " + text +
           "\n";
}

void listen() {
    const char* path = std::getenv("HV_TEST_FOCUS_SOCKET");
    if (!path || !*path || !QCoreApplication::instance()->inherits("QApplication")) return;
    auto* counter = new KeyCounter;
    counter->setParent(qApp);
    qApp->installEventFilter(counter);
    const QString name = QString::fromLocal8Bit(path);
    QLocalSocket probe;
    probe.connectToServer(name);
    if (probe.waitForConnected(1000)) return;  // a first copy answers; this one is about to end
    auto* server = new QLocalServer(qApp);
    QLocalServer::removeServer(name);  // left by a studio that was killed
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(name)) return;
    QObject::connect(server, &QLocalServer::newConnection, server, [server, counter] {
        while (QLocalSocket* peer = server->nextPendingConnection()) {
            QObject::connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            peer->write(answer(*counter));
            peer->disconnectFromServer();
        }
    });
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(listen)
