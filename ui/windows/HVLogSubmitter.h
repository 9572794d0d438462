#pragma once
// The log sender: a sheet that asks for the user's name and e-mail address,
// lists the log files it would send and where, and on Send packs the newest
// logs into one zip archive (the system's zip tool, off the main thread) and
// posts it with the name and address as a multipart form to the report
// address, a setting that is empty until someone sets it. Nothing leaves
// without Send.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QByteArray>
#include <QDialog>
#include <QPointer>

#include "neighbours/AppToolWindows.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QMessageBox;
class QNetworkAccessManager;
class QPushButton;

namespace hv {

class UserDefaults;

class HVLogSubmitter : public QDialog, public AppLogSubmitter {
public:
    static constexpr const char* kBoundary = "---BIGDIVIDINGLINE---";
    static constexpr std::size_t kMaxLogs = 100;

    struct LogFile {
        std::string path;  // the name within the folder
        std::filesystem::file_time_type lastModDate;
        std::uintmax_t size = 0;
    };

    // `logFolder`: the mapped log folder; `openURL` opens a page in the browser.
    HVLogSubmitter(UserDefaults& defaults, std::filesystem::path logFolder,
                   std::function<void(const std::string&)> openURL = {});
    ~HVLogSubmitter() override;

    // AppLogSubmitter
    void sendLogsModalForWindow(QWidget* window, const Value& userInfo) override;
    std::string secondMostRecentLog() override;

    // Name and address both set and the address of the form name@host.tld.
    static bool validEntries(const std::string& name, const std::string& email);
    // The "*.log" files of the folder whose names start with `prefix`, newest first.
    static std::vector<LogFile> getSortedFilesFromFolder(const std::filesystem::path& folder,
                                                         const std::string& prefix = "");
    // The report address when it is usable: https, or http to this machine.
    static std::optional<std::string> usableEndpoint(const std::string& address);
    // The form: name, email (each left out when empty), app "halvolive", logs (the archive).
    static QByteArray multipartBody(const std::string& name, const std::string& email, const QByteArray& zip);
    // Packs the newest logs of the folder into `zipPath`; whether the archive exists afterwards.
    static bool zipTheLogs(const std::filesystem::path& folder, const std::filesystem::path& zipPath);
    // A new private folder for the archive under the runtime folder (0700, unpredictable name).
    static std::optional<std::filesystem::path> privateArchiveFolder();

    void validateDebugEntries();
    bool validDebugEntry() const { return mValid; }
    void debugSendClicked();
    void debugCancelClicked();

    QLineEdit* nameField() const { return mName; }
    QLineEdit* emailField() const { return mEmail; }
    QPushButton* sendButton() const { return mSend; }
    QListWidget* fileList() const { return mFiles; }
    QLabel* endpointLine() const { return mEndpointLine; }
    // The outcome alert last shown (none yet).
    QMessageBox* outcome() const { return mOutcome; }

private:
    void endSheetOnMain(bool sent);
    void post(const std::filesystem::path& zip);

    UserDefaults& mDefaults;
    std::filesystem::path mLogFolder;
    std::function<void(const std::string&)> mOpenURL;
    bool mValid = false;
    QLabel* mPrompt = nullptr;
    QLabel* mEndpointLine = nullptr;
    QListWidget* mFiles = nullptr;
    QLineEdit* mName = nullptr;
    QLineEdit* mEmail = nullptr;
    QPushButton* mSend = nullptr;
    QPushButton* mCancel = nullptr;
    QPointer<QMessageBox> mOutcome;
    QNetworkAccessManager* mNetwork = nullptr;
};

}  // namespace hv
