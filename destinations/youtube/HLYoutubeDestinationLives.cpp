// The account's running and upcoming broadcasts, kept as the scheduled lives
// that the schedule menu and the resume offer read: one list of the active
// broadcasts, one of the upcoming, read only while the studio is idle.
#include <QDateTime>

#include "destinations/youtube/HLYoutubeDestination.h"
#include "foundation/HalvoLogger.h"
#include "platform/foundation/Dispatch.h"

namespace hv {

using youtube::YouTubeCall;
using youtube::YouTubeReply;

namespace {

constexpr double kOneDay = 86400.0;
// A broadcast in progress sorts before every scheduled one.
constexpr double kDistantPast = -62135596800.0;

std::optional<double> dateOf(const Value& snippet, const char* key) {
    const Value text = snippet.value(key, Value());
    if (!text.is_string()) return std::nullopt;
    const QDateTime date = QDateTime::fromString(QString::fromStdString(text.get<std::string>()), Qt::ISODateWithMs);
    if (!date.isValid()) return std::nullopt;
    return double(date.toMSecsSinceEpoch()) / 1000.0;
}

}  // namespace

void HLYoutubeDestination::addToScheduledLives(const Value& broadcasts, double now, Value& lives) {
    if (!broadcasts.is_array()) return;
    for (const Value& broadcast : broadcasts) {
        if (!broadcast.is_object() || !broadcast.value("id", Value()).is_string()) continue;
        const std::string id = broadcast["id"].get<std::string>();
        const Value snippet = broadcast.value("snippet", Value::object());
        const Value statusValue = broadcast.value("status", Value::object()).value("lifeCycleStatus", Value());
        const std::string status = statusValue.is_string() ? statusValue.get<std::string>() : "";
        const std::optional<double> start = dateOf(snippet, "scheduledStartTime");
        const std::optional<double> published = dateOf(snippet, "publishedAt");
        Value record = {{"id", id}, {"status", status}, {"title", snippet.value("title", Value(""))}};
        if (status == youtube::kStatusLive || status == "liveStarting") {
            const std::optional<double> since = start ? start : published;
            if (!since || now - *since >= kOneDay) continue;
            record["created"] = published.value_or(now);
            record["start"] = kDistantPast;
        } else if (status == "created" || status == youtube::kStatusReady || status == youtube::kStatusTesting ||
                   status == youtube::kStatusTestStarting) {
            if (!start || now - *start >= kOneDay) continue;
            record["start"] = *start;
        } else {
            continue;
        }
        lives[id] = std::move(record);
    }
}

void HLYoutubeDestination::checkLives() {
    if (mCheckingLives.exchange(true)) return;
    _checkLives();
}

bool HLYoutubeDestination::idleForLives() {
    DestinationViewController* vc = viewController();
    const bool busy = (mHooks.starting && mHooks.starting()) || (mHooks.running && mHooks.running());
    return !busy && !(vc && (vc->usingStreamKey() || vc->recordOnly()));
}

void HLYoutubeDestination::_checkLives() {
    if (!idleForLives() || !loginProcessCompleted()) {
        HalvoLog("YT checklives NOT runing");
        mCheckingLives = false;
        return;
    }
    HalvoLog("YT checklives runing");
    auto list = [](const char* which) {
        YouTubeCall call{"GET",
                         "/liveBroadcasts",
                         {{"part", "id,status,snippet"}, {"broadcastStatus", which}, {"maxResults", "50"}}};
        call.allPages = true;
        return call;
    };
    auto failed = [this](const YouTubeReply& reply) {
        if (!reply.error) return false;
        HalvoLog("get broadcast for check lives error %s\n%s", reply.error->message.c_str(),
                 reply.error->reason.c_str());
        setScheduledLives(Value::object());
        mCheckingLives = false;
        return true;
    };
    mYouTube.service().execute(list("active"), [this, list, failed](const YouTubeReply& active) {
        if (failed(active)) return;
        mYouTube.service().execute(list("upcoming"), [this, active, failed](const YouTubeReply& upcoming) {
            if (failed(upcoming)) return;
            const double now = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
            Value lives = Value::object();
            addToScheduledLives(active.json.value("items", Value()), now, lives);
            addToScheduledLives(upcoming.json.value("items", Value()), now, lives);
            mCheckingLives = false;
            if (!idleForLives()) {
                HalvoLog("Not going to set self.scheduledLives because we appear to be streaming now.");
                return;
            }
            setScheduledLives(std::move(lives));
            DispatchQueue::main().async([this, alive = std::weak_ptr<std::atomic<int>>(mTrickleRound)] {
                if (!alive.lock() || !viewController() || !viewController()->isCurrentDestination(this)) return;
                _updateScheduleMenu();
                if (!mAskedAboutResuming.exchange(true) && mHooks.askAboutResuming)
                    mHooks.askAboutResuming(true, false);
            });
        });
    });
}

}  // namespace hv
