#pragma once
// The plug-in's side of the remote-control channel: finds the studio's
// bridge on this host, keeps its base URL ("http://127.0.0.1:<port>") and the
// run's token, and sends the commands the buttons need as GET requests whose
// JSON replies come back as calls on the Qt main thread.
//
// Finding the bridge: Avahi's browser reports "_halvoliveremote._tcp"
// services; only one Avahi flags as this host's counts, and only its port is
// used. While no Avahi daemon answers, the port comes from the bridge's access
// file, which always supplies the token. A found port counts once the studio
// behind it answers a first request; then `resolved` is called.
//
// Requests never block: each reply is a call of its own, and a caller that
// needs one reply before its next command chains them. A request that comes
// back with nothing (no bridge, no studio, 30 s passed) forgets the base URL
// and starts the search again.
#include <QNetworkAccessManager>
#include <QObject>
#include <QTimer>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"
#include "plugins/streamdeck/RemoteServiceBrowser.h"

namespace hv::streamdeck {

// What the plug-in uses of the channel (a fake in tests).
class RemoteCommands {
public:
    // The decoded reply, the marker text kNotJSON for a reply that is not
    // JSON, or nothing.
    using Reply = std::function<void(const std::optional<Value>& reply)>;
    virtual ~RemoteCommands() = default;
    // `command` is the path below the base URL with its query, escaped.
    virtual void makeRequest(const std::string& command, Reply reply) = 0;
    virtual bool connected() const = 0;
    virtual void searchForService() = 0;
};

// The result of a reply that is not JSON: a plain text, never a parsed object.
inline constexpr const char* kNotJSON = R"({"not":"json"})";

class HVRemoteControllerReceiver : public QObject, public RemoteCommands {
public:
    struct Options {
        std::filesystem::path accessFile;     // the bridge's {"port", "token"}
        int transferTimeoutMs = 30000;        // a request's whole time
        int searchIntervalMs = 1000;          // between tries while searching
        bool useAvahi = true;
    };
    // `resolved` is the delegate's call (HVRemoteControllerDelegate).
    HVRemoteControllerReceiver(Options options, std::function<void()> resolved);
    ~HVRemoteControllerReceiver() override;

    void searchForService() override;
    void makeRequest(const std::string& command, Reply reply) override;
    bool connected() const override { return mConnected; }
    void setConnected(bool connected) { mConnected = connected; }
    // Marks the channel usable and tells the delegate.
    void resolved();

    const std::string& addressString() const { return mAddressString; }

    // The non-JSON log counter, process-wide (tests reset it).
    static void resetJSONFailureLog();

private:
    void trySearch();
    void confirm(std::uint16_t port, const std::string& token);
    void sendRequest(const std::string& url, const std::string& token, Reply reply);
    std::optional<Value> result(int status, bool failed, const QString& error, const QByteArray& data);

    Options mOptions;
    std::function<void()> mDelegateResolved;
    QNetworkAccessManager mLoader;
    std::unique_ptr<RemoteServiceBrowser> mServiceBrowser;
    QTimer mSearchTimer;
    bool mSearching = false;
    bool mConfirming = false;
    std::optional<bool> mDaemon;             // nothing until Avahi's client has said
    std::optional<std::uint16_t> mAnnounced; // the port of this host's announcement
    std::string mAddressString;              // empty while searching
    std::string mToken;
    bool mConnected = false;
};

}  // namespace hv::streamdeck
