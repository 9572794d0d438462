#pragma once
// The sheet where the user types an Instagram user name and password: a user
// name field, a password field that hides its text, a line naming the one
// service the password will go to, OK (enabled only while both fields hold
// text) and Cancel. OK stores the two with that service's host and lets the
// destination read them again; Cancel stores nothing. No request is made here.
//
// Main thread.
#include <functional>
#include <memory>
#include <string>

#include <QPointer>

#include "destinations/instagram/InstagramCredentials.h"

class QDialog;
class QLineEdit;
class QPushButton;
class QWidget;

namespace hv {

class HVUserPassWindowController {
public:
    explicit HVUserPassWindowController(UserDefaults& defaults = UserDefaults::standard());
    ~HVUserPassWindowController();

    // OK is enabled while both hold at least one character.
    static bool fieldsValid(const std::string& user, const std::string& password);

    // Shows the sheet on `mainWindow` (a window of its own without one) filled
    // with the stored credentials; `accepted` runs after OK has stored them.
    void showUserPassSheet(QWidget* mainWindow, std::function<void()> accepted);
    bool showing() const;
    // The sheet's window while it shows (tests, screenshots).
    QDialog* sheet() const { return mSheet; }
    void okClicked();
    void cancelClicked();

private:
    void validateFields();

    UserDefaults& mDefaults;
    instagram::InstagramCredentials mCredentials;
    QPointer<QDialog> mSheet;
    QLineEdit* mField = nullptr;   // user name
    QLineEdit* mField2 = nullptr;  // password
    QPushButton* mOK = nullptr;
    std::function<void()> mAccepted;
};

}  // namespace hv
