/*
 * Sorts Graph answers and typed text into usable post targets without keeping any state.
 * pagesFromItems handles an answer that brought Pages and pagesFailure one that did not;
 * crossPostingEntries builds the list that the counting and action functions then take. String
 * fields are read through a helper that turns a missing or mistyped field into an empty string, so
 * odd JSON leads to a skipped item or a default.
 */
#include "destinations/facebook/FacebookTargets.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>

#include <QNetworkReply>

#include "destinations/facebook/FacebookLive.h"

namespace hv::facebook {

namespace {
std::string member(const Value& v, const char* key) {
    return v.is_object() && v.contains(key) && v[key].is_string() ? v[key].get<std::string>() : std::string();
}

bool listed(const Value& list, const std::string& id) {
    if (!list.is_array()) return false;
    for (const Value& v : list)
        if (v.is_string() && v.get<std::string>() == id) return true;
    return false;
}

// The leading decimal number of `s`; none without leading digits or past 64 bits.
std::optional<long long> leadingNumber(const std::string& s) {
    // strtoll itself would skip white space and take a sign, so the first character has to be a
    // digit: "-5" and " 5" give none, "123/x" gives 123.
    if (s.empty() || !std::isdigit(static_cast<unsigned char>(s[0]))) return std::nullopt;
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
    // reject a good number.
    errno = 0;
    const long long n = std::strtoll(s.c_str(), nullptr, 10);
    if (errno == ERANGE) return std::nullopt;
    return n;
}
}  // namespace

std::vector<PageEntry> pagesFromItems(const Value& items, std::vector<std::string>* leftOut) {
    std::vector<PageEntry> pages;
    if (!items.is_array()) return pages;
    for (const Value& item : items) {
        PageEntry page{member(item, "id"), member(item, "name_with_location_descriptor"), member(item, "access_token"),
                       item.is_object() && item.contains("location") ? item["location"] : Value()};
        if (page.id.empty() || page.name.empty() || page.token.empty()) {
            // The id can be empty here, when the id itself is what the item lacks.
            if (leftOut) leftOut->push_back(page.id);
            continue;
        }
        pages.push_back(std::move(page));
    }
    return pages;
}

bool networkAway(int errorCode) {
    return offline(errorCode) || errorCode == QNetworkReply::SslHandshakeFailedError ||
           errorCode == QNetworkReply::ConnectionRefusedError || errorCode == QNetworkReply::TimeoutError ||
           errorCode == QNetworkReply::OperationCanceledError;
}

PagesFailure pagesFailure(const PagedRead& read, int attempts) {
    // The order matters: Graph's error fields are looked at after malformed replies and transport
    // failures are ruled out, and a transient error is tested before its type, so a transient
    // OAuthException is retried up to attempt 3 and signs out from attempt 4.
    if (read.malformed) return PagesFailure::Malformed;
    if (read.errorCode != PagedRead::kGraphErrorCode) return networkAway(read.errorCode) ? PagesFailure::NoConnection : PagesFailure::Other;
    if (!read.graphError.is_object()) return PagesFailure::Quiet;
    const Value transient = read.graphError.value("is_transient", Value());
    if (transient.is_boolean() && transient.get<bool>() && attempts <= 3) return PagesFailure::Retry;
    if (read.graphError.value("type", "") == "OAuthException") return PagesFailure::SignOutSilently;
    return PagesFailure::SignOutWithMessage;
}

std::string firstName(const std::string& userName) {
    const auto end = std::find_if(userName.begin(), userName.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
    return std::string(userName.begin(), end);
}

bool eventExpired(const Value& event, double now) {
    std::optional<double> end = parseGraphDate(member(event, "end_time"));
    if (!end) end = parseGraphDate(member(event, "start_time"));
    // 2592000 s is 30 days of 86400 s. An event with no readable date is kept.
    return end && *end < now - 2592000.0;
}

bool eventListedFor(const Value& event, const std::string& identity, const std::string& userID) {
    if (!event.is_object() || !event.contains("owner")) return true;
    return member(event["owner"], "id") == identity || identity == userID;
}

std::optional<long long> addByIDNumber(const std::string& raw, const std::string& webHost) {
    const char* space = " \t\r\n";
    const auto from = raw.find_first_not_of(space);
    const std::string typed = from == std::string::npos ? "" : raw.substr(from, raw.find_last_not_of(space) - from + 1);
    // One below kSmallestID lets a typed 100000 through, while the address road below starts at
    // 100001. A smaller number is not refused here but goes on to the address search.
    if (const auto n = leadingNumber(typed); n && *n >= kSmallestID - 1) return n;
    const std::string marker = webHost + "/";
    const auto at = typed.find(marker);
    // With an empty host the marker would be "/" and match any address.
    if (webHost.empty() || at == std::string::npos) return std::nullopt;
    const std::string rest = typed.substr(at + marker.size());
    const auto slash = rest.find('/');
    if (slash == std::string::npos) return std::nullopt;
    const auto n = leadingNumber(rest.substr(slash + 1));
    if (n && *n >= kSmallestID) return n;
    return std::nullopt;
}

Value crossPostingEntries(const Value& items, const std::string& pageID, const Value& chosen) {
    Value entries = Value::array();
    if (!items.is_array()) return entries;
    for (const Value& item : items) {
        const Value allows = item.is_object() ? item.value("allows_live_crossposts", Value()) : Value();
        // A missing or non-boolean flag counts as not allowed.
        if (!allows.is_boolean() || !allows.get<bool>()) continue;
        const std::string id = member(item, "id");
        entries.push_back(
            Value{{"id", id}, {"displayName", member(item, "name")}, {"page", pageID}, {"crosspost", listed(chosen, id)}});
    }
    return entries;
}

int crossPostingCount(const Value& entries, const Value& chosen) {
    int count = 0;
    if (entries.is_array())
        for (const Value& entry : entries)
            if (listed(chosen, member(entry, "id"))) ++count;
    return count;
}

Value crossPostingActions(const Value& entries, const Value& chosen) {
    Value actions = Value::array();
    if (entries.is_array())
        for (const Value& entry : entries)
            if (listed(chosen, member(entry, "id")))
                actions.push_back(Value{{"page_id", member(entry, "id")}, {"action", "enable_crossposting_and_create_post"}});
    return actions.empty() ? Value() : actions;
}

}  // namespace hv::facebook
