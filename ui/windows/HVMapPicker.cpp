#include "ui/windows/HVMapPicker.h"

#include <cmath>

#include <QDateTime>
#include <QGeoPositionInfo>
#include <QGeoPositionInfoSource>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScreen>
#include <QSequentialAnimationGroup>
#include <QTimer>
#include <QVBoxLayout>

#include "foundation/HalvoLogger.h"
#include "platform/foundation/Dispatch.h"

namespace hv {

namespace mappicker {

namespace {

constexpr double kEarthRadius = 6378137.0;  // the Web Mercator sphere
constexpr double kMaxLatitude = 85.05112878;
constexpr double kPi = 3.14159265358979323846;
// Without any answer from the location service by then, the picker opens on the fallback centre.
constexpr int kLocateTimeoutMs = 10000;

double radians(double degrees) { return degrees * kPi / 180.0; }
double degrees(double radians) { return radians * 180.0 / kPi; }
double mercatorY(double latitude) { return kEarthRadius * std::log(std::tan(kPi / 4 + radians(latitude) / 2)); }
double latitudeOf(double y) { return degrees(2 * std::atan(std::exp(y / kEarthRadius)) - kPi / 2); }

}  // namespace

bool fixUsable(qint64 fixMs, qint64 nowMs) {
    const qint64 seconds = (nowMs - fixMs) / 1000;  // cut towards zero, either way
    return seconds <= kFixMaxAgeSeconds && seconds >= -kFixMaxAgeSeconds;
}

Coordinate centreForFix(Coordinate fix) { return fix.longitude == 0 ? kFallbackCentre : fix; }

Coordinate centreAfterDrag(Coordinate centre, double dx, double dy, double widthPx) {
    if (widthPx <= 0) return centre;
    const double metresPerPixel = kSpanMetres / widthPx;
    const double scale = std::cos(radians(centre.latitude));  // ground metres per Mercator metre here
    const double east = -dx * metresPerPixel / scale;
    const double north = dy * metresPerPixel / scale;
    Coordinate moved;
    moved.latitude = std::clamp(latitudeOf(mercatorY(centre.latitude) + north), -kMaxLatitude, kMaxLatitude);
    moved.longitude = centre.longitude + degrees(east / kEarthRadius);
    while (moved.longitude > 180) moved.longitude -= 360;
    while (moved.longitude < -180) moved.longitude += 360;
    return moved;
}

QPointF pointOnPlane(Coordinate centre, Coordinate at, QSizeF size) {
    const double pixelsPerMetre = size.width() / kSpanMetres;
    const double scale = std::cos(radians(centre.latitude));
    const double east = kEarthRadius * radians(at.longitude - centre.longitude) * scale;
    const double north = (mercatorY(at.latitude) - mercatorY(centre.latitude)) * scale;
    return {size.width() / 2 + east * pixelsPerMetre, size.height() / 2 - north * pixelsPerMetre};
}

facebook::QueryFields searchQuery(Coordinate centre) {
    return {{"type", "place"},
            {"distance", "500"},
            {"center", QString::asprintf("%f,%f", centre.latitude, centre.longitude).toStdString()},
            {"fields", "id,name"}};
}

std::optional<Coordinate> placeCoordinate(const Value& place) {
    if (!place.is_object() || !place.contains("location") || !place["location"].is_object()) return std::nullopt;
    const Value& location = place["location"];
    if (!location.contains("latitude") || !location["latitude"].is_number() || !location.contains("longitude") ||
        !location["longitude"].is_number())
        return std::nullopt;
    // Read as floats, as Graph's numbers are meant.
    return Coordinate{double(location["latitude"].get<float>()), double(location["longitude"].get<float>())};
}

QIcon pinIcon(bool placed, const QColor& unplaced) {
    QPixmap pin(20, 20);
    pin.fill(Qt::transparent);
    QPainter p(&pin);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(placed ? 1.0 : 0.3);
    p.setPen(Qt::NoPen);
    p.setBrush(placed ? QColor(0x1f, 0x6f, 0xe0) : unplaced);
    QPainterPath shape;
    shape.addEllipse(QRectF(4, 1, 12, 12));
    shape.moveTo(5, 9);
    shape.lineTo(10, 19);
    shape.lineTo(15, 9);
    p.drawPath(shape.simplified());
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(8, 5, 4, 4));
    p.end();
    return QIcon(pin);
}

}  // namespace mappicker

