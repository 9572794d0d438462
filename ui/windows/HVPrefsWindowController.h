#pragma once
// The studio's one preferences window: nine panes picked with a segmented
// control, the window resized to the pane with its top edge kept. Most
// controls are plain settings; the controller fills those whose state comes
// from other objects, keeps the Facebook page settings through its owner,
// and locks the stream-format settings while a broadcast or recording runs.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QWidget>

#include "neighbours/AppToolWindows.h"
#include "platform/foundation/Value.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSlider;
class QStackedWidget;

namespace hv {

class UserDefaults;
class ExchangeAccountsPane;
namespace exchange {
class ExchangeConfig;
}
namespace keychain {
class PasswordStore;
}

class HVPrefsWindowController : public QWidget, public AppPrefsWindow {
public:
    // What the window asks of the main window controller and the destinations.
    struct Owner {
        std::function<bool()> recordOnly;
        std::function<int()> qualityProfile;
        std::function<void()> hdClicked;
        std::function<void()> appAudioSettingChanged;
        std::function<void()> installAppAudio;
        std::function<void()> chooseRecordingFolder;
        // System audio: installed, and installed in the current version.
        std::function<bool()> appAudioInstalled, appAudioUpToDate;
        // Echo cancellation works with the current output / input.
        std::function<bool()> echoCancelOutputAvailable, echoCancelInputAvailable;
        // The signed-in YouTube channel is made for kids.
        std::function<bool()> youTubeMadeForKids;
        std::function<Value(const std::string& key)> accountPref;
        std::function<void(const Value& value, const std::string& key)> setAccountPref;
        std::function<void(const std::string&pageID)> getCrossPostingForPage, updatePageGroupMenuFor;
        std::function<std::string(const std::string& pageID)> getSponsorID;
        std::function<void(const std::string& sponsor, const std::string& pageID)> setSponsorID;
        std::function<void()> updateFacebookPages;
        // The sponsor button of the Facebook pane.
        std::function<void()> showSponsorWindow;
        // The stream size (an output height) and shape (an aspect menu tag)
        // picked; the echo cancellation box clicked.
        std::function<void(int height)> sizePicked;
        std::function<void(int aspectTag)> shapePicked;
        std::function<void()> echoPicked;
        // The cursor-size slider is being dragged (the shared screen's pointer follows it at once).
        std::function<void(bool adjusting)> setAdjustingCursorSize;
        // The token-exchange service of the user's own: where its client
        // secrets are kept (the Secret Service when none is given), and the
        // user unit written (a text for the user).
        std::shared_ptr<keychain::PasswordStore> exchangeKeyring;
        std::function<std::string()> installExchangeService;
    };

    HVPrefsWindowController(UserDefaults& defaults, Owner owner);
    ~HVPrefsWindowController() override;

    // AppPrefsWindow
    void showPrefs() override;
    void showHidePrefs() override;
    void saveHideSeconds() override;
    void saveSponsorID() override;
    void updateFBPrefs() override;
    // The shown Page's sponsor ID read again (the sponsor sheet changed it).
    void sponsorIDChanged();
    void updateYTPrefs() override;
    void updateVideoPrefs() override;
    void updateAudioPrefs() override;
    void updateStreamPrefs() override;
    // The cursor-size slider shows CURSOR_SCALE.
    void updateScreenPrefs();
    // The slider moved: CURSOR_SCALE follows; while its knob is dragged the
    // pointer previews the size, until the knob is let go.
    void cursorSizeSlid(int tenths);
    void cursorSizeReleased();
    void setStreaming(bool streaming) override;
    QMenu* prefsYTCatMenu() override { return mYTCatMenu; }
    // The YouTube pane's category pop-up: the categories (id, title) in their
    // order, the selected id ticked and on the button; a pick calls `picked`
    // with its id. A menu already listing more than one category stays as it is.
    void setYTCategories(const std::vector<std::pair<std::string, std::string>>& categories,
                         const std::string& selected, std::function<void(const std::string& id)> picked);
    QPushButton* ytCategoryButton() const { return mYTCatButton; }

