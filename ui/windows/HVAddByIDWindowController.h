#pragma once
// The sheet on the main window in which the user adds a Facebook event (or,
// once, a group) by its numeric id or the address of its page. The number
// found is checked and added by the owner (the Facebook destination) on a
// background queue, since that asks Graph; the sheet closes on success and
// otherwise says the target could not be found. Facebook ended posting to
// groups: the group form opens with that reason and its OK button disabled.
#include <functional>
#include <string>

#include <QDialog>
#include <QPointer>

class QLabel;
class QLineEdit;
class QPushButton;

namespace hv {

class HVAddByIDWindowController : public QDialog {
public:
    struct Owner {
        // Checks the id with Graph and adds it (any thread but the main one).
        std::function<bool(const std::string& id, bool event)> validateAndAddGroup;
        // The Facebook web host setting ("facebook.com"), whose addresses carry ids.
        std::function<std::string()> webHost;
    };
    explicit HVAddByIDWindowController(Owner owner);

    void setMainWindow(QWidget* window) { mMainWindow = window; }
    // Opens the sheet for an event (true) or a group (false).
    void showSheet(bool event);
    void okClicked();
    void cancelClicked();
    // The OK button enabled and titled by kind.
    void putBackToNormal();

    QString labelText() const;
    QString errorText() const;
    bool errorShown() const;
    QLineEdit* field() const { return mField; }
    QPushButton* okButton() const { return mOkButton; }

private:
    void notFound();
    void sheetDidEnd();

    Owner mOwner;
    bool mEvent = true;
    QPointer<QWidget> mMainWindow;
    QLabel* mLabel = nullptr;
    QLineEdit* mField = nullptr;
    QLabel* mError = nullptr;
    QPushButton* mOkButton = nullptr;
    int mAttempt = 0;  // an answer for an earlier OK is dropped
};

}  // namespace hv
