#pragma once
// The sheet in which the user schedules a broadcast on a destination that
// can: start time, title, description, a cover picture, privacy and, for
// YouTube, made-for-kids. The destination is its delegate and gets the
// schedule on OK; the sheet closes when the delegate calls back.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QByteArray>
#include <QDialog>
#include <QImage>
#include <QPointer>

#include "ui/windows/HVMapPicker.h"

class QCheckBox;
class QComboBox;
class QDateTimeEdit;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTimer;

namespace hv {

class HVSchedulingWindowController;
class UserDefaults;

class HVSchedulingWindowControllerDelegate {
public:
    virtual ~HVSchedulingWindowControllerDelegate() = default;
    // Seconds since 2001; the JPEG cover or none; the completion ends the sheet.
    virtual void scheduleVidaFor(double date, const std::string& title, const std::string& description,
                                 const std::optional<QByteArray>& jpeg, const std::optional<std::string>& location,
                                 int privacy, bool mfk, std::function<void()> completion) = 0;
    virtual bool profileStream() = 0;
    virtual bool hasLocation() = 0;
    virtual std::string whereString() = 0;
    virtual std::string whichID() = 0;
    virtual int crossPostingForID(const std::string& id) = 0;
    virtual bool madeForKidsChannel() { return false; }
    // Opens the place picker for the place (none: untagged) beside the sheet's
    // location button; a picked place comes back through the sheet's setLocation.
    virtual void showMapForLocation(const std::optional<std::string>& placeID, HVSchedulingWindowController& sheet) = 0;
};

namespace schedule {
// Now cut to the whole minute, plus a minute when asked (seconds since 2001).
double currentDateRounded(double now, bool plusMinute);
struct Limits {
    double earliest;
    std::optional<double> latest;  // none: no limit
};
Limits dateLimits(double now, bool youTube);
// Where the picker starts: twelve minutes ahead, on the minute.
double initialDate(double now);
// The cover's size for a side limit (1024 YouTube, 1920 others).
struct Size {
    int width, height;
    bool operator==(const Size&) const = default;
};
Size coverSize(int width, int height, int limit);
// The sheet's thumbnail of a cover of width x height: fitted into a box of
// `box` x `box` * 9 / 16, aspect kept, never larger than the picture.
Size thumbnailSize(int width, int height, int box);
// The cover picture at the thumbnail's size; none for a file that cannot be read.
std::optional<QImage> coverThumbnail(const std::string& path, int box);
// The cover file scaled to the limit and encoded as JPEG at quality 90; none
// when the file cannot be read or has a side below 1.
std::optional<QByteArray> coverJPEG(const std::string& path, int limit);
}  // namespace schedule

class HVSchedulingWindowController : public QDialog, public HVMapPicker::Parent {
public:
    HVSchedulingWindowController(UserDefaults& defaults, HVSchedulingWindowControllerDelegate& delegate, bool isYouTube,
                                 std::function<double()> now = {});

    void setMainWindow(QWidget* window) { mMainWindow = window; }
    void showSchedulingWindow();
    void okClicked();
    void textCancelClicked();
    void updateDate();
    // The cover picture's file ("" for none); the sheet shows its name and a thumbnail of it.
    void setCoverFile(const std::string& path);
    // Opens a file panel for the cover picture.
    void chooseCover();
    // The location button: the place picker for the tagged place.
    void showMap();
    // The picked place ({id, name}); null for none.
    void setLocation(const Value& place) override;
    QWidget* theLocButton() override;
    // The location button's picture, strength and tool tip follow the place.
    void updateButtons();
    std::optional<std::string> locationID() const { return mLocationID; }

    QDateTimeEdit* datePicker() const { return mDatePicker; }
    QPushButton* okButton() const { return mOkButton; }
    QLabel* label() const { return mLabel; }
    QLabel* errorLine() const { return mError; }
    QLineEdit* titleField() const { return mTitle; }
    QLabel* coverName() const { return mCoverName; }
    QLabel* coverThumbnail() const { return mCoverThumbnail; }
    QPushButton* coverButton() const { return mCoverButton; }

private:
    double now() const;
    void sheetDidEnd();

    UserDefaults& mDefaults;
    HVSchedulingWindowControllerDelegate& mDelegate;
    bool mIsYouTube;
    std::function<double()> mNow;
    QPointer<QWidget> mMainWindow;
    std::string mCoverPath;
    std::optional<std::string> mLocationID, mLocationName;
    QLineEdit* mTitle = nullptr;
    QPlainTextEdit* mDesc = nullptr;
    QDateTimeEdit* mDatePicker = nullptr;
    QComboBox* mPrivacy = nullptr;
    QCheckBox* mMfk = nullptr;
    QLabel* mLabel = nullptr;
    QLabel* mError = nullptr;
    QLabel* mCoverName = nullptr;
    QLabel* mCoverThumbnail = nullptr;
    QPushButton* mCoverButton = nullptr;
    QPushButton* mLocButton = nullptr;
    QPushButton* mOkButton = nullptr;
    QTimer* mDateTimer = nullptr;
};

}  // namespace hv
