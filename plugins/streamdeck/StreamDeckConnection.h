#pragma once
// The plug-in's WebSocket to the Stream Deck host at ws://127.0.0.1:<port>,
// speaking the host's public plug-in protocol: it registers with
// {"event": <registerEvent>, "uuid": <pluginUUID>} when the socket opens, turns
// each incoming message into one call of its delegate by its "event", and
// sends the plug-in's calls. When the socket closes, `closed` is called.
#include <QObject>
#include <QWebSocket>

#include <functional>
#include <string>

#include "platform/foundation/Value.h"

namespace hv::streamdeck {

// What the plug-in sends the host.
class StreamDeckOutput {
public:
    virtual ~StreamDeckOutput() = default;
    virtual void setTitle(const std::string& title, const std::string& context) = 0;  // target 0
    virtual void setImage(const std::string& image, const std::string& context) = 0;  // target 0
    virtual void setState(int state, const std::string& context) = 0;
    virtual void setSettings(const Value& settings, const std::string& context) = 0;
    virtual void getSettings(const std::string& context) = 0;
    virtual void sendToPropertyInspector(const Value& payload, const std::string& action, const std::string& context,
                                         const std::string& device) = 0;
};

// What the host tells the plug-in: the event's name, the action identifier,
// the context, the payload and the device ("device" of the payload, else of
// the message). Other fields of the message come along in `message`.
struct StreamDeckEvent {
    std::string event, action, context, device;
    Value payload = Value::object();
    Value message = Value::object();
};

class StreamDeckConnection : public QObject, public StreamDeckOutput {
public:
    StreamDeckConnection(int port, std::string pluginUUID, std::string registerEvent,
                         std::function<void(const StreamDeckEvent&)> delegate, std::function<void()> closed);
    void connectToHost();

    void setTitle(const std::string& title, const std::string& context) override;
    void setImage(const std::string& image, const std::string& context) override;
    void setState(int state, const std::string& context) override;
    void setSettings(const Value& settings, const std::string& context) override;
    void getSettings(const std::string& context) override;
    void sendToPropertyInspector(const Value& payload, const std::string& action, const std::string& context,
                                 const std::string& device) override;

    // One incoming message as the delegate's event; nothing for a message
    // that is not an object with an "event" text.
    static std::optional<StreamDeckEvent> eventFromMessage(const std::string& text);

private:
    void send(const Value& message);

    int mPort;
    std::string mPluginUUID, mRegisterEvent;
    std::function<void(const StreamDeckEvent&)> mDelegate;
    std::function<void()> mClosed;
    QWebSocket mSocket;
};

}  // namespace hv::streamdeck
