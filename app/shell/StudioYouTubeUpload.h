#pragma once
// The upload of a recording to YouTube as the studio draws it: the details
// sheet (title, description, privacy, made for kids, Log Out, Cancel,
// Upload) on the main window, the progress sheet whose Cancel stops the
// upload, and the alerts with the result, as HVYouTube's upload hooks; and
// HVYouTube as the controller's YouTube holder.
#include <functional>
#include <memory>

#include <QDialog>
#include <QPointer>

#include "app/controller/LiveServices.h"
#include "destinations/youtube/HVYouTube.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

namespace hv {

class HVProgressWindowController;
class ViewController;

// The details sheet. Upload is enabled while the title is not empty.
class YouTubeUploadSheet : public QDialog {
public:
    static constexpr const char* kOwnClientNote =
        "Videos uploaded through your own Google project stay private until Google has verified the project.";
    YouTubeUploadSheet(QWidget* mainWindow, const youtube::UploadHooks::Sheet& sheet,
                       std::function<void(int code, const youtube::UploadDetails& chosen)> done);
    QLineEdit* titleField() const { return mTitle; }
    QPushButton* uploadButton() const { return mUpload; }

private:
    void end(int code);

    std::function<void(int, const youtube::UploadDetails&)> mDone;
    QLineEdit* mTitle = nullptr;
    QLineEdit* mDesc = nullptr;
    QComboBox* mPrivacy = nullptr;
    QCheckBox* mMfk = nullptr;
    QPushButton* mUpload = nullptr;
};

// HVYouTube's upload hooks on the main window (null: no window, nothing shown).
youtube::UploadHooks studioUploadHooks(ViewController* controller, QWidget* mainWindow,
                                       QPointer<HVProgressWindowController> progress);

// The controller's YouTube holder: the studio's one HVYouTube.
class StudioYouTubeHolder : public YouTubeHolder {
public:
    explicit StudioYouTubeHolder(std::shared_ptr<youtube::HVYouTube> youTube) : mYouTube(std::move(youTube)) {}
    void getMovieInfoForFile(const std::string& title, const std::string& desc,
                             std::function<void(int)> done) override {
        mYouTube->getMovieInfoForFile(title, desc, std::move(done));
    }
    void uploadWithURL(const std::string& fileURL, std::function<void(int)> done) override {
        mYouTube->uploadWithURL(fileURL, std::move(done));
    }
    void logout() override { mYouTube->logout(); }

private:
    std::shared_ptr<youtube::HVYouTube> mYouTube;
};

}  // namespace hv
