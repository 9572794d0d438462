#include "helpers/remote/RemoteBridge.h"

#include <QTimer>

#include <unistd.h>

#include <cstdio>

#include "platform/ipc/XPCConnection.h"

namespace hv::remote {
namespace {

// 64 MiB, or 67,108,864 bytes; passed to takeMessage as the limit for one message.
constexpr std::size_t kMaxStudioMessage = 64 << 20;  // a reply with pictures

void say(const std::string& text) { std::fprintf(stderr, "halvovida-remote-bridge: %s\n", text.c_str()); }

std::string errorBody(int status) { return Value{{"error", reasonPhrase(status)}}.dump(); }

}  // namespace

RemoteBridge::RemoteBridge(Options options) : mOptions(std::move(options)) {}

RemoteBridge::~RemoteBridge() {
    // Only a file that is still this run's: a newer bridge may have replaced it.
    if (const auto written = readAccessFile(mOptions.accessFile); written && written->token == mAccess.token)
        ::unlink(mOptions.accessFile.c_str());
    mStudioServer.close();
    mHttpServer.close();
    for (auto& [socket, client] : mClients) {
        // Cut before abort, which signals disconnected: that handler erases from mClients and
        // would pull the entry out from under this loop.
        QObject::disconnect(socket, nullptr, nullptr, nullptr);
        socket->abort();
        socket->deleteLater();
    }
}

bool RemoteBridge::start(std::string* error) {
    auto fail = [error](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    mAccess.token = BridgeAccess::makeToken();
    if (mAccess.token.empty()) return fail("no random bytes for the token");

    // A socket file left by a run that ended abruptly would make listen fail.
    QLocalServer::removeServer(QString::fromStdString(mOptions.socket.string()));
    if (!mStudioServer.listen(QString::fromStdString(mOptions.socket.string())))
        return fail("cannot listen on " + mOptions.socket.string() + ": " + mStudioServer.errorString().toStdString());
    QObject::connect(&mStudioServer, &QLocalServer::newConnection, &mHandlers, [this] { studioArrived(); });

    // Port 0 lets the system choose a free port, so the number is known only after listening.
    if (!mHttpServer.listen(QHostAddress::LocalHost, 0))
        return fail("cannot listen on 127.0.0.1: " + mHttpServer.errorString().toStdString());
    mHttpServer.setMaxPendingConnections(mOptions.maxClients);
    QObject::connect(&mHttpServer, &QTcpServer::newConnection, &mHandlers, [this] { clientArrived(); });
    mAccess.port = mHttpServer.serverPort();

    std::string why;
    // Written last, so that a plug-in that finds the file finds both sides already listening.
    if (!writeAccessFile(mOptions.accessFile, mAccess, &why))
        return fail("cannot write " + mOptions.accessFile.string() + ": " + why);
    say("listening on 127.0.0.1:" + std::to_string(mAccess.port));
    return true;
}

// ---- The studio's side ----

void RemoteBridge::studioArrived() {
    while (QLocalSocket* socket = mStudioServer.nextPendingConnection()) {
        // Checked before the socket becomes mStudio, so a refused peer does not displace the
        // studio that is connected.
        if (!ipc::peerIsThisUser(int(socket->socketDescriptor()))) {
            say("refused a connection from another user");
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // A studio that connects again replaces the one before.
        if (mStudio) {
            QLocalSocket* old = mStudio;
            // Without this, the abort in studioLeft would signal disconnected and enter studioLeft
            // a second time. Questions the old studio still had end with 503; they are not sent to
            // the new one.
            QObject::disconnect(old, nullptr, nullptr, nullptr);
            studioLeft(old);
        }
        mStudio = socket;
        mStudioBuffer.clear();
        QObject::connect(socket, &QLocalSocket::readyRead, &mHandlers, [this] { studioRead(); });
        QObject::connect(socket, &QLocalSocket::disconnected, &mHandlers, [this, socket] { studioLeft(socket); });
    }
}

void RemoteBridge::studioRead() {
    if (!mStudio) return;
    const QByteArray bytes = mStudio->readAll();
    mStudioBuffer.append(bytes.constData(), std::size_t(bytes.size()));
    // One read may bring part of a message or several at once, so messages are taken until no
    // whole one is left; the remainder waits in mStudioBuffer for the next read.
    for (;;) {
        bool broken = false;
        const std::optional<Value> message = ipc::takeMessage(mStudioBuffer, broken, kMaxStudioMessage);
        if (broken) {
            say("the studio sent a message that is not one; closing");
            QLocalSocket* socket = mStudio;
            QObject::disconnect(socket, nullptr, nullptr, nullptr);
            studioLeft(socket);
            return;
        }
        if (!message) return;
        studioSaid(*message);
        if (!mStudio) return;
    }
}

void RemoteBridge::studioSaid(const Value& message) {
    // A new list replaces the earlier one whole, so names missing from it are no longer passed on.
    if (auto names = StudioNames::fromMessage(message)) {
        mNames = std::move(names);
        return;
    }
    if (!message.is_object() || !message.contains("id") || !message.contains("reply") ||
        !message["id"].is_number_integer())
        return;
    const auto waiting = mWaiting.find(message["id"].get<std::int64_t>());
    if (waiting == mWaiting.end()) return;  // its client left, or the deadline passed
    QTcpSocket* socket = waiting->second;
    mWaiting.erase(waiting);
    // With the default handler, dump throws on text that is not valid UTF-8; this one puts a
    // replacement character there instead.
    answer(socket, 200, message["reply"].dump(-1, ' ', false, Value::error_handler_t::replace));
}

void RemoteBridge::studioLeft(QLocalSocket* socket) {
    if (socket != mStudio) {
        socket->deleteLater();
        return;
    }
    mStudio = nullptr;
    mNames.reset();
    mStudioBuffer.clear();
    socket->abort();
    socket->deleteLater();
    // Its questions will not be answered.
    const auto waiting = std::move(mWaiting);
    mWaiting.clear();
    for (const auto& [id, client] : waiting) answer(client, 503, errorBody(503));
}

// ---- The plug-in's side ----

void RemoteBridge::clientArrived() {
    while (QTcpSocket* socket = mHttpServer.nextPendingConnection()) {
        if (int(mClients.size()) >= mOptions.maxClients) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        mClients[socket] = Client{};
        QObject::connect(socket, &QTcpSocket::readyRead, &mHandlers, [this, socket] { clientRead(socket); });
        QObject::connect(socket, &QTcpSocket::disconnected, &mHandlers, [this, socket] {
            if (auto found = mClients.find(socket); found != mClients.end()) {
                if (found->second.waitingFor) mWaiting.erase(*found->second.waitingFor);
                mClients.erase(found);
            }
            socket->deleteLater();
        });
        // One timer covers the whole exchange and is not restarted: with 30 s, a request that
        // takes 10 s to arrive leaves the studio 20 s. As the socket's child it is deleted with
        // it.
        auto* deadline = new QTimer(socket);
        deadline->setSingleShot(true);
        QObject::connect(deadline, &QTimer::timeout, &mHandlers, [this, socket] { clientTimedOut(socket); });
        deadline->start(int(mOptions.deadlineSeconds * 1000));
    }
}

void RemoteBridge::clientRead(QTcpSocket* socket) {
    auto found = mClients.find(socket);
    if (found == mClients.end()) return;
    // Refers into mClients, where answer erases the entry, so it must not be used after answering.
    Client& client = found->second;
    const QByteArray bytes = socket->readAll();
    if (client.waitingFor) return;  // one request a connection: the rest is ignored
    // received never grows past this sum, so the subtraction cannot wrap below zero; bytes beyond
    // it are dropped.
    const std::size_t room = kMaxRequestLine + kMaxHeaderBytes + 2 - client.received.size();
    client.received.append(bytes.constData(), std::min(room, std::size_t(bytes.size())));
    const ParsedRequest parsed = parseRequest(client.received);
    switch (parsed.state) {
        case ParsedRequest::State::Incomplete:
            return;
        case ParsedRequest::State::Refused:
            answer(socket, parsed.status, errorBody(parsed.status));
            return;
        case ParsedRequest::State::Complete:
            break;
    }
    // mNames is also empty between a studio's connecting and its list arriving, so requests in
    // that time get 503.
    const BridgeDecision decision = decide(parsed.request, mAccess, mNames);
    if (decision.status != 0)
        answer(socket, decision.status, errorBody(decision.status));
    else
        ask(socket, decision.request);
}

void RemoteBridge::ask(QTcpSocket* socket, const Value& request) {
    // Numbers are not used twice in a run, so a late reply to a question that timed out cannot
    // reach another client.
    const std::int64_t id = mNextId++;
    Value message = request;
    message["id"] = id;
    const std::string frame = ipc::frameMessage(message);
    if (!mStudio || mStudio->write(frame.data(), qint64(frame.size())) != qint64(frame.size())) {
        answer(socket, 503, errorBody(503));
        return;
    }
    // Recorded only after the whole frame was accepted, and in both directions: whoever ends the
    // wait must clear the number from mWaiting too.
    mClients[socket].waitingFor = id;
    mWaiting[id] = socket;
}

void RemoteBridge::clientTimedOut(QTcpSocket* socket) {
    auto found = mClients.find(socket);
    if (found == mClients.end()) return;
    // A question already with the studio ends as 504; a request that never became whole ends as
    // 408.
    if (found->second.waitingFor) {
        mWaiting.erase(*found->second.waitingFor);
        found->second.waitingFor.reset();
        answer(socket, 504, errorBody(504));
    } else {
        answer(socket, 408, errorBody(408));
    }
}

void RemoteBridge::answer(QTcpSocket* socket, int status, const std::string& body) {
    auto found = mClients.find(socket);
    if (found == mClients.end()) return;
    if (found->second.waitingFor) mWaiting.erase(*found->second.waitingFor);
    // Erased before the write, so the client stops counting towards maxClients and gets no second
    // answer. The disconnected handler then only has the socket left to delete.
    mClients.erase(found);
    const std::string response = httpResponse(status, body);
    socket->write(response.data(), qint64(response.size()));
    socket->disconnectFromHost();  // after what was written has gone
}

}  // namespace hv::remote
