// The post-target rules without a network: Pages kept from the accounts
// answer, what a failed Pages read leads to, the events' 30-day and owner
// rules, the add-by-id numbers and the cross-posting Pages.
#include "destinations/facebook/FacebookTargets.h"

#include <gtest/gtest.h>

#include <QNetworkReply>

namespace hv::facebook {
namespace {

TEST(FacebookTargets, PagesWithoutANameOrATokenAreLeftOut) {
    std::vector<std::string> leftOut;
    // p2 lacks the name and p3 the token, with a good Page on either side of them, so the test
    // also sees that both lists keep the input order.
    const auto pages = pagesFromItems(Value::parse(R"([
        {"id":"p1","name_with_location_descriptor":"Bakery","access_token":"T1","location":{"latitude":1}},
        {"id":"p2","access_token":"T2"},
        {"id":"p3","name_with_location_descriptor":"No Token"},
        {"id":"p4","name_with_location_descriptor":"Arcade","access_token":"T4"}])"),
                                      &leftOut);
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0].id, "p1");
    EXPECT_EQ(pages[0].token, "T1");
    EXPECT_EQ(pages[0].location, Value::parse(R"({"latitude":1})"));
    EXPECT_TRUE(pages[1].location.is_null()) << "a Page without a location simply has none";
    EXPECT_EQ(leftOut, (std::vector<std::string>{"p2", "p3"}));
}

TEST(FacebookTargets, FailedPagesReads) {
    // Builds a read that failed with Graph's own error; parsing "null" gives a null graphError,
    // which stands for a reply without an error object.
    const auto graphError = [](const char* error) {
        PagedRead read;
        read.errorCode = PagedRead::kGraphErrorCode;
        read.graphError = Value::parse(error);
        return read;
    };
    // A failure below Graph: the code is Qt's network error and graphError keeps its default.
    const auto transport = [](int code) {
        PagedRead read;
        read.errorCode = code;
        return read;
    };
    // Setting the flag is enough, as pagesFailure looks at it before the error code.
    PagedRead malformed;
    malformed.malformed = true;
    struct Case {
        const char* name;
        PagedRead read;
        int attempts;
        PagesFailure expected;
    };
    // The first two rows differ in the attempt alone, 3 against 4, and fix the retry limit; on the
    // fourth attempt the missing "type" leads to SignOutWithMessage. The transport rows reach
    // networkAway through offline() as well as through its own list, and ContentAccessDenied is in
    // neither.
    const Case cases[] = {
        {"transient, third attempt", graphError(R"({"is_transient":true,"code":2})"), 3, PagesFailure::Retry},
        {"transient, fourth attempt", graphError(R"({"is_transient":true,"code":2})"), 4, PagesFailure::SignOutWithMessage},
        {"OAuthException", graphError(R"({"type":"OAuthException","code":190})"), 1, PagesFailure::SignOutSilently},
        {"other Graph error", graphError(R"({"type":"GraphMethodException","code":100})"), 1, PagesFailure::SignOutWithMessage},
        {"no error object", graphError("null"), 1, PagesFailure::Quiet},
        {"not JSON", malformed, 1, PagesFailure::Malformed},
        {"not connected", transport(QNetworkReply::HostNotFoundError), 1, PagesFailure::NoConnection},
        {"timed out", transport(QNetworkReply::OperationCanceledError), 1, PagesFailure::NoConnection},
        {"secure connection failed", transport(QNetworkReply::SslHandshakeFailedError), 1, PagesFailure::NoConnection},
        {"content refused", transport(QNetworkReply::ContentAccessDenied), 1, PagesFailure::Other},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pagesFailure(c.read, c.attempts), c.expected);
    }
}