using mappicker::Coordinate;

namespace {

std::string text(const Value& place, const char* key) {
    return place.is_object() && place.contains(key) && place[key].is_string() ? place[key].get<std::string>()
                                                                               : std::string();
}

}  // namespace

HVMapPicker::HVMapPicker(Owner owner) : QFrame(nullptr, Qt::Popup), mOwner(std::move(owner)) {
    setObjectName(QStringLiteral("mapPicker"));
    setWindowTitle(QStringLiteral("Choose a Place"));
    setFrameShape(QFrame::StyledPanel);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    layout->setSpacing(kSpacing);
    mPlane = new MapPlane(this);
    mPlane->setObjectName(QStringLiteral("mapPlane"));
    mPlane->moved = [this](Coordinate centre) { regionDidChange(centre); };
    layout->addWidget(mPlane);
    mBanner = new QLabel(mPlane);
    mBanner->setObjectName(QStringLiteral("mapBanner"));
    mBanner->setWordWrap(true);
    mBanner->setAlignment(Qt::AlignCenter);
    mBanner->setStyleSheet(QStringLiteral("background: rgba(255,255,255,220); padding: 4px;"));
    mBanner->hide();
    mList = new QListWidget(this);
    mList->setObjectName(QStringLiteral("mapPlaces"));
    mList->setFixedHeight(kListHeight);
    connect(mList, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) { doubleClicked(mList->row(item)); });
    layout->addWidget(mList);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(kSpacing);
    auto* locate = new QPushButton(QStringLiteral("Current Location"), this);
    auto* none = new QPushButton(QStringLiteral("None"), this);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    none->setObjectName(QStringLiteral("mapNone"));
    cancel->setObjectName(QStringLiteral("mapCancel"));
    ok->setObjectName(QStringLiteral("mapOK"));
    for (QPushButton* button : {none, cancel, ok}) button->setFixedWidth(kButtonWidth);
    connect(locate, &QPushButton::clicked, this, [this] { showMapWithCurrentLocation(); });
    connect(none, &QPushButton::clicked, this, [this] { noneClicked(); });
    connect(cancel, &QPushButton::clicked, this, [this] { cancelClicked(); });
    connect(ok, &QPushButton::clicked, this, [this] { okClicked(); });
    buttons->addWidget(locate);
    buttons->addStretch();
    buttons->addWidget(none);
    buttons->addWidget(cancel);
    buttons->addWidget(ok);
    layout->addLayout(buttons);
    mHideTimer = new QTimer(this);
    mHideTimer->setSingleShot(true);
    connect(mHideTimer, &QTimer::timeout, this, [this] { hideInstructions(); });
}

HVMapPicker::~HVMapPicker() { stopPulse(); }

Coordinate HVMapPicker::centre() const { return mPlane->centre(); }

