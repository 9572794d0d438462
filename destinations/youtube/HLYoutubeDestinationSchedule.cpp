// The YouTube destination's scheduling: a broadcast created for later with
// its thumbnail, a scheduled broadcast made ready to stream (auto-start, a
// bound RTMP stream), the video's category and the category list.
#include "destinations/youtube/HLYoutubeDestination.h"

#include <span>

#include <QDateTime>

#include "destinations/youtube/YouTubeConstants.h"
#include "foundation/HalvoLogger.h"
#include "neighbours/SettingsKeys.h"
#include "platform/mainthread/MainThread.h"

namespace hv {

using youtube::YouTubeCall;
using youtube::YouTubeError;
using youtube::YouTubeReply;

// ---- A broadcast for later ----

bool HLYoutubeDestination::scheduleVida(const ScheduleRequest& request, std::function<void(int)> completion) {
    HalvoLog("scheduleYTVidaFor %s withTitle: %s description: %s and loc %s privacy %d %s",
             QDateTime::fromMSecsSinceEpoch(qint64(request.start * 1000.0)).toString(Qt::ISODate).toUtf8().constData(),
             request.title.c_str(), request.description.c_str(), request.location.value_or("").c_str(), request.privacy,
             request.mfk ? "MFK" : "not MFK");
    mPriv = request.privacy == 2 ? "Unlisted" : request.privacy == 3 ? "Private" : "Public";
    mTitle = request.title;
    mDesc = request.description;
    mStartDate = request.start;
    createNewBroadcast(false, request.mfk, [this, jpeg = request.jpeg, completion](int code) {
        if (code != 0) {
            completion(code);
            return;
        }
        thumbnailAfterCreation(jpeg, completion);
    });
    return true;
}

// The new video takes a thumbnail only some seconds after its creation: a
// timer on "ytqueue" waits, so the other replies are not held up meanwhile.
void HLYoutubeDestination::thumbnailAfterCreation(std::optional<QByteArray> jpeg, std::function<void(int)> completion) {
    const Value stored = viewController() ? viewController()->accountPrefForKey(lastScheduleKey()) : Value();
    const std::string id = stored.is_string() ? stored.get<std::string>() : "";
    if (!jpeg) {
        mYouTube.service().queue().asyncAfter(mThumbnailWait, [completion] { completion(0); });
        return;
    }
    mYouTube.service().queue().asyncAfter(mThumbnailWait, [this, jpeg, id, completion] {
        uploadThumbnail(jpeg, id, [this, jpeg, id, completion](int first, const std::string&) {
            if (first == 0) {
                completion(0);
                return;
            }
            HalvoLog("trying again");
            uploadThumbnail(jpeg, id, [this, completion](int second, const std::string& why) {
                if (second != 0)
                    showError("Thumbnail Not Set",
                              "The broadcast was scheduled, but YouTube did not take its image. (" + why + ")");
                completion(second == 0 ? 0 : -1);
            });
        });
    });
}

void HLYoutubeDestination::uploadThumbnail(const std::optional<QByteArray>& jpeg, const std::string& videoID,
                                           std::function<void(int, const std::string&)> done) {
    if (!jpeg) {
        done(0, "");
        return;
    }
    YouTubeCall call{"POST", "/thumbnails/set", {{"videoId", videoID}}};
    call.upload = true;
    call.media = youtube::thumbnailWithinLimit(*jpeg);
    call.mediaType = "image/jpeg";
    mYouTube.service().execute(call, [done](const YouTubeReply& reply) {
        if (reply.error) {
            HalvoLog("thumb upload error %s\n%s", reply.error->message.c_str(), reply.error->reason.c_str());
            done(-1, reply.error->message);
            return;
        }
        HalvoLog("thumb upload successful");
        done(0, "");
    });
}

// ---- The broadcast's video ----

namespace {

// The writable fields of a video's snippet and status as read. An update
// replaces the parts it names whole (what it leaves out is cleared or reset),
// so what the studio does not change goes back as it was.
Value writableVideo(const Value& read) {
    static const char* const kSnippet[] = {"title",      "description",     "tags",
                                           "categoryId", "defaultLanguage", "defaultAudioLanguage"};
    static const char* const kStatus[] = {"privacyStatus",         "embeddable", "license",
                                          "publicStatsViewable",   "publishAt",  "selfDeclaredMadeForKids",
                                          "containsSyntheticMedia"};
    Value video = Value::object();
    video["id"] = read.value("id", "");
    for (const auto& [part, fields] : {std::pair{"snippet", std::span<const char* const>(kSnippet)},
                                       std::pair{"status", std::span<const char* const>(kStatus)}}) {
        video[part] = Value::object();
        const Value was = read.value(part, Value::object());
        if (!was.is_object()) continue;
        for (const char* field : fields)
            if (was.contains(field)) video[part][field] = was[field];
    }
    return video;
}

}  // namespace

void HLYoutubeDestination::updateVideoCategory(const std::optional<std::string>& category, const std::string& videoID,
                                               bool mfk,
                                               std::function<void(const std::optional<YouTubeError>&)> done) {
    const std::string categoryID = category && !category->empty() ? *category : "24";
    const auto failed = [categoryID, done](const YouTubeError& error) {
        HalvoLog("update category to %s error %s\n%s", categoryID.c_str(), error.message.c_str(), error.reason.c_str());
        if (done) done(error);
    };
    // The video as it stands first: its language, licence, tags and privacy stay.
    YouTubeCall read{"GET", "/videos", {{"part", "snippet,status"}, {"id", videoID}}};
    mYouTube.service().execute(read, [this, categoryID, mfk, done, failed](const YouTubeReply& reply) {
        if (reply.error) return failed(*reply.error);
        const Value current = reply.firstItem();
        if (!current.is_object()) return failed(YouTubeError{404, "The video was not found.", "videoNotFound", {}});
        Value video = writableVideo(current);
        video["snippet"]["categoryId"] = categoryID;
        video["snippet"]["title"] = titleString();
        if (!mDesc.empty()) video["snippet"]["description"] = descriptionString();
        video["status"]["selfDeclaredMadeForKids"] = mfk;
        video["status"]["embeddable"] = true;
        HalvoLog("updating category to %s", categoryID.c_str());
        mYouTube.service().execute({"PUT", "/videos", {{"part", "snippet,status"}}, video},
                                   [done, failed](const YouTubeReply& written) {
                                       if (written.error) return failed(*written.error);
                                       if (done) done(std::nullopt);
                                   });
    });
}

// ---- A scheduled broadcast made ready to stream ----

void HLYoutubeDestination::setAutoStart(const Value& broadcast) {
    HalvoLog("setting auto-start to YES");
    Value update = broadcast;
    update.erase("status");
    update.erase("snippet");
    update["contentDetails"]["enableAutoStart"] = true;
    const std::string id = broadcast.value("id", "");
    mYouTube.service().execute(
        {"PUT", "/liveBroadcasts", {{"part", "contentDetails"}}, update}, [this, id](const YouTubeReply& reply) {
            if (reply.error) {
                HalvoLog("update broadcast for auto-start error %s\n%s", reply.error->message.c_str(),
                         reply.error->reason.c_str());
                showError("Unable to Stream", "Streaming could not be started because of an error. (" +
                                                  (reply.error->message.empty() ? std::string("YouTube is returning an error")
                                                                                : reply.error->message) +
                                                  ".)");
                stop();
                return;
            }
            resumeStream(id, false, false, false, true);
        });
}

void HLYoutubeDestination::createStreamFor(const std::string& broadcastID) {
    Value body;
    body["snippet"]["title"] = kDefaultTitle;
    body["cdn"] = {{"frameRate", "variable"}, {"resolution", "variable"}, {"ingestionType", "rtmp"}};
    mYouTube.service().execute(
        {"POST", "/liveStreams", {{"part", "snippet,cdn"}}, body}, [this, broadcastID](const YouTubeReply& reply) {
            const std::string streamID = reply.json.is_object() ? reply.json.value("id", "") : "";
            if (reply.error || streamID.empty()) {
                HalvoLog("create stream for scheduled error %s", reply.error ? reply.error->message.c_str() : "");
                showError("Error Creating Stream", "An error occurred created a new YouTube live stream.");
                stop();
                return;
            }
            {
                std::lock_guard lock(mLock);
                mLastStreamID = streamID;
            }
            YouTubeCall bind{
                "POST", "/liveBroadcasts/bind", {{"id", broadcastID}, {"part", "id"}, {"streamId", streamID}}};
            mYouTube.service().execute(bind, [this, broadcastID](const YouTubeReply& bound) {
                if (bound.error) {
                    HalvoLog("bind broadcast for scheduling error %s\n%s", bound.error->message.c_str(),
                             bound.error->reason.c_str());
                    showError("Error Starting Broadcast", "An error occurred starting a new YouTube broadcast.");
                    stop();
                    return;
                }
                // A bind answered without the broadcast goes on with the id it bound.
                resumeStream(broadcastID, false, false, true, false);
            });
        });
}

// ---- Deleting ----

void HLYoutubeDestination::deletePostWithID(const std::string& broadcastID, bool lastOne) {
    mYouTube.service().execute({"DELETE", "/liveBroadcasts", {{"id", broadcastID}}},
                               [this, lastOne](const YouTubeReply& reply) {
                                   if (reply.error)
                                       HalvoLog("delete error %s\n%s", reply.error->message.c_str(),
                                                reply.error->reason.c_str());
                                   checkLives();
                                   mainthread::runOrPost([this, lastOne] {
                                       if (mHooks.messageOkClicked) mHooks.messageOkClicked();
                                       setupCopyLink(nullptr);
                                       if (lastOne) clearComments();
                                   });
                               });
}

void HLYoutubeDestination::deleteCurrentScheduledVida() {
    const Value selected = selectedScheduledBroadcast();
    const Value id = selected.is_object() ? selected.value("id", Value()) : Value();
    if (id.is_string()) deletePostWithID(id.get<std::string>());
}

void HLYoutubeDestination::deleteLastVida() {
    if (mBroadcastID) deletePostWithID(*mBroadcastID, true);
}

// ---- Categories ----

std::string HLYoutubeDestination::regionCode(const QLocale& locale) {
    if (locale.language() == QLocale::C || locale.territory() == QLocale::AnyTerritory) return "US";
    const QString name = locale.name();  // "de_DE"
    const qsizetype cut = name.indexOf('_');
    return cut < 0 ? "US" : name.mid(cut + 1).toStdString();
}

Value HLYoutubeDestination::categories() {
    std::lock_guard lock(mLock);
    return mCategories;
}

void HLYoutubeDestination::getCategories() {
    {
        std::lock_guard lock(mLock);
        if (mCategories.is_null()) {
            const Value cached = defaults().objectForKey(kYTCatsKey);
            if (cached.is_object()) mCategories = cached;
        }
        if (!mCategories.is_null()) {
            if (mHooks.updateCategoryMenu) mHooks.updateCategoryMenu();
            return;
        }
    }
    YouTubeCall list{"GET", "/videoCategories", {{"part", "snippet"}, {"regionCode", regionCode(QLocale::system())}}};
    list.allPages = true;
    mYouTube.service().execute(list, [this](const YouTubeReply& reply) {
        if (reply.error) {
            HalvoLog("get categories error %s\n%s", reply.error->message.c_str(), reply.error->reason.c_str());
            return;
        }
        const Value items = reply.json.is_object() ? reply.json.value("items", Value::array()) : Value::array();
        if (!items.is_array() || items.empty()) return;
        Value found = Value::object();
        for (const Value& item : items) {
            if (!item.is_object()) continue;
            const Value snippet = item.value("snippet", Value::object());
            const Value id = item.value("id", Value());
            if (!snippet.is_object() || snippet.value("assignable", false) != true || !id.is_string()) continue;
            const Value title = snippet.value("title", Value());
            if (title.is_string()) found[id.get<std::string>()] = title;
        }
        {
            std::lock_guard lock(mLock);
            mCategories = found;
        }
        defaults().setObject(kYTCatsKey, found);
        if (mHooks.updateCategoryMenu) mHooks.updateCategoryMenu();
    });
}

}  // namespace hv
