#include "destinations/switchboard/SwitchboardRules.h"

#include <algorithm>
#include <cmath>

#include <QCollator>
#include <QUrl>

#include "destinations/exchange/OwnApplication.h"
#include "destinations/switchboard/SwitchboardConstants.h"

namespace hv::switchboard {

namespace {

std::string encoded(const std::string& text) {
    return QUrl::toPercentEncoding(QString::fromStdString(text)).toStdString();
}

bool isSource(const Value& stream) {
    const auto found = stream.find("SourceStreamId");
    return found == stream.end() || !found->is_number() || found->get<double>() == 0;
}

std::string text(const Value& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

std::optional<std::string> idText(const Value& id) {
    if (id.is_number_integer()) return std::to_string(id.get<long long>());
    if (id.is_number()) {
        const double value = id.get<double>();
        if (std::floor(value) == value && std::abs(value) < 1e15) return std::to_string((long long)value);
    }
    return std::nullopt;
}

std::optional<std::vector<StreamItem>> streamItems(const Value& reply) {
    if (!reply.is_array()) return std::nullopt;
    std::vector<StreamItem> items;
    for (const Value& stream : reply) {
        if (!stream.is_object() || !isSource(stream)) continue;
        const std::optional<std::string> id = idText(stream.value("Id", Value()));
        if (!id) continue;
        StreamItem item{*id, text(stream, "Label"), ""};
        if (QString::fromStdString(item.title).size() > 50) item.toolTip = item.title;
        items.push_back(std::move(item));
    }
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(items.begin(), items.end(), [&](const StreamItem& a, const StreamItem& b) {
        return collator.compare(QString::fromStdString(a.title), QString::fromStdString(b.title)) < 0;
    });
    return items;
}

std::size_t selectedIndex(const std::vector<StreamItem>& items, const std::string& last) {
    for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i].id == last) return i;
    return 0;
}

std::optional<std::string> streamURL(const Value& reply) {
    if (!reply.is_object()) return std::nullopt;
    const auto locations = reply.find("Locations");
    const std::string key = text(reply, "StreamKey");
    if (locations == reply.end() || !locations->is_array() || locations->empty() || key.empty()) return std::nullopt;
    const Value* chosen = &(*locations)[0];
    if (const auto preferred = idText(reply.value("PreferredLocationId", Value())))
        for (const Value& location : *locations)
            if (location.is_object() && idText(location.value("Id", Value())) == preferred) {
                chosen = &location;
                break;
            }
    if (!chosen->is_object()) return std::nullopt;
    const std::string ingest = text(*chosen, "RtmpAddress");
    if (ingest.empty()) return std::nullopt;
    return ingest + "/" + key;
}

std::optional<std::string> redirectPage(const UserDefaults& defaults) {
    return exchange::redirectPageFor(kOwnApplication, HOST_SWITCHBOARD_API, kRedirectPath, defaults);
}

std::optional<QUrl> authorizeURL(const UserDefaults& defaults, const std::string& state, const std::string& nonce) {
    const auto accounts = hostSetting(HOST_SWITCHBOARD_ACCOUNTS, defaults);
    const auto cloud = hostSetting(HOST_SWITCHBOARD_CLOUD, defaults);
    const auto redirect = redirectPage(defaults);
    if (!accounts || !cloud || !redirect) return std::nullopt;
    const std::string clientID =
        exchange::clientIdFor(kOwnApplication, SWITCHBOARD_CLIENT_ID, kDefaultClientID, defaults);
    const std::pair<const char*, std::string> fields[] = {
        {"client_id", clientID},   {"scope", kScopes},   {"redirect_uri", *redirect},
        {"response_type", "code"}, {"resource", *cloud}, {"state", state},
        {"nonce", nonce},
    };
    std::string query;
    for (const auto& [name, value] : fields)
        query += (query.empty() ? "" : "&") + std::string(name) + "=" + encoded(value);
    QUrl url(QString::fromStdString(httpsURL(*accounts, kAuthorizePath)));
    url.setQuery(QString::fromStdString(query), QUrl::StrictMode);
    return url;
}

std::string streamsPath(const std::string& customerID) { return "/1.0/customers/" + encoded(customerID) + "/streams"; }
std::string streamKeyPath(const std::string& customerID, const std::string& streamID) {
    return streamsPath(customerID) + "/" + encoded(streamID) + "/stream-key";
}
std::string streamPagePath(const std::string& streamID) { return "/connect/streams/" + encoded(streamID); }

}  // namespace hv::switchboard