TEST(FacebookTargets, EventsExpireThirtyDaysAfterTheirEndAndShowForTheirOwner) {
    // A fixed clock keeps the expiry results independent of the day the test runs.
    const double now = 1800000000.0;
    // Dates are written by formatGraphDate, so these cases also need parseGraphDate to read that
    // form back.
    const auto at = [&](double daysAgo) { return formatGraphDate(now - daysAgo * 86400.0); };
    struct Case {
        const char* name;
        Value event;
        bool expired;
    };
    // The limit is 30 days, so 29 and 31 stand a day to each side. "soon" does not parse and must
    // fall back to the start time; no dates at all must not count as expired.
    const Case cases[] = {
        {"ended 29 days ago", {{"end_time", at(29)}}, false},
        {"ended 31 days ago", {{"end_time", at(31)}}, true},
        {"no end, started 31 days ago", {{"start_time", at(31)}}, true},
        {"unreadable end, started 29 days ago", {{"end_time", "soon"}, {"start_time", at(29)}}, false},
        {"no dates", Value::object(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(eventExpired(c.event, now), c.expired);
    }
    // The same event is asked for as its owner p1, as another Page p2 and as the user's profile
    // u-1; the last call uses an event without an owner, which shows for any identity.
    const Value owned = Value::parse(R"({"id":"e1","owner":{"id":"p1","name":"Bakery"}})");
    EXPECT_TRUE(eventListedFor(owned, "p1", "u-1"));
    EXPECT_FALSE(eventListedFor(owned, "p2", "u-1")) << "owned by another Page";
    EXPECT_TRUE(eventListedFor(owned, "u-1", "u-1")) << "the profile sees every event";
    EXPECT_TRUE(eventListedFor(Value::parse(R"({"id":"e2"})"), "p2", "u-1"));
}

TEST(FacebookTargets, AddByIDNumbers) {
    struct Case {
        const char* typed;
        std::optional<long long> id;
    };
    const Case cases[] = {
        {"100000", 100000},  // refused as too small when added
        {"100001", 100001},
        {"123456789", 123456789},
        {"12345678901234567890", std::nullopt},  // past 64 bits: no id
        {"99999", std::nullopt},
        {"https://www.fb.test/events/123456789/", 123456789},
        {"https://www.fb.test/groups/123456789/permalink/555/", 123456789},
        {"https://www.fb.test/events/spring-fair/", std::nullopt},
        {"https://www.fb.test/events/100000/", std::nullopt},
        {"https://www.other.test/events/123456789/", std::nullopt},
        {"  https://www.fb.test/events/123456789/  ", 123456789},
        {" 123456789\n", 123456789},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(addByIDNumber(c.typed, "fb.test"), c.id);
    }
}

TEST(FacebookTargets, CrossPostingPagesAreThoseThatAllowLiveCrossPosts) {
    const Value items = Value::parse(R"([
        {"id":"x1","name":"Cafe","allows_live_crossposts":true},
        {"id":"x2","name":"Mill","allows_live_crossposts":false},
        {"id":"x3","name":"Dock","allows_live_crossposts":true},
        {"id":"x4","name":"Gate"}])");
    // x2 is chosen without allowing cross-posts and x1 allows them without being chosen, so x3
    // alone meets both conditions.
    const Value chosen = Value::array({"x3", "x2"});
    const Value entries = crossPostingEntries(items, "p1", chosen);
    EXPECT_EQ(entries, Value::parse(R"([
        {"id":"x1","displayName":"Cafe","page":"p1","crosspost":false},
        {"id":"x3","displayName":"Dock","page":"p1","crosspost":true}])"));
    EXPECT_EQ(crossPostingCount(entries, chosen), 1) << "x2 is chosen but does not allow it";
    EXPECT_EQ(crossPostingCount(entries, Value()), 0);
    EXPECT_EQ(crossPostingActions(entries, chosen),
              Value::parse(R"([{"page_id":"x3","action":"enable_crossposting_and_create_post"}])"));
    // The choice names no Page in the list, so the result must be null and not an empty array.
    EXPECT_TRUE(crossPostingActions(entries, Value::array({"x2"})).is_null());
}

}  // namespace
}  // namespace hv::facebook
