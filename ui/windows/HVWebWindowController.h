#pragma once
// The sheet in which the user adds or edits a web-widget overlay: the page
// address with a menu of recently used addresses ("WEB_URLS", oldest first),
// a title, the page size, a frame rate and a full-screen switch. The result
// goes to its owner, the main window controller.
#include <memory>
#include <optional>
#include <string>

#include <QDialog>
#include <QPointer>

#include "neighbours/AppToolWindows.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QToolButton;

namespace hv {

class UserDefaults;

class HVWebOwner {
public:
    virtual ~HVWebOwner() = default;
    virtual void addOverlayWeb(const std::string& url, const std::string& title, int width, int height, int fps,
                               bool fullScreen) = 0;
    virtual void setOverlayWeb(const std::string& url, const std::string& title, int width, int height, int fps,
                               bool fullScreen, const std::shared_ptr<HVOverlay>& overlay) = 0;
};

// The whole number the text starts with ("12abc" → 12), 0 when none.
int leadingInteger(const std::string& text);

class HVWebWindowController : public QDialog, public AppWebWindow {
public:
    HVWebWindowController(HVWebOwner& owner, UserDefaults& defaults);
    ~HVWebWindowController() override;

    // AppWebWindow
    void setMainWindow(QWidget* window) override { mMainWindow = window; }
    void showWebSheetForOverlay(const std::shared_ptr<HVOverlay>& overlay) override;

    void okClicked();
    void cancelClicked();
    void setRecent(const std::string& address);
    void clearURLs();
    void populateRecents();
    void validateFields();
    bool fieldsValid() const { return mFieldsValid; }
    std::optional<std::string> webURL() const { return mWebURL; }
    int fpsTag() const;
    // The options area's height: 56 open, 0 collapsed ("WIDGET_OPTIONS").
    int optionsHeight() const;

    QLineEdit* field() const { return mField; }
    QLineEdit* nameField() const { return mName; }
    QLineEdit* widthField() const { return mWidthField; }
    QLineEdit* heightField() const { return mHeightField; }
    QMenu* recentsMenu() const { return mRecentsMenu; }
    QPushButton* okButton() const { return mOkButton; }
    QCheckBox* fullScreenBox() const { return mFullScreen; }

private:
    void buildInterface();
    void optionsChanged(const Value& value);

    HVWebOwner& mOwner;
    UserDefaults& mDefaults;
    QPointer<QWidget> mMainWindow;
    std::shared_ptr<HVOverlay> mOverlay;
    std::optional<std::string> mWebURL;
    bool mFieldsValid = false;
    std::uint64_t mObserver = 0;

    QLineEdit* mField = nullptr;
    QLineEdit* mName = nullptr;
    QLineEdit* mWidthField = nullptr;
    QLineEdit* mHeightField = nullptr;
    QToolButton* mRecentsButton = nullptr;
    QMenu* mRecentsMenu = nullptr;
    QComboBox* mFps = nullptr;
    QCheckBox* mFullScreen = nullptr;
    QCheckBox* mOptionsSwitch = nullptr;
    QWidget* mOptions = nullptr;
    QLabel* mInfo = nullptr;
    QPushButton* mOkButton = nullptr;
};

}  // namespace hv