void HVMapPicker::showMapWithLocID(const std::optional<std::string>& placeID, QWidget* sender, Parent* parent) {
    mParent = parent;
    mRegionSet = false;
    if (!mPulse && sender) {
        auto* effect = new QGraphicsOpacityEffect(sender);
        sender->setGraphicsEffect(effect);
        auto* fade = new QPropertyAnimation(effect, "opacity");
        fade->setDuration(1000);
        fade->setStartValue(1.0);
        fade->setEndValue(0.3);
        auto* back = new QPropertyAnimation(effect, "opacity");
        back->setDuration(1000);
        back->setStartValue(0.3);
        back->setEndValue(1.0);
        auto* pulse = new QSequentialAnimationGroup(this);
        pulse->addAnimation(fade);
        pulse->addAnimation(back);
        pulse->setLoopCount(-1);
        pulse->start();
        mPulse = pulse;
        mPulsed = sender;
    }
    if (!placeID || placeID->empty()) {
        showMapWithCurrentLocation();
        return;
    }
    QPointer<HVMapPicker> self(this);
    auto get = mOwner.getDataFromFacebook;
    const std::string path = "/" + *placeID;
    const int search = ++mSearch;  // what an earlier use still awaits is dropped
    DispatchQueue::global().async([self, get, path, search] {
        std::optional<Value> answer = get ? get(path, {{"fields", "location,name"}}) : std::nullopt;
        Value place = answer && answer->is_array() && !answer->empty() ? (*answer)[0] : Value();
        DispatchQueue::main().async([self, place, search] {
            if (!self || search != self->mSearch) return;  // the picker was opened again since
            const std::optional<Coordinate> at = mappicker::placeCoordinate(place);
            if (!at) {
                self->showMapWithCurrentLocation();
                return;
            }
            self->mSelectedLoc = text(place, "id");
            self->showMapForCoords(*at);
        });
    });
}

void HVMapPicker::showMapWithCurrentLocation() {
    HalvoLog("showMapWithCurrentLocation");
    mSettingCurrentLocation = true;
    if (!mLocationSource && mOwner.makeLocationSource) {
        mLocationSource = mOwner.makeLocationSource(this);
        if (mLocationSource) {
            connect(mLocationSource, &QGeoPositionInfoSource::positionUpdated, this,
                    [this](const QGeoPositionInfo& fix) { positionUpdated(fix); });
            connect(mLocationSource, &QGeoPositionInfoSource::errorOccurred, this,
                    [this](QGeoPositionInfoSource::Error error) {
                        locationFailed(error == QGeoPositionInfoSource::NoError       ? 0
                                       : error == QGeoPositionInfoSource::AccessError ? -333
                                                                                      : -222);
                    });
        }
    }
    if (!mLocationSource) {
        // No location service: as if the user had denied it.
        QTimer::singleShot(0, this, [this] { locationFailed(-333); });
        return;
    }
    mLocationSource->startUpdates();
    QTimer::singleShot(mappicker::kLocateTimeoutMs, this, [this] {
        if (mSettingCurrentLocation && !mRegionSet) locationFailed(-1);
    });
}

void HVMapPicker::positionUpdated(const QGeoPositionInfo& fix) {
    const qint64 now = mOwner.nowMs ? mOwner.nowMs() : QDateTime::currentMSecsSinceEpoch();
    if (!fix.isValid() || !mappicker::fixUsable(fix.timestamp().toMSecsSinceEpoch(), now)) return;
    stopLocating();
    if (!mSettingCurrentLocation) return;
    showMapForCoords(
        mappicker::centreForFix({fix.coordinate().latitude(), fix.coordinate().longitude()}));
}

void HVMapPicker::locationFailed(int code) {
    HalvoLog("locationManager didFailWithError: %d", code);
    if (code == 0) return;
    stopLocating();
    if (mRegionSet)
        showInstructionsWithText(QString::fromUtf8(mappicker::kPermissionText));
    else if (mSettingCurrentLocation)
        showMapForCoords(mappicker::kFallbackCentre);
}

void HVMapPicker::stopLocating() {
    if (mLocationSource) mLocationSource->stopUpdates();
}

void HVMapPicker::showMapForCoords(Coordinate centre) {
    mSettingCurrentLocation = false;
    mPlane->setCentre(centre);
    locationsAtPoint(mPlane->centre());
}

