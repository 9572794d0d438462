/*
 * Turns live-video settings into Facebook request bodies and turns Facebook's replies into plain
 * outcome structs, without sending anything itself. The body builders take a filled struct or
 * plain values; the outcome functions take a reply with its context and look for a missing answer
 * first, then for an "error" member, before they read anything else. The remaining functions
 * filter listed videos, derive links and ids from reply fields and decide on cookies. No state is
 * kept between calls, and the current time always comes in as an argument, so a result depends on
 * the arguments alone.
 */
#include "destinations/facebook/FacebookLive.h"

#include <cmath>

#include <QNetworkReply>
#include <QString>
#include <QUrl>

#include "destinations/facebook/FacebookConstants.h"
#include "destinations/facebook/FacebookTargets.h"
#include "foundation/HalvoLogger.h"

namespace hv::facebook {
namespace {

// Gives "" when the value is not an object, the key is absent or the member is not a string. The
// checks run in that order so the member is read only once it is known to exist. Callers therefore
// treat a missing field and an empty one alike.
std::string text(const Value& object, const char* key) {
    return object.is_object() && object.contains(key) && object[key].is_string() ? object[key].get<std::string>()
                                                                                : std::string();
}

// A search that starts backwards from position 0 can match only at the very start, so the rest of
// the string is not scanned.
bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

constexpr const char* kUnableToStart = "Unable To Start Streaming";

}  // namespace

// Null or any other non-number counts as 0 and takes the default, as does a number without its own
// case: 3 gives ALL_FRIENDS, the same as null.
std::string privacyText(const Value& lastPrivacy) {
    const int value = lastPrivacy.is_number() ? lastPrivacy.get<int>() : 0;
    switch (value) {
    case 1: return "EVERYONE";
    case 2: return "FRIENDS_OF_FRIENDS";
    case 4: return "SELF";
    default: return "ALL_FRIENDS";
    }
}

// Flags go out as the strings "true" and "false", not as JSON booleans. The aspect is compared
// within 0.01 because a computed ratio rarely equals a decimal exactly: 16:9 is about 1.778, some
// 0.36 away from 2.1333334, and gives "false".
Value createBody(const CreateBody& body) {
    // LIVE_NOW publishes the video as soon as the stream reaches it; the
    // update's "published" stays for a video in manual mode or started early.
    Value json = {{"status", kStatusLiveNow},
                  {"title", body.title},
                  {"description", body.description},
                  {"is_spherical", std::fabs(body.aspect - 2.1333334) < 0.01 ? "true" : "false"}};
    // The double braces build a nested object, {"value": "SELF"} for example, rather than a plain
    // string.
    if (body.privacy) json["privacy"] = {{"value", *body.privacy}};
    if (body.crossposting.is_array() && !body.crossposting.empty()) json["crossposting_actions"] = body.crossposting;
    return json;
}

// A description or place that is set but empty is still sent; only an unset one is left out.
// "published" appears only as "true", so an update with the flag off says nothing about publishing
// instead of asking to take the video back.
Value updateBody(const UpdateBody& body) {
    Value json = {{"embeddable", body.embeddable ? "true" : "false"}, {"sponsor_id", body.sponsorID}};
    if (body.description) json["description"] = *body.description;
    if (body.published) json["published"] = "true";
    if (body.place) json["place"] = *body.place;
    return json;
}

Value endBody() { return {{kEndLiveVideo, "true"}}; }

// The order of the branches decides the result: sign-in trouble first, then permissions, then
// Facebook's own text. An error whose code is missing or not a number counts as code 0 and so ends
// in the last branch.
CreateOutcome createOutcome(const GraphReply& reply, const CreateContext& c) {
    CreateOutcome out;
    // The transport's own error text is preferred; the general sentence is used only when that
    // text is empty.
    if (!reply.answered || reply.json.is_null()) {
        out.title = kUnableToStart;
        out.details = reply.errorText.empty() ? "The request could not be completed." : reply.errorText;
        return out;
    }
    // Success means that no "error" member is present, not that a stream address was found. A
    // caller that needs a field of the reply still has to look for it.
    if (!reply.json.is_object() || !reply.json.contains("error")) {
        out.started = true;
        return out;
    }
    const Value& error = reply.json["error"];
    const int code = error.is_object() && error.contains("code") && error["code"].is_number() ? error["code"].get<int>() : 0;
    // Code 100 is read as a refused permission only for a group or an event. On a Page or profile
    // the same code falls through to the last branch and shows Facebook's message.
    const bool groupOrEvent = c.target == Target::Group || c.target == Target::Event;
    if (code == 190) {
        out.logout = true;
        out.title = kUnableToStart;
        out.details =
            "Halvo Vida does not have permission to post this to Facebook. Try logging in again and contact support if "
            "the problem continues.";
    } else if (code == 200 || (code == 100 && groupOrEvent)) {
        // Only code 200 can arrive here with a profile, since code 100 needs a group or event to
        // enter this branch.
        if (c.target == Target::Profile) {
            out.logout = true;
            out.title = kUnableToStart;
            out.details =
                "Halvo Vida may not have permission to post to Facebook. Try logging in again and contact support if the "
                "problem continues.";
        } else if (!c.retry && c.identityIsPage && c.target == Target::Group && c.userInGroup) {
            // Posting to the group as the user instead is no way out: Facebook
            // ended posting to Groups, so the start ends with that reason.
            out.tryAsUser = true;
            out.title = kUnableToStart;
            out.details = std::string(kGroupsUnavailable[0]) + " " + kGroupsUnavailable[1];
        } else if (c.target == Target::Group && !c.identityIsPage && !c.groupOptedIn) {
            // Only the flag is set here. Title and details stay empty, so a caller that looks at
            // the title alone would see no failure.
            out.optInError = true;
        } else {
            // What remains is Pages, events, and groups that neither case above took, such as a
            // retry as a Page. The text names the target for a group or event and the posting
            // identity otherwise.
            out.title = kUnableToStart;
            out.linkButton = "Business Integration Settings";
            out.link = c.settingsLink;
            out.details = groupOrEvent
                              ? "Halvo Vida may not have permission to post video to " + c.targetTitle +
                                    ". Ensure that the Group is not archived, and check Halvo Vida's permissions in "
                                    "the Business Integration settings on Facebook."
                              : "Halvo Vida may not have permission to post video to " + c.identityTitle +
                                    ". Check Halvo Vida's permissions in the Business Integration settings on Facebook.";
        }
    } else {
        out.title = "Message from Facebook";
        out.details = text(error, "message");
    }
    return out;
}

// On an error, `expired` matters only when not resuming; a resume reports that it could not
// continue either way. `videoErrors` is set for a failed resume, a broadcast Facebook ended and a
// cancelled schedule, but not when there was no answer.
ResumeOutcome resumeOutcome(const GraphReply& reply, bool resuming, bool expired) {
    ResumeOutcome out;
    if (!reply.answered || reply.json.is_null()) {
        out.title = "Streaming Stopped";
        out.details = "Streaming stopped because of an error.";
        return out;
    }
    if (reply.json.is_object() && reply.json.contains("error")) {
        if (resuming) {
            out.title = "Unable to Continue";
            out.details = "Streaming could not continue because of an error.";
            out.videoErrors = true;
        } else if (expired) {
            out.title = "Schedule Expired";
            out.details = "Streaming could not be started. Did the scheduled live expire?";
        } else {
            out.title = "Unable to Stream";
            out.details = "Streaming could not be started because of an error.";
        }
        return out;
    }
    const std::string status = text(reply.json, "status");
    // LIVE_STOPPED stops only a resume. With `resuming` false the same status passes both checks
    // and counts as started.
    if (resuming && status == kStatusLiveStopped) {
        out.title = "Vida Video Ended";
        out.details = "Facebook ended the broadcast.";
        out.videoErrors = true;
        return out;
    }
    if (status == kStatusScheduledCanceled) {
        out.title = "Scheduled Vida Canceled";
        out.details = "This scheduled broadcast has been canceled.";
        out.videoErrors = true;
        return out;
    }
    // Any other status lands here, including a missing one, which reads as "".
    out.started = true;
    return out;
}

// The result is an object keyed by video id, each value a copy of the listed item with the times
// added. If an id is listed twice, the later accepted item replaces the earlier one. Anything but
// an array gives an empty object.
Value liveRecords(const Value& items, const std::optional<std::string>& endedBroadcast, double now) {
    Value lives = Value::object();
    if (!items.is_array()) return lives;
    for (const Value& item : items) {
        const std::string id = text(item, "id");
        if (id.empty() || text(item, "secure_stream_url").empty()) continue;
        if (endedBroadcast && id == *endedBroadcast) {
            HalvoLog("ignoring %s in checklives", id.c_str());
            continue;
        }
        const std::string status = text(item, "status");
        const auto planned = parseGraphDate(text(item, "planned_start_time"));
        Value record = item;
        // The prefix also matches the cancelled status, so that one is excluded by name; the
        // running case below does the same for stopped videos. A scheduled video without a
        // readable planned time is dropped, as it could have no "start".
        if (startsWith(status, kStatusScheduledPrefix) && status != kStatusScheduledCanceled) {
            if (!planned) continue;
            record["start"] = *planned;
        } else if (startsWith(status, kStatusLivePrefix) && status != kStatusLiveStopped) {
            const auto created = parseGraphDate(text(item, "creation_time"));
            if (!created) continue;
            // Either time is enough. Created 30 hours ago but planned 2 hours ago gives 7200 <
            // 86400 and is kept; planned 25 hours ago gives 90000 and is dropped. A planned time
            // still ahead makes the difference negative and counts as recent.
            const bool recent = now - *created < 86400.0 || (planned && now - *planned < 86400.0);
            if (!recent) continue;
            record["created"] = *created;
            record["start"] = kDistantPast;
        } else {
            continue;
        }
        lives[id] = record;
    }
    return lives;
}

// A refused connection or a timeout is not in this list, so it does not count as being offline.
bool offline(int transportError) {
    return transportError == QNetworkReply::HostNotFoundError ||
           transportError == QNetworkReply::TemporaryNetworkFailureError ||
           transportError == QNetworkReply::NetworkSessionFailedError;
}

QByteArray scheduleBody(const ScheduleForm& form) {
    // Each delimiter line is two dashes followed by the declared boundary, which itself begins
    // with two dashes; hence four here. Changing this or kScheduleContentType alone would leave
    // the form unreadable to the receiver.
    static const QByteArray kDelimiter = "----HALVOLIVEBOUNDARY";
    QByteArray body;
    // The line break goes in front of each part but the first, so it belongs to the delimiter and
    // not to the content before it. `headers` must end with its own line break; the one added here
    // then forms the blank line that separates headers from content.
    const auto part = [&](const QByteArray& headers, const QByteArray& content) {
        if (!body.isEmpty()) body += "\r\n";
        body += kDelimiter + "\r\n" + headers + "\r\n" + content;
    };
    const auto field = [&](const char* name, const std::string& content) {
        part(QByteArray("Content-Disposition: form-data; name=\"") + name + "\"\r\n", QByteArray::fromStdString(content));
    };
    field("access_token", form.token);
    field("title", form.title);
    field("description", form.description);
    field("status", kStatusScheduledUnpublished);
    field("event_params", std::to_string(form.plannedStart));
    if (!form.image.isEmpty())
        part("Content-Type: image/jpeg;\r\nContent-Disposition: form-data; name=schedule_custom_profile_image; "
             "filename=image.jpg\r\n",
             form.image);
    // The array travels as JSON text inside one form field, unlike in createBody, where it stays a
    // nested value.
    if (form.crossposting.is_array() && !form.crossposting.empty())
        field("crossposting_actions", form.crossposting.dump());
    // Two dashes after the last delimiter close the form.
    body += "\r\n" + kDelimiter + "--";
    return body;
}

// The cast drops the fraction: with now at 1000.7, a request for 1200 becomes 1615.7 and returns
// 1615.
long long plannedStart(double requested, double now) {
    const double earliest = now + 615.0;
    return static_cast<long long>(requested < earliest ? earliest : requested);
}

// Codes are tried from the most specific: the image case has to come before the general code 100,
// which would otherwise take it. A code that is missing or not a number counts as 0.
ScheduleOutcome scheduleOutcome(const GraphReply& reply, const ScheduleContext& c) {
    ScheduleOutcome out;
    constexpr const char* kUnableToScheduleVida = "Unable To Schedule Vida";
    constexpr const char* kUnableToSchedule = "Unable To Schedule";
    if (!reply.answered || reply.json.is_null()) {
        out.title = kUnableToScheduleVida;
        out.details = reply.errorText.empty() ? "The request could not be completed." : reply.errorText;
        return out;
    }
    if (!reply.json.is_object() || !reply.json.contains("error")) {
        // A reply without an id still counts as scheduled; `videoID` then stays unset, so callers
        // must check it separately.
        out.scheduled = true;
        const std::string id = text(reply.json, "id");
        if (!id.empty()) out.videoID = id;
        return out;
    }
    const Value& error = reply.json["error"];
    const int code = error.is_object() && error.contains("code") && error["code"].is_number() ? error["code"].get<int>() : 0;
    if (code == 190) {
        out.logout = true;
        out.title = kUnableToScheduleVida;
        out.details =
            "Halvo Vida may not have permission to post this to Facebook. Try logging in again and contact support if "
            "the problem continues.";
    } else if (code == 100 && c.withImage && text(error, "message") == "Unsupported post request.") {
        out.title = kUnableToSchedule;
        out.details = "Please try again without including an image.";
        // Without a support page both link fields stay empty and only the advice is shown.
        if (!c.supportLink.empty()) {
            out.linkButton = "More Info";
            out.link = c.supportLink;
        }
    } else if (code == 200 || code == 10) {
        out.title = kUnableToSchedule;
        out.details = "Halvo Vida may not have permission to post video to " + c.identityTitle +
                      ". Change Halvo Vida's permissions in the Business Integration settings on Facebook.";
        out.linkButton = "Business Integration Settings";
        out.link = c.settingsLink;
    } else if (code == 100) {
        // An invalid parameter: say what Facebook refused, not a permission guess.
        const std::string said = !text(error, "error_user_msg").empty() ? text(error, "error_user_msg")
                                                                         : text(error, "message");
        out.title = kUnableToSchedule;
        out.details = "Facebook refused the scheduled live video" + (said.empty() ? "." : ": " + said);
    } else if (!text(error, "error_user_title").empty() && !text(error, "error_user_msg").empty()) {
        // Facebook's user texts are used only as a pair. With just one of them, the plain title
        // and "message" are shown instead.
        out.title = text(error, "error_user_title");
        out.details = text(error, "error_user_msg");
    } else {
        out.title = kUnableToSchedule;
        out.details = text(error, "message");
    }
    return out;
}

Value scheduledUpdateBody(bool embeddable, const std::optional<std::string>& place,
                          const std::optional<std::string>& privacy, const std::optional<std::string>& description) {
    // A place only when one is picked: an empty one is no documented value.
    Value json = {{"embeddable", embeddable ? "true" : "false"}};
    // An empty place is dropped here, while updateBody would send it. Privacy and description have
    // no such check and go out even when empty.
    if (place && !place->empty()) json["place"] = *place;
    if (privacy) json["privacy"] = {{"value", *privacy}};
    if (description) json["description"] = *description;
    return json;
}

// The parameter `text` hides the helper of the same name inside this function.
std::string descriptionWithPlace(const std::string& text, const std::optional<std::string>& placeName) {
    if (!placeName || placeName->empty()) return text;
    return text + " \u2014 at " + *placeName;
}

bool deleteCookieAtSignOut(const std::optional<double>& expiry, bool partial, double now) {
    if (!partial || !expiry) return true;
    // The comparison is strict: a cookie with exactly 8,000,000 s left stays. One already expired
    // gives a negative number and goes.
    return *expiry - now < kLongCookieSeconds;
}

// Entries of another type or with an empty message are skipped rather than ending the search.
// Skipping the empty ones also keeps `back()` valid. A reply without a "data" array, such as an
// error reply, gives nothing.
std::optional<std::string> copyrightMessage(const Value& errorsReply) {
    if (!errorsReply.is_object() || !errorsReply.contains("data") || !errorsReply["data"].is_array()) return std::nullopt;
    for (const Value& item : errorsReply["data"]) {
        if (text(item, "error_type") != "copyright") continue;
        std::string message = text(item, "error_message");
        if (message.empty()) continue;
        if (message.back() != '.') message += '.';
        return message;
    }
    return std::nullopt;
}

// Only the URL's path counts, so a query string does not disturb the result, and skipping empty
// parts tolerates a trailing slash: "/123/videos/456/" gives "456", while "/123/videos/" ends in
// "videos" and gives nothing.
std::optional<std::string> postIDToDelete(const std::string& permalink) {
    const QString path = QUrl(QString::fromStdString(permalink)).path();
    const QStringList parts = path.split('/', Qt::SkipEmptyParts);
    if (parts.isEmpty()) return std::nullopt;
    const QString last = parts.last();
    // isDigit also accepts digits of other scripts, so the second test limits the id to ASCII.
    for (QChar ch : last)
        if (!ch.isDigit() || ch.unicode() > 127) return std::nullopt;
    return last.toStdString();
}

CopyLinks copyLinks(const Value& video, const std::string& webBase) {
    CopyLinks links;
    const std::string html = text(video, "embed_html");
    if (!html.empty()) links.embedHTML = html;
    std::string permalink = text(video, "permalink_url");
    // Without a permalink only the embed HTML can be set; the embed URL and post id stay empty
    // even if the HTML holds an address.
    if (permalink.empty()) return links;
    if (!startsWith(permalink, "https://")) permalink = webBase + permalink;
    // Each search resumes where the last replacement was made; "%20" contains no space, so the
    // loop always moves on and ends.
    for (size_t at = permalink.find(' '); at != std::string::npos; at = permalink.find(' ', at))
        permalink.replace(at, 1, "%20");
    links.streamPageURL = permalink;
    const std::size_t src = html.find("iframe src=");
    if (src != std::string::npos) {
        // The address is what lies between the first two double quotes after the match. If either
        // quote is missing, `close` is npos and the embed URL stays unset.
        const std::size_t open = html.find('"', src);
        const std::size_t close = open == std::string::npos ? open : html.find('"', open + 1);
        if (close != std::string::npos) links.embedURL = html.substr(open + 1, close - open - 1);
    }
    const QStringList parts = QUrl(QString::fromStdString(permalink)).path().split('/', Qt::SkipEmptyParts);
    // The last component is taken as it is, without the digits check of postIDToDelete.
    if (!parts.isEmpty()) links.postID = parts.last().toStdString();
    return links;
}

}  // namespace hv::facebook
