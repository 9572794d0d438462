#pragma once
// The one place the studio's network managers and WebSocket opens come from.
// A manager made here passes every request, and every redirect it would
// follow, through the loopback guard of test builds (a no-op in the shipped
// studio); a refused request never opens a socket and finishes at once with
// QNetworkReply::ConnectionRefusedError. A request with a body (a POST, a PUT,
// or any other with bytes to send) follows no redirect: its reply ends with the
// redirect's own status, and the log names the host.
#include <QNetworkRequest>
#include <QUrl>
#include <memory>

class QNetworkAccessManager;
class QObject;
class QWebSocket;

namespace hv::net {

// A new manager owned by `parent` (may be null: the caller deletes it).
QNetworkAccessManager* createNetworkAccessManager(QObject* parent);
// The same, owned by the caller.
std::unique_ptr<QNetworkAccessManager> makeNetworkAccessManager();

// Opens `socket` with `request` when the guard allows its host. A refused open
// makes no connection: the socket reports error(QAbstractSocket::ConnectionRefusedError)
// and disconnected() from the event loop, and false is returned.
bool openWebSocket(QWebSocket& socket, const QNetworkRequest& request);

// Whether the guard lets a connection to `url` open (always true while it is
// off; a URL without a host opens no connection and passes).
bool guardAllows(const QUrl& url);

}  // namespace hv::net
