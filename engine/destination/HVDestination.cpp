#include "engine/destination/HVDestination.h"

#include <algorithm>
#include <limits>

#include <QDateTime>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QRegularExpression>

#include "foundation/HalvoLogger.h"
#include "platform/net/NetworkAccess.h"
#include "platform/foundation/Dispatch.h"
#include "engine/SettingsKeys.h"

namespace hv {

namespace {

const char* const kNowUnscheduled = "Now (Unscheduled)";
const char* const kEnableForGroup = "Enable Halvo Vida For This Group...";
const char* const kNewScheduledVida = "New Scheduled Vida...";

std::optional<std::string> textOf(const Value& value) {
    if (value.is_string()) return value.get<std::string>();
    return std::nullopt;
}

std::optional<double> dateOf(const Value& record, const char* key) {
    if (!record.is_object()) return std::nullopt;
    auto it = record.find(key);
    if (it == record.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

HVMenuItem menuItem(const std::string& title, Value representedObject, const void* target, std::string action,
                    std::function<void(HVMenuItem&)> handler) {
    HVMenuItem item;
    item.title = HVPopupButton::attributedTitle(title);
    item.representedObject = std::move(representedObject);
    item.target = target;
    item.action = std::move(action);
    item.handler = std::move(handler);
    return item;
}

bool isInProgress(const Value& record) { return record.is_object() && record.contains("created"); }

// The record of an id in scheduledLives, or null.
Value recordFor(const Value& lives, const std::string& id) {
    if (!lives.is_object()) return nullptr;
    auto it = lives.find(id);
    return it == lives.end() ? Value(nullptr) : *it;
}

// The medium date style without the time, made from the locale's long date
// format: no weekday, abbreviated month ("Dec 13, 2026" in English).
QString mediumDateFormat(const QLocale& locale) {
    QString format = locale.dateFormat(QLocale::LongFormat);
    format.remove(QRegularExpression(QStringLiteral("d{4}[,.]?\\s*")));
    format.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    return format.trimmed();
}

// The short time style ("3:30 PM" in English). Some locale data put a narrow
// no-break space before the day period; an ordinary space reads the same.
QString shortTime(const QLocale& locale, const QDateTime& time) {
    static const QString format = locale.timeFormat(QLocale::ShortFormat);
    QString text = locale.toString(time, format);
    text.replace(QChar(0x202F), QChar(' '));
    return text;
}

QDateTime localTime(double secondsSince1970) {
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(secondsSince1970 * 1000.0));
}

}  // namespace

HVDestination::HVDestination(DestinationViewController* viewController, UserDefaults& defaults)
    : mViewController(viewController), mDefaults(defaults) {}

HVDestination::~HVDestination() = default;

std::unique_ptr<HVDestination> HVDestination::makeRecordOnly(DestinationViewController* viewController,
                                                             UserDefaults& defaults) {
    auto destination = std::make_unique<HVDestination>(viewController, defaults);
    destination->setRecordOnly(true);
    return destination;
}

// ---- Set-up, sign-in and network ----

void HVDestination::setTimeoutForRequests(double requests, double resources) {
    std::lock_guard<std::mutex> lock(mPropertyLock);
    mSessionConfig = HVSessionConfig{requests, resources};
}

std::optional<HVSessionConfig> HVDestination::sessionConfig() const {
    std::lock_guard<std::mutex> lock(mPropertyLock);
    return mSessionConfig;
}

void HVDestination::deauthorize() {
    if (respondsToDeauthorize()) deauthorize(true);
}

void HVDestination::softLogout() {
    if (respondsToDeauthorize()) deauthorize(false);
    mDoneSetup = false;
}

void HVDestination::stop() {
    if (mViewController) mViewController->stop();
}

void HVDestination::setDescText(const std::string& text) {
    if (mViewController) mViewController->setDescription(text);
}

// ---- Comments and reactions ----

void HVDestination::clearReactions() {
    if (mViewController) mViewController->setReactionString(std::nullopt);
    DispatchQueue::main().async([] {
        if (CommentWindow* window = CommentWindow::shared()) window->updateReactions(std::nullopt);
    });
}

void HVDestination::clearComments() {
    clearReactions();
    avatars().forgetFailures();
    DispatchQueue::main().async([] {
        if (CommentWindow* window = CommentWindow::shared()) {
            window->setComments(Value::object(), {});
            window->scrollToEnd();
        }
    });
}

// ---- Scheduled broadcasts ----

void HVDestination::newSchedulePicked() {
    _updateScheduleMenu();
    if (std::shared_ptr<SchedulingWindow> window = schedulingWindow()) window->showSchedulingWindow();
}

std::vector<std::string> HVDestination::sortedLives() {
    std::lock_guard<std::recursive_mutex> lock(mScheduledLivesLock);
    std::vector<std::pair<double, std::string>> byStart;
    if (mScheduledLives.is_object()) {
        for (auto it = mScheduledLives.begin(); it != mScheduledLives.end(); ++it)
            byStart.emplace_back(dateOf(it.value(), "start").value_or(-std::numeric_limits<double>::infinity()),
                                 it.key());
    }
    std::stable_sort(byStart.begin(), byStart.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> ids;
    for (auto& entry : byStart) ids.push_back(std::move(entry.second));
    return ids;
}

Value HVDestination::selectedScheduledBroadcast() {
    if (!mViewController || mViewController->usingStreamKey() || mViewController->recordOnly() || mRecordOnly)
        return nullptr;
    std::lock_guard<std::recursive_mutex> lock(mScheduledLivesLock);
    HVMenuItem* selected = mSchedulePopUp ? mSchedulePopUp->selectedItem() : nullptr;
    if (!selected) return nullptr;
    std::optional<std::string> id = textOf(selected->representedObject);
    if (!id) return nullptr;
    Value record = recordFor(mScheduledLives, *id);
    return isInProgress(record) ? Value(nullptr) : record;
}

Value HVDestination::rememberedScheduledBroadcast() {
    if (!mViewController || mViewController->usingStreamKey() || mViewController->recordOnly() || mRecordOnly)
        return nullptr;
    std::optional<std::string> id = textOf(mViewController->accountPrefForKey(lastScheduleKey()));
    if (!id) return nullptr;
    std::lock_guard<std::recursive_mutex> lock(mScheduledLivesLock);
    Value record = recordFor(mScheduledLives, *id);
    return isInProgress(record) ? Value(nullptr) : record;
}

void HVDestination::cacheStartTime(const std::optional<std::string>& broadcastID) {
    Value record;
    if (broadcastID) {
        std::lock_guard<std::recursive_mutex> lock(mScheduledLivesLock);
        record = recordFor(mScheduledLives, *broadcastID);
    } else {
        record = selectedScheduledBroadcast();
    }
    std::optional<double> start = dateOf(record, "start");
    setVidaStartTime(start && !isInProgress(record) ? start : std::nullopt);
    if (mViewController) mViewController->clearSRT();
}

void HVDestination::forgetRememberedSchedule() {
    if (!mViewController) return;
    if (!mViewController->accountPrefForKey(lastScheduleKey()).is_null()) {
        mViewController->setAccountPref(nullptr, lastScheduleKey());
        setupCopyLink(nullptr);
    }
}

void HVDestination::schedulePicked(HVMenuItem& item) {
    if (mSchedulePopUp) mSchedulePopUp->selectItem(&item);
    HalvoLog("Picked: %s %s", item.title.c_str(), item.representedObject.dump().c_str());
    if (!item.representedObject.is_null()) {
        if (mViewController) mViewController->setAccountPref(item.representedObject, lastScheduleKey());
        setupCopyLink(selectedScheduledBroadcast());
        cacheStartTime(std::nullopt);
    } else {
        if (!scheduledLives().is_null()) forgetRememberedSchedule();
        setVidaStartTime(std::nullopt);
    }
    if (item.tag == 1) mDefaults.setInteger(kLiveNowDefault, 1);
    if (item.tag == 2) mDefaults.setInteger(kLiveNowDefault, 2);
    if (mViewController) {
        mViewController->resetDescriptionField();
        mViewController->setupButtonUI();
    }
}

void HVDestination::askAboutResumingFromMenu(HVMenuItem& item) {
    if (mSchedulePopUp) mSchedulePopUp->selectItem(&item);
    forgetRememberedSchedule();
    setVidaStartTime(std::nullopt);
    if (std::optional<std::string> id = textOf(item.representedObject)) saveBroadcastID(*id);
    DestinationViewController* viewController = mViewController;
    if (!viewController) return;
    DispatchQueue::main().async([viewController] {
        viewController->retryErrorMessage({"Resume Broadcast?", "Resume this broadcast already in progress?"});
    });
}

std::string HVDestination::scheduleMenuTitle(const Value& record) {
    const QLocale locale;
    std::optional<std::string> title =
        record.is_object() && record.contains("title") ? textOf(record["title"]) : std::nullopt;
    if (isInProgress(record)) {
        if (title) return "In Progress (" + *title + ")";
        const QString created = shortTime(locale, localTime(dateOf(record, "created").value_or(0)));
        return "In Progress (Created " + created.toStdString() + ")";
    }
    static const QString dateFormat = mediumDateFormat(locale);
    const QDateTime start = localTime(dateOf(record, "start").value_or(0));
    QString date = locale.toString(start.date(), dateFormat);
    if (const qsizetype comma = date.indexOf(QLatin1Char(',')); comma >= 0) date.truncate(comma);
    std::string text = date.toStdString() + ", " + shortTime(locale, start).toStdString();
    if (title) text += " (" + *title + ")";
    return text;
}

void HVDestination::_updateScheduleMenu() {
    if (!mViewController || !mViewController->isCurrentDestination(this) || !mSchedulePopUp) return;
    const Value remembered = rememberedScheduledBroadcast();
    HVMenu& menu = mSchedulePopUp->themenu();
    menu.removeAllItems();

    auto pick = [this](HVMenuItem& item) { schedulePicked(item); };
    auto resume = [this](HVMenuItem& item) { askAboutResumingFromMenu(item); };
    DestinationViewController* viewController = mViewController;
    auto newSchedule = [viewController](HVMenuItem&) { viewController->newSchedulePicked(); };

    HVMenuItem* toSelect = menu.addItem(menuItem(kNowUnscheduled, nullptr, this, "schedulePicked:", pick));
    {
        std::lock_guard<std::recursive_mutex> lock(mScheduledLivesLock);
        for (const std::string& id : sortedLives()) {
            if (id == kErrorKey) {
                menu.addItem(menuItem(kEnableForGroup, nullptr, viewController, "newSchedulePicked:", newSchedule));
                break;
            }
            const Value record = recordFor(mScheduledLives, id);
            const bool inProgress = isInProgress(record);
            HVMenuItem* item = menu.addItem(menuItem(
                scheduleMenuTitle(record), record.value("id", Value(id)), this,
                inProgress ? "askAboutResumingFromMenu:" : "schedulePicked:",
                inProgress ? std::function<void(HVMenuItem&)>(resume) : std::function<void(HVMenuItem&)>(pick)));
            if (remembered.is_object() && record.is_object() &&
                remembered.value("id", Value()) == record.value("id", Value())) {
                setupCopyLink(record);
                toSelect = item;
            }
        }
    }
    menu.addSeparator();
    menu.addItem(menuItem(kNewScheduledVida, nullptr, viewController, "newSchedulePicked:", newSchedule));

    HalvoLog("Selected: %s %s", toSelect->title.c_str(), toSelect->representedObject.dump().c_str());
    mSchedulePopUp->selectItem(toSelect);
    mSchedulePopUp->updateState();
    cacheStartTime(std::nullopt);
    mViewController->resetDescriptionField();
    mViewController->setupButtonUI();
}

// ---- Login web sheet ----

void HVDestination::webView(const HVWebLoadError& error) {
    HalvoLog("other dest webview didFailLoadingWithError: %d %s %s", error.code, error.localizedDescription.c_str(),
             error.url.c_str());
    if (error.code == HVWebLoadError::kCancelled || error.code == 0) return;
    if (!mViewController) return;
    mViewController->generalErrorHappened("Unable To Connect To " + destinationName(), error.localizedDescription);
    mViewController->loginDoneOrAborted();
    mViewController->setupButtonUI();
}

// ---- Fields ----

Value HVDestination::scheduledLives() const {
    std::lock_guard<std::recursive_mutex> lock(mScheduledLivesLock);
    return mScheduledLives;
}

void HVDestination::setScheduledLives(Value lives) {
    std::lock_guard<std::recursive_mutex> lock(mScheduledLivesLock);
    mScheduledLives = std::move(lives);
}

Value HVDestination::theresAVidaInProgress() {
    const Value lives = scheduledLives();
    if (!lives.is_object()) return nullptr;
    for (const auto& [id, record] : lives.items())
        if (record.is_object() && record.contains("created")) return id;
    return nullptr;
}

std::optional<double> HVDestination::vidaStartTime() const {
    std::lock_guard<std::mutex> lock(mPropertyLock);
    return mVidaStartTime;
}

void HVDestination::setVidaStartTime(std::optional<double> start) {
    std::lock_guard<std::mutex> lock(mPropertyLock);
    mVidaStartTime = start;
}

std::optional<double> HVDestination::previewStartTime() const {
    std::lock_guard<std::mutex> lock(mPropertyLock);
    return mPreviewStartTime;
}

void HVDestination::setPreviewStartTime(std::optional<double> start) {
    std::lock_guard<std::mutex> lock(mPropertyLock);
    mPreviewStartTime = start;
}

std::shared_ptr<SchedulingWindow> HVDestination::schedulingWindow() const {
    std::lock_guard<std::mutex> lock(mPropertyLock);
    return mSchedulingWindow;
}

void HVDestination::setSchedulingWindow(std::shared_ptr<SchedulingWindow> window) {
    std::lock_guard<std::mutex> lock(mPropertyLock);
    mSchedulingWindow = std::move(window);
}

ImageFetcher& HVDestination::avatars() const {
    std::lock_guard<std::mutex> lock(mPropertyLock);
    if (!mAvatars) {
        mAvatarNetwork = net::makeNetworkAccessManager();
        mAvatars = std::make_unique<ImageFetcher>(*mAvatarNetwork);
    }
    return *mAvatars;
}

QImage HVDestination::avatarFor(const std::string& commenterID) const { return avatars().image(commenterID); }

void HVDestination::setAvatar(const std::string& commenterID, const QImage& avatar) {
    avatars().insert(commenterID, avatar);
}

}  // namespace hv
