#include "plugins/streamdeck/StreamDeckConnection.h"

#include <QUrl>

#include "foundation/HalvoLogger.h"
#include "platform/foundation/BoundedValue.h"

namespace hv::streamdeck {
namespace {

std::string fieldText(const Value& object, const char* key) {
    return object.is_object() && object.contains(key) && object[key].is_string() ? object[key].get<std::string>()
                                                                                   : std::string();
}

}  // namespace

StreamDeckConnection::StreamDeckConnection(int port, std::string pluginUUID, std::string registerEvent,
                                           std::function<void(const StreamDeckEvent&)> delegate,
                                           std::function<void()> closed)
    : mPort(port),
      mPluginUUID(std::move(pluginUUID)),
      mRegisterEvent(std::move(registerEvent)),
      mDelegate(std::move(delegate)),
      mClosed(std::move(closed)) {
    connect(&mSocket, &QWebSocket::connected, this,
            [this] { send({{"event", mRegisterEvent}, {"uuid", mPluginUUID}}); });
    connect(&mSocket, &QWebSocket::textMessageReceived, this, [this](const QString& text) {
        if (auto event = eventFromMessage(text.toStdString()); event && mDelegate) mDelegate(*event);
    });
    connect(&mSocket, &QWebSocket::disconnected, this, [this] {
        HalvoLog("Stream Deck connection closed: %s (%d)", mSocket.closeReason().toUtf8().constData(),
                 int(mSocket.closeCode()));
        if (mClosed) mClosed();
    });
}

void StreamDeckConnection::connectToHost() {
    mSocket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(mPort)));
}

std::optional<StreamDeckEvent> StreamDeckConnection::eventFromMessage(const std::string& text) {
    const Value message = parseBoundedJson(text, kSocketMessageLimits, "A Stream Deck message");
    if (!message.is_object() || fieldText(message, "event").empty()) return std::nullopt;
    StreamDeckEvent event;
    event.event = fieldText(message, "event");
    event.action = fieldText(message, "action");
    event.context = fieldText(message, "context");
    if (message.contains("payload") && message["payload"].is_object()) event.payload = message["payload"];
    event.device = fieldText(event.payload, "device");
    if (event.device.empty()) event.device = fieldText(message, "device");
    event.message = message;
    return event;
}

void StreamDeckConnection::send(const Value& message) {
    mSocket.sendTextMessage(QString::fromStdString(message.dump(-1, ' ', false, Value::error_handler_t::replace)));
}

void StreamDeckConnection::setTitle(const std::string& title, const std::string& context) {
    send({{"event", "setTitle"}, {"context", context}, {"payload", {{"title", title}, {"target", 0}}}});
}

void StreamDeckConnection::setImage(const std::string& image, const std::string& context) {
    send({{"event", "setImage"}, {"context", context}, {"payload", {{"image", image}, {"target", 0}}}});
}

void StreamDeckConnection::setState(int state, const std::string& context) {
    send({{"event", "setState"}, {"context", context}, {"payload", {{"state", state}}}});
}

void StreamDeckConnection::setSettings(const Value& settings, const std::string& context) {
    send({{"event", "setSettings"}, {"context", context}, {"payload", settings}});
}

void StreamDeckConnection::getSettings(const std::string& context) {
    send({{"event", "getSettings"}, {"context", context}});
}

void StreamDeckConnection::sendToPropertyInspector(const Value& payload, const std::string& action,
                                                   const std::string& context, const std::string& device) {
    Value message = {{"event", "sendToPropertyInspector"}, {"action", action}, {"context", context}, {"payload", payload}};
    if (!device.empty()) message["device"] = device;
    send(message);
}

}  // namespace hv::streamdeck