void HVMapPicker::locationsAtPoint(Coordinate centre) {
    const int search = ++mSearch;
    QPointer<HVMapPicker> self(this);
    auto get = mOwner.getDataFromFacebook;
    const facebook::QueryFields query = mappicker::searchQuery(centre);
    DispatchQueue::global().async([self, get, query, search] {
        std::optional<Value> answer = get ? get("/search", query) : std::nullopt;
        Value places = answer && answer->is_array() ? *answer : Value::array();  // a failed search lists nothing
        DispatchQueue::main().async([self, places = std::move(places), search]() mutable {
            if (self) self->answered(search, std::move(places));
        });
    });
}

void HVMapPicker::answered(int search, Value places) {
    ++mAnswers;
    if (search != mSearch) {
        HalvoLog("place search %d answered after a newer one: dropped", search);
        return;
    }
    if (!mRegionSet) {
        stopPulse();
        showInstructionsWithText(QString::fromUtf8(mappicker::kDragText));
        if (!mOpen && mParent) {
            if (mOwner.setHUDWindowLevels) mOwner.setHUDWindowLevels(0);
            if (mOwner.raiseMainWindow) mOwner.raiseMainWindow();
            placeAbove(mParent->theLocButton());
            mOpen = true;
            show();
            raise();
        }
    }
    mRegionSet = true;
    mLocations = std::move(places);
    mList->clear();
    int selected = -1;
    for (size_t i = 0; i < mLocations.size(); ++i) {
        mList->addItem(QString::fromStdString(text(mLocations[i], "name")));
        if (mSelectedLoc && text(mLocations[i], "id") == *mSelectedLoc) selected = int(i);
    }
    if (selected >= 0)
        mList->setCurrentRow(selected);
    else
        mSelectedLoc.reset();
    mPlane->setPlaces(mLocations);
}

void HVMapPicker::placeAbove(QWidget* button) {
    if (!button) return;
    QWidget* window = button->window();
    if (parentWidget() != window) setParent(window, Qt::Popup);
    adjustSize();
    const QPoint top = button->mapToGlobal(QPoint(button->width() / 2, 0));
    QPoint at(top.x() - width() / 2, top.y() - height() - 4);
    if (const QScreen* screen = button->screen()) {
        const QRect room = screen->availableGeometry();
        if (at.y() < room.top()) at.setY(button->mapToGlobal(QPoint(0, button->height())).y() + 4);
        at.setX(std::clamp(at.x(), room.left(), std::max(room.left(), room.right() - width())));
        at.setY(std::clamp(at.y(), room.top(), std::max(room.top(), room.bottom() - height())));
    }
    move(at);
}

void HVMapPicker::regionDidChange(Coordinate centre) {
    if (!mRegionSet || centre.latitude == 0) return;
    hideInstructions();
    locationsAtPoint(centre);
}

void HVMapPicker::showInstructionsWithText(const QString& words) {
    mBanner->setText(words);
    mBanner->setGeometry(0, 0, mPlane->width(), mBanner->heightForWidth(mPlane->width()) + 8);
    mBanner->show();
    mBanner->raise();
    mHideTimer->start(mappicker::kBannerMs);
}

void HVMapPicker::hideInstructions() {
    mHideTimer->stop();
    mBanner->hide();
}

void HVMapPicker::okClicked() {
    const int row = mList->currentRow();
    const bool picked = row >= 0 && size_t(row) < mLocations.size() && mList->currentItem()->isSelected();
    close(picked ? std::optional<Value>(mLocations[size_t(row)]) : std::nullopt);
}

void HVMapPicker::doubleClicked(int row) {
    close(row >= 0 && size_t(row) < mLocations.size() ? std::optional<Value>(mLocations[size_t(row)]) : std::nullopt);
}

void HVMapPicker::noneClicked() { close(Value()); }

void HVMapPicker::cancelClicked() { close(std::nullopt); }

void HVMapPicker::close(const std::optional<Value>& place) {
    hide();
    if (place && mParent) mParent->setLocation(*place);
}

