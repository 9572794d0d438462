#include "app/shell/StudioYouTubeUpload.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "app/controller/ViewController.h"
#include "platform/mainthread/MainThread.h"
#include "ui/windows/HVProgressWindowController.h"

namespace hv {

YouTubeUploadSheet::YouTubeUploadSheet(QWidget* mainWindow, const youtube::UploadHooks::Sheet& sheet,
                                       std::function<void(int, const youtube::UploadDetails&)> done)
    : QDialog(mainWindow, Qt::Sheet | Qt::Dialog), mDone(std::move(done)) {
    setObjectName("youTubeUploadSheet");
    setWindowTitle("Upload to YouTube");
    setWindowModality(Qt::WindowModal);
    setAttribute(Qt::WA_DeleteOnClose);
    auto* form = new QFormLayout;
    mTitle = new QLineEdit(QString::fromStdString(sheet.details.title), this);
    mTitle->setObjectName("uploadTitleField");
    mDesc = new QLineEdit(QString::fromStdString(sheet.details.description), this);
    mDesc->setObjectName("uploadDescField");
    mPrivacy = new QComboBox(this);
    mPrivacy->setObjectName("uploadPrivacy");
    mPrivacy->addItems({"Public", "Unlisted", "Private"});
    mPrivacy->setCurrentText(QString::fromStdString(sheet.details.privacy));
    mMfk = new QCheckBox("Made for Kids", this);
    mMfk->setObjectName("uploadMadeForKids");
    mMfk->setChecked(sheet.details.madeForKids);
    mMfk->setEnabled(!sheet.madeForKidsChannel);
    form->addRow("Title:", mTitle);
    form->addRow("Description:", mDesc);
    form->addRow("Privacy:", mPrivacy);
    form->addRow("", mMfk);
    if (sheet.ownClient) {
        auto* note = new QLabel(kOwnClientNote, this);
        note->setObjectName("uploadOwnClientNote");
        note->setWordWrap(true);
        form->addRow("", note);
    }
    auto* buttons = new QHBoxLayout;
    auto* logOut = new QPushButton(QString::fromStdString(sheet.logOutTitle.empty() ? "Log Out" : sheet.logOutTitle), this);
    logOut->setObjectName("uploadLogOut");
    auto* cancel = new QPushButton("Cancel", this);
    cancel->setObjectName("uploadCancel");
    mUpload = new QPushButton("Upload", this);
    mUpload->setObjectName("uploadButton");
    mUpload->setDefault(true);
    buttons->addWidget(logOut);
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    buttons->addWidget(mUpload);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);
    setMinimumWidth(440);
    const auto validate = [this] { mUpload->setEnabled(!mTitle->text().isEmpty()); };
    connect(mTitle, &QLineEdit::textChanged, this, validate);
    validate();
    connect(mUpload, &QPushButton::clicked, this, [this] { end(1); });
    connect(cancel, &QPushButton::clicked, this, [this] { end(0); });
    connect(logOut, &QPushButton::clicked, this, [this] { end(youtube::HVYouTube::kLogOutClicked); });
    connect(this, &QDialog::rejected, this, [this] { end(0); });
    mTitle->setFocus();
}

void YouTubeUploadSheet::end(int code) {
    auto done = std::exchange(mDone, nullptr);
    if (!done) return;
    youtube::UploadDetails chosen;
    chosen.title = mTitle->text().toStdString();
    chosen.description = mDesc->text().toStdString();
    chosen.privacy = mPrivacy->currentText().toStdString();
    chosen.madeForKids = mMfk->isChecked();
    close();
    done(code, chosen);
}

youtube::UploadHooks studioUploadHooks(ViewController* controller, QWidget* mainWindow,
                                       QPointer<HVProgressWindowController> progress) {
    youtube::UploadHooks hooks;
    QPointer<QWidget> window = mainWindow;
    hooks.showDetails = [window](const youtube::UploadHooks::Sheet& sheet,
                                 std::function<void(int, const youtube::UploadDetails&)> done) {
        if (!window) {
            done(0, sheet.details);
            return;
        }
        auto* dialog = new YouTubeUploadSheet(window, sheet, std::move(done));
        dialog->open();
    };
    hooks.startProgress = [progress, window](const std::string& label, std::function<void()> cancel) {
        if (!progress) return;
        progress->setMainWindow(window);
        progress->setRawLabel(label);
        progress->setCancelWhat(std::move(cancel));
        progress->startProgress();
    };
    hooks.setProgress = [progress](float value) {
        if (progress) progress->setValue(value);
    };
    hooks.stopProgress = [progress] {
        if (progress) progress->stopProgress();
    };
    hooks.alert = [controller](const std::string& message, const std::string& text,
                               const std::vector<std::string>& buttons, std::function<void(int)> done) {
        // The view answers 1 for the first button and 0 for the second.
        controller->view().beginSheet(AlertHost::MainWindow, {message, text, buttons},
                                      [done](int answer, bool) {
                                          if (done) done(answer == 1 ? 0 : 1);
                                      });
    };
    hooks.openURL = [](const std::string& url) {
        mainthread::runOrPost([url] { QDesktopServices::openUrl(QUrl(QString::fromStdString(url))); });
    };
    return hooks;
}

}  // namespace hv