    // The Facebook pane's sponsor button.
    void sponsorButtonPicked();
    void showAccounts();
    void showStream();
    void selectMode(int mode);
    int mode() const;
    void updatePrefs(bool force);
    void updateGeneralPrefs();
    void hideSecondsFieldEdited();
    void fpsPicked();
    void appAudioPicked();
    // The Facebook pages: (page id, name), the one picked or none.
    void setPageMenu(const std::vector<std::pair<std::string, std::string>>& pages,
                     const std::optional<std::string>& selected);
    void pagePicked();
    std::string pageID() const { return mPageID; }
    // The cross-posting answer for a page: entries {page, id, crosspost, displayName}.
    void setCrossPostingPages(const std::string& page, const Value& entries);
    // A row's check box changed.
    void crosspostChanged(std::size_t row, bool on);
    Value crossPostingPages() const { return mCrossPostingPages; }
    std::string crossPostInfoText() const;
    void clearSponsorIDForPage(const std::string& pageID);

    // The controls the tests reach.
    QButtonGroup* modePicker() const { return mModePicker; }
    QWidget* pane(int mode) const;
    QLineEdit* hideSeconds() const { return mHideSeconds; }
    QComboBox* fpsPopup() const { return mFps; }
    QComboBox* transitionPopup() const { return mTransition; }
    QComboBox* sizePopup() const { return mSize; }
    QComboBox* shapePopup() const { return mShape; }
    QComboBox* appAudioPopup() const { return mAppAudio; }
    QCheckBox* audioBox() const { return mAudio; }
    QCheckBox* multiTrackBox() const { return mMultiTrack; }
    QSlider* cursorSizeSlider() const { return mCursorSize; }
    QCheckBox* hdBox() const { return mHD; }
    QCheckBox* echoBox() const { return mEcho; }
    QCheckBox* mfkBox() const { return mMfk; }
    QLabel* fpsLabel() const { return mFpsLabel; }
    QLabel* hdLabel() const { return mHdLabel; }
    QLabel* sizeLabel() const { return mSizeLabel; }
    QLabel* shapeLabel() const { return mShapeLabel; }
    QLabel* multiTrackLabel() const { return mMultiTrackLabel; }
    QLabel* mfkLabel() const { return mMfkLabel; }
    QPushButton* installButton() const { return mInstall; }
    QLineEdit* sponsorField() const { return mSponsor; }
    QListWidget* crossPostingList() const { return mCrossPostList; }
    QComboBox* pagePopup() const { return mPage; }
    ExchangeAccountsPane* exchangePane() const { return mExchange; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void buildPanes();
    void showMode(QWidget* pane);
    void setCrossPostInfoText();

    UserDefaults& mDefaults;
    Owner mOwner;
    QButtonGroup* mModePicker = nullptr;
    QWidget* mSettingsArea = nullptr;
    std::vector<QWidget*> mPanes;
    QWidget* mShown = nullptr;
    QMenu* mYTCatMenu = nullptr;
    QPushButton* mYTCatButton = nullptr;
    QLineEdit* mHideSeconds = nullptr;
    QComboBox *mFps = nullptr, *mSize = nullptr, *mShape = nullptr, *mAppAudio = nullptr, *mTransition = nullptr,
              *mPage = nullptr;
    QCheckBox *mAudio = nullptr, *mMultiTrack = nullptr, *mHD = nullptr, *mEcho = nullptr, *mMfk = nullptr;
    QSlider* mCursorSize = nullptr;
    bool mPreviewingCursor = false;
    QLabel *mAudioLabel = nullptr, *mFpsLabel = nullptr, *mHdLabel = nullptr, *mSizeLabel = nullptr,
           *mShapeLabel = nullptr, *mMultiTrackLabel = nullptr, *mMfkLabel = nullptr, *mListInfo = nullptr,
           *mSponsorText = nullptr;
    QListWidget* mCrossPostList = nullptr;
    QPushButton* mInstall = nullptr;
    QLineEdit* mSponsor = nullptr;
    // The label texts as the window was built, to append notes to.
    QString mFpsText, mHdText, mSizeText, mShapeText, mMultiTrackText;
    std::string mPageID, mPageName;
    Value mCrossPostingPages;
    std::unique_ptr<exchange::ExchangeConfig> mExchangeConfig;
    ExchangeAccountsPane* mExchange = nullptr;
};

}  // namespace hv