void HVMapPicker::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        okClicked();
    else if (event->key() == Qt::Key_Escape)
        cancelClicked();
    else
        QFrame::keyPressEvent(event);
}

void HVMapPicker::hideEvent(QHideEvent* event) {
    QFrame::hideEvent(event);
    if (!mOpen) return;
    mOpen = false;
    stopLocating();
    if (mOwner.setHUDWindowLevels) mOwner.setHUDWindowLevels(19);
}

void HVMapPicker::stopPulse() {
    if (mPulse) {
        mPulse->stop();
        delete mPulse;
        mPulse = nullptr;
    }
    if (mPulsed) mPulsed->setGraphicsEffect(nullptr);
    mPulsed = nullptr;
}

MapPlane::MapPlane(QWidget* parent) : QWidget(parent) {
    setFixedSize(HVMapPicker::kPlaneWidth, HVMapPicker::kPlaneHeight);
    setCursor(Qt::OpenHandCursor);
}

void MapPlane::setCentre(Coordinate centre) {
    mCentre = centre;
    update();
}

void MapPlane::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), QColor(0xe9, 0xee, 0xe4));
    const QSizeF size = this->size();
    const double pixelsPerMetre = size.width() / mappicker::kSpanMetres;
    // The grid every 500 m, fixed to the ground so that it moves with a drag.
    const QPointF origin = mappicker::pointOnPlane(mCentre, {0, 0}, size);
    const double step = mappicker::kSearchMetres * pixelsPerMetre;
    p.setPen(QPen(QColor(0xc8, 0xd0, 0xc0), 1));
    for (double x = std::fmod(origin.x(), step); x < size.width(); x += step) {
        const double at = x < 0 ? x + step : x;
        p.drawLine(QPointF(at, 0), QPointF(at, size.height()));
    }
    for (double y = std::fmod(origin.y(), step); y < size.height(); y += step) {
        const double at = y < 0 ? y + step : y;
        p.drawLine(QPointF(0, at), QPointF(size.width(), at));
    }
    // The search circle round the centre.
    const QPointF middle(size.width() / 2, size.height() / 2);
    p.setPen(QPen(QColor(0x2f, 0x6f, 0xd6), 2));
    p.setBrush(QColor(0x2f, 0x6f, 0xd6, 40));
    p.drawEllipse(middle, step, step);
    p.drawLine(middle - QPointF(6, 0), middle + QPointF(6, 0));
    p.drawLine(middle - QPointF(0, 6), middle + QPointF(0, 6));
    // The listed places that carry a location.
    p.setBrush(QColor(0xd6, 0x3a, 0x2f));
    p.setPen(Qt::black);
    for (const Value& place : mPlaces) {
        const std::optional<Coordinate> at = mappicker::placeCoordinate(place);
        if (!at) continue;
        const QPointF point = mappicker::pointOnPlane(mCentre, *at, size);
        if (!rect().contains(point.toPoint())) continue;
        p.drawEllipse(point, 4, 4);
        p.drawText(point + QPointF(6, 4), QString::fromStdString(text(place, "name")));
    }
}

void MapPlane::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    mDragging = true;
    mPressAt = event->position();
    mPressCentre = mCentre;
    setCursor(Qt::ClosedHandCursor);
}

void MapPlane::mouseMoveEvent(QMouseEvent* event) {
    if (!mDragging) return;
    const QPointF by = event->position() - mPressAt;
    setCentre(mappicker::centreAfterDrag(mPressCentre, by.x(), by.y(), width()));
}

void MapPlane::mouseReleaseEvent(QMouseEvent* event) {
    if (!mDragging || event->button() != Qt::LeftButton) return;
    mDragging = false;
    setCursor(Qt::OpenHandCursor);
    const QPointF by = event->position() - mPressAt;
    if (by.isNull()) return;
    setCentre(mappicker::centreAfterDrag(mPressCentre, by.x(), by.y(), width()));
    if (moved) moved(mCentre);
}

}  // namespace hv
