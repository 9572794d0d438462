#pragma once
// The remote-control bridge between the push-button deck's plug-in and the
// studio. The studio connects to its Unix socket (a peer of another user is
// refused), tells it the names of the getters and setters it answers, and
// answers the requests the bridge passes on:
//   from the studio: {"getters": [...], "setters": [...]}, {"id": n, "reply": v}
//   to the studio:   {"id": n, "get"|"set": name, "params": {string: string}}
// The plug-in's side is HTTP on 127.0.0.1 at a free port: GET "/get<Name>?…"
// and "/set<Name>?…" (BridgeRoutes decides), answered with the studio's reply
// as JSON, 503 while no studio is connected and 504 when it has not answered
// by the deadline. The port and the run's token are in the access file.
// Runs on the thread of its Qt event loop.
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "helpers/remote/BridgeRoutes.h"

namespace hv::remote {

class RemoteBridge {
public:
    struct Options {
        std::filesystem::path socket;      // where the studio connects
        std::filesystem::path accessFile;  // {"port", "token"}, 0600
        double deadlineSeconds = 30;       // for the studio's answer, and for a request to arrive whole
        int maxClients = 32;               // HTTP connections at once; more are closed at once
    };
    explicit RemoteBridge(Options options);
    ~RemoteBridge();  // removes the access file and the socket
    RemoteBridge(const RemoteBridge&) = delete;
    RemoteBridge& operator=(const RemoteBridge&) = delete;

    // Listens on both sides and writes the access file.
    bool start(std::string* error);
    std::uint16_t port() const { return mAccess.port; }
    bool studioConnected() const { return mNames.has_value(); }

private:
    struct Client {
        std::string received;
        std::optional<std::int64_t> waitingFor;  // the id of the request the studio has
    };

    void studioArrived();
    void studioRead();
    void studioLeft(QLocalSocket* socket);
    void studioSaid(const Value& message);
    void clientArrived();
    void clientRead(QTcpSocket* socket);
    void clientTimedOut(QTcpSocket* socket);
    void ask(QTcpSocket* socket, const Value& request);
    void answer(QTcpSocket* socket, int status, const std::string& body);

    Options mOptions;
    BridgeAccess mAccess;
    QLocalServer mStudioServer;
    QTcpServer mHttpServer;
    QPointer<QLocalSocket> mStudio;
    std::string mStudioBuffer;
    std::optional<StudioNames> mNames;
    std::map<QTcpSocket*, Client> mClients;
    std::map<std::int64_t, QTcpSocket*> mWaiting;
    std::int64_t mNextId = 1;
    // The receiver of every connection to the servers and sockets above. It is
    // destroyed first: the servers delete their sockets as they go, and a
    // socket closing then signals, with no handler left to run on members
    // already destroyed.
    QObject mHandlers;
};

}  // namespace hv::remote
