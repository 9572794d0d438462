#pragma once
// The place picker: a pop-up above the location button of the window that
// opened it, holding a plane of the ground round a centre and the Facebook
// places within 500 m of that centre. It opens on the place already chosen,
// else on the current location (the fallback centre when there is no location
// service or it fails); dragging the plane searches round the new centre, and
// only the newest search's answer replaces the list (an older one answering
// late would list places round a centre the user has left). OK or a
// double-click hands the chosen place to the opener, None hands it none,
// Cancel or a click outside hands it nothing.
//
// There is no map module or tile source here: the plane is drawn by the
// picker itself (Web Mercator, 4000 m across, a grid every 500 m, the search
// circle and the listed places that carry a location).
//
// Graph requests run on the global queue; everything else on the main thread.
#include <functional>
#include <optional>
#include <string>

#include <QColor>
#include <QFrame>
#include <QIcon>
#include <QPointF>
#include <QPointer>
#include <QSizeF>

#include "destinations/facebook/FacebookGraph.h"
#include "platform/foundation/Value.h"

class QAbstractAnimation;
class QGeoPositionInfo;
class QGeoPositionInfoSource;
class QLabel;
class QListWidget;
class QTimer;

namespace hv {

namespace mappicker {

struct Coordinate {
    double latitude = 0, longitude = 0;
    bool operator==(const Coordinate&) const = default;
};
inline constexpr Coordinate kFallbackCentre{40.7589, -73.9851};
inline constexpr double kSpanMetres = 4000;
inline constexpr double kSearchMetres = 500;
inline constexpr int kFixMaxAgeSeconds = 14;
inline constexpr int kBannerMs = 5000;
inline constexpr const char* kDragText = "Drag the map to choose a location.";
inline constexpr const char* kPermissionText =
    "Halvo Vida does not have permission to determine your location. Ensure that location services are turned on "
    "in your desktop's privacy settings.";

// Whether a fix taken at `fixMs` counts at `nowMs` (milliseconds): its age,
// cut to whole seconds, is at most 14 s either way (14.9 s counts as 14).
bool fixUsable(qint64 fixMs, qint64 nowMs);
// The centre a fix gives: a longitude of exactly 0 is taken for no fix.
Coordinate centreForFix(Coordinate fix);
// The centre after the plane, `widthPx` wide for the 4000 m span, was
// dragged by (dx, dy) pixels, right and down.
Coordinate centreAfterDrag(Coordinate centre, double dx, double dy, double widthPx);
// Where `at` lies on a plane of `size` (pixels, width spanning 4000 m) centred on `centre`.
QPointF pointOnPlane(Coordinate centre, Coordinate at, QSizeF size);
// The place search round a centre ("center" is "%f,%f").
facebook::QueryFields searchQuery(Coordinate centre);
// A place's coordinate, when it carries one.
std::optional<Coordinate> placeCoordinate(const Value& place);
// The openers' location button: a pin, blue at full strength with a place,
// `unplaced` at 0.3 without.
QIcon pinIcon(bool placed, const QColor& unplaced);

}  // namespace mappicker

class MapPlane;

class HVMapPicker : public QFrame {
public:
    // The window that opened the picker.
    class Parent {
    public:
        virtual ~Parent() = default;
        // The button the picker shows above.
        virtual QWidget* theLocButton() = 0;
        // The chosen place ({id, name}), or null for none.
        virtual void setLocation(const Value& place) = 0;
    };
    struct Owner {
        // A Graph GET (path after the version): the answer's items, none when
        // it failed. Runs on the global queue.
        std::function<std::optional<Value>(const std::string& path, const facebook::QueryFields& query)>
            getDataFromFacebook;
        // 0 while the picker shows, 19 after (the tool windows' level).
        std::function<void(int level)> setHUDWindowLevels;
        // Brings the main window to the front.
        std::function<void()> raiseMainWindow;
        // The current-location source (none: no location service).
        std::function<QGeoPositionInfoSource*(QObject* parent)> makeLocationSource;
        // Milliseconds since 1970 (the fixes' clock).
        std::function<qint64()> nowMs;
    };
    // The pop-up's layout: the plane on top, the list under it, then the
    // buttons (None, Cancel, OK at the right, all as wide).
    static constexpr int kMargin = 8, kSpacing = 6, kPlaneWidth = 360, kPlaneHeight = 240, kListHeight = 130,
                         kButtonWidth = 80;
    explicit HVMapPicker(Owner owner);
    ~HVMapPicker() override;

    // Opens the picker for a place id (none: the current location) for
    // `parent`, pulsing `sender` until the first answer.
    void showMapWithLocID(const std::optional<std::string>& placeID, QWidget* sender, Parent* parent);
    void showMapWithCurrentLocation();
    void showMapForCoords(mappicker::Coordinate centre);
    void locationsAtPoint(mappicker::Coordinate centre);
    // The plane was moved to `centre` by the user.
    void regionDidChange(mappicker::Coordinate centre);
    void positionUpdated(const QGeoPositionInfo& fix);
    // The location service failed or is not allowed (code 0: nothing to do).
    void locationFailed(int code);
    void showInstructionsWithText(const QString& text);
    void hideInstructions();
    void okClicked();
    void doubleClicked(int row);
    void noneClicked();
    void cancelClicked();

    const Value& locationsBoundArray() const { return mLocations; }
    std::optional<std::string> selectedLoc() const { return mSelectedLoc; }
    bool regionSet() const { return mRegionSet; }
    mappicker::Coordinate centre() const;
    QListWidget* list() const { return mList; }
    QLabel* banner() const { return mBanner; }
    MapPlane* plane() const { return mPlane; }
    bool pulsing() const { return mPulse != nullptr; }
    // The searches answered, newest or not.
    int answersReceived() const { return mAnswers; }

protected:
    // Return is OK, Escape Cancel.
    void keyPressEvent(QKeyEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void answered(int search, Value places);
    void placeAbove(QWidget* button);
    void stopPulse();
    void stopLocating();
    void close(const std::optional<Value>& place);

    Owner mOwner;
    Parent* mParent = nullptr;
    QPointer<QWidget> mPulsed;
    QAbstractAnimation* mPulse = nullptr;
    QGeoPositionInfoSource* mLocationSource = nullptr;
    bool mRegionSet = false;
    bool mSettingCurrentLocation = false;
    bool mOpen = false;
    int mSearch = 0;  // the newest search's number
    int mAnswers = 0;
    Value mLocations = Value::array();
    std::optional<std::string> mSelectedLoc;
    MapPlane* mPlane = nullptr;
    QListWidget* mList = nullptr;
    QLabel* mBanner = nullptr;
    QTimer* mHideTimer = nullptr;
};

// The drawn plane: press and drag to move the centre; releasing reports the
// new centre to `moved`.
class MapPlane : public QWidget {
public:
    explicit MapPlane(QWidget* parent);
    mappicker::Coordinate centre() const { return mCentre; }
    void setCentre(mappicker::Coordinate centre);
    void setPlaces(const Value& places) {
        mPlaces = places;
        update();
    }
    std::function<void(mappicker::Coordinate)> moved;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    mappicker::Coordinate mCentre = mappicker::kFallbackCentre;
    mappicker::Coordinate mPressCentre;
    QPointF mPressAt;
    bool mDragging = false;
    Value mPlaces = Value::array();
};

}  // namespace hv
