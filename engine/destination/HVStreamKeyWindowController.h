#pragma once
// HVStreamKeyWindowController: the stream-key sheet of the custom RTMP
// destination. It asks for the server URL, the stream key and, when the server
// needs them, a login and a password; keeps the last ten server URLs as recents
// (user default STREAM_URLS, most recent last); keeps the key and the login in
// the keychain under the server URL; and fetches the server site's icon for the
// Go Vida button.
//
// Keychain items (through Keystash):
//   "Halvo Vida Stream Key"          account = server URL, secret = stream key
//   "Halvo Vida Stream Key Password" account = server URL, secret = "login::password"
// Neither the key nor the login text ever reaches the log; URLs are logged
// without user info or query.
//
// Main thread only.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QDialog>
#include <QImage>
#include <QPointer>
#include <QUrl>

#include "engine/destination/DestinationViewController.h"
#include "platform/foundation/UserDefaults.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;
class QNetworkAccessManager;
class QPushButton;
class QToolButton;
class QWidget;

namespace hv {

class HVStreamKeyWindowController {
public:
    static constexpr const char* kStreamKeyDestination = "STREAM_KEY";
    static constexpr int kMaxRecents = 10;
    static constexpr int kLoginViewHeight = 27;
    static constexpr int kFavIconTimeoutMs = 4000;
    // Shown when a login or password would not survive being kept as "login::password".
    static constexpr const char* kSeparatorInLoginMessage = "The login and the password can't contain \"::\".";

    explicit HVStreamKeyWindowController(DestinationViewController* viewController,
                                         UserDefaults& defaults = UserDefaults::standard());
    ~HVStreamKeyWindowController();
    HVStreamKeyWindowController(const HVStreamKeyWindowController&) = delete;
    HVStreamKeyWindowController& operator=(const HVStreamKeyWindowController&) = delete;

    // Builds the sheet and its fields (once), then windowDidLoad.
    void loadWindow();
    void windowDidLoad();
    void setup() {}

    // ---- The sheet ----
    void showStreamKeySheet();
    void okClicked();
    void cancelClicked();
    void sheetDidEnd(int returnCode);
    void validateFields();
    void controlTextDidChange() { validateFields(); }
    bool fieldsValid() const { return mFieldsValid; }
    bool showingLoginView() const { return mShowingLoginView; }
    void setShowingLoginView(bool showing);
    void helpClicked();

    // ---- Recents ----
    void populateRecents();
    void recentPicked(const std::string& url) { setRecent(url); }
    void setRecent(const std::string& url);
    void clearURLs();
    std::optional<std::string> lastStreamURL() const;

    // ---- What the main window controller reads ----
    // The last server URL (with a trailing "/") followed by its stream key;
    // none when there is no URL or its key cannot be read.
    std::optional<std::string> fullPathForURL() const;
    // "login::password" for the last server URL, or none.
    std::optional<std::string> loginPass() const;

    // ---- Site icon ----
    void favIconFor(const std::string& url);
    // https://www.<last two labels of the server host>/favicon.ico, or none.
    static std::optional<QUrl> favIconURLFor(const std::string& url);
    // Requests the icon at `iconURL` (4 s time-out) and makes it favIcon.
    void fetchFavIcon(const QUrl& iconURL);
    // Near-white pixels become transparent (a 64x64x64 colour cube applied with
    // trilinear interpolation).
    static QImage imageWithTransparentWhite(const QImage& image);
    QImage favIcon() const { return mFavIcon; }

    // ---- Accepted values ----
    std::optional<std::string> streamURL() const { return mStreamURL; }
    std::optional<std::string> streamKey() const { return mStreamKey; }
    std::optional<std::string> streamLogin() const { return mStreamLogin; }
    std::optional<std::string> streamPass() const { return mStreamPass; }

    QWidget* mainWindow() const { return mMainWindow; }
    void setMainWindow(QWidget* window) { mMainWindow = window; }

    // The widgets, for the window and for tests.
    QDialog* sheet() const { return mSheet.data(); }
    QLineEdit* field() const { return mField; }    // server URL
    QLineEdit* field2() const { return mField2; }  // stream key (masked)
    QLineEdit* login() const { return mLogin; }
    QLineEdit* pass() const { return mPass; }
    QWidget* loginView() const { return mLoginView; }
    QCheckBox* loginSwitch() const { return mLoginSwitch; }
    QMenu* recentsMenu() const { return mRecentsMenu; }
    QPushButton* okButton() const { return mOkButton; }
    QLabel* problemLabel() const { return mProblemLabel; }

    // A URL as it may appear in the log: no user info, no query, no fragment.
    static std::string urlForLog(const std::string& url);

private:
    std::vector<std::string> streamURLs() const;
    void saveStreamURLs(const std::vector<std::string>& urls);
    void deleteKeychainItemsFor(const std::string& url);
    // Stores the key and the login text; on failure tells the user and answers false.
    bool storeInKeychain(const std::string& url, const std::string& key, const std::optional<std::string>& loginText);
    void setProblem(const QString& text);

    DestinationViewController* mViewController;
    UserDefaults& mDefaults;
    QWidget* mMainWindow = nullptr;  // not owned; lives for the whole run

    // Owned; once shown on the main window, Qt's parent owns it as well, and
    // whichever goes first takes it along.
    QPointer<QDialog> mSheet;
    QLineEdit* mField = nullptr;
    QLineEdit* mField2 = nullptr;
    QLineEdit* mLogin = nullptr;
    QLineEdit* mPass = nullptr;
    QWidget* mLoginView = nullptr;
    QCheckBox* mLoginSwitch = nullptr;
    QToolButton* mRecentsButton = nullptr;
    QMenu* mRecentsMenu = nullptr;
    QPushButton* mOkButton = nullptr;
    QLabel* mProblemLabel = nullptr;

    bool mFieldsValid = false;
    bool mShowingLoginView = false;
    std::optional<std::string> mStreamKey, mStreamURL, mStreamLogin, mStreamPass;

    std::unique_ptr<QNetworkAccessManager> mNetwork;
    // Context of the icon replies' handlers: destroyed first, so that no reply
    // finishing during tear-down reaches a half-destroyed controller.
    std::unique_ptr<QObject> mReplyContext;
    unsigned mFavIconRequest = 0;  // replies of older requests are ignored
    QImage mFavIcon;
};

}  // namespace hv
