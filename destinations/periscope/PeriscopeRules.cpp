#include "destinations/periscope/PeriscopeRules.h"

#include <cmath>

#include <QUrl>

namespace hv::periscope {

namespace {

std::string encoded(const std::string& text) {
    return QUrl::toPercentEncoding(QString::fromStdString(text)).toStdString();
}

std::string text(const Value& object, const char* key) {
    if (!object.is_object()) return "";
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

Value createBody(const std::string& region, std::optional<double> aspect) {
    Value body = {{"region", region}};
    if (std::abs(aspect.value_or(16.0 / 9.0) - 2.1333334) < 0.01) body["is360"] = "YES";
    return body;
}

Value publishBody(const std::string& broadcastID, const std::string& title, bool tweet) {
    Value body = {{"broadcast_id", broadcastID}, {"title", title}, {"enable_super_hearts", true}};
    if (!tweet) body["should_not_tweet"] = true;
    return body;
}

std::optional<Created> readCreateReply(const Value& reply, bool secure) {
    if (!reply.is_object() || reply.contains("error")) return std::nullopt;
    const Value encoder = reply.value("encoder", Value());
    const std::string ingest = text(encoder, secure ? "rtmps_url" : "rtmp_url");
    const std::string key = text(encoder, "stream_key");
    const std::string id = text(reply.value("broadcast", Value()), "id");
    if (ingest.empty() || key.empty() || id.empty()) return std::nullopt;
    return Created{id, ingest + "/" + key};
}

std::string broadcastPagePath(const std::string& broadcastID) { return "/w/" + encoded(broadcastID); }
std::string broadcastQueryPath(const std::string& broadcastID) { return "/v1/broadcast?id=" + encoded(broadcastID); }

}  // namespace hv::periscope
