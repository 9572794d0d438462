/*
 * Asks for a user name and password in a sheet that is built on first use and then reused. Each
 * showing refills the fields from the credential store and names the host now set. OK saves the
 * pair and then calls the caller back; Cancel only hides the sheet.
 */
#include "destinations/instagram/HVUserPassWindowController.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "destinations/instagram/InstagramConstants.h"

namespace hv {

HVUserPassWindowController::HVUserPassWindowController(UserDefaults& defaults)
    : mDefaults(defaults), mCredentials(defaults) {}

// The sheet's connections capture this, so it must not outlive the controller, even when a main
// window is its parent.
HVUserPassWindowController::~HVUserPassWindowController() { delete mSheet.data(); }

bool HVUserPassWindowController::fieldsValid(const std::string& user, const std::string& password) {
    return !user.empty() && !password.empty();
}

void HVUserPassWindowController::showUserPassSheet(QWidget* mainWindow, std::function<void()> accepted) {
    // Replaced on each showing, so OK calls the latest caller even though the sheet is reused.
    mAccepted = std::move(accepted);
    if (!mSheet) {
        mSheet = new QDialog(mainWindow);
        mSheet->setObjectName("instagramSheet");
        mSheet->setWindowTitle("Instagram");
        // Window modality blocks a parent window; with none, the whole application is blocked
        // instead.
        mSheet->setWindowModality(mainWindow ? Qt::WindowModal : Qt::ApplicationModal);
        auto* layout = new QVBoxLayout(mSheet);
        auto* form = new QFormLayout;
        mField = new QLineEdit(mSheet);
        mField->setObjectName("instagramUser");
        mField2 = new QLineEdit(mSheet);
        mField2->setObjectName("instagramPassword");
        mField2->setEchoMode(QLineEdit::Password);
        form->addRow("User name:", mField);
        form->addRow("Password:", mField2);
        layout->addLayout(form);
        auto* where = new QLabel(mSheet);
        where->setObjectName("instagramService");
        where->setWordWrap(true);
        layout->addWidget(where);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, mSheet);
        mOK = buttons->button(QDialogButtonBox::Ok);
        layout->addWidget(buttons);
        QObject::connect(mField, &QLineEdit::textChanged, mSheet, [this] { validateFields(); });
        QObject::connect(mField2, &QLineEdit::textChanged, mSheet, [this] { validateFields(); });
        QObject::connect(buttons, &QDialogButtonBox::accepted, mSheet, [this] { okClicked(); });
        QObject::connect(buttons, &QDialogButtonBox::rejected, mSheet, [this] { cancelClicked(); });
    }
    // Refilling from the store drops whatever was typed before a Cancel.
    const instagram::Credentials shown = mCredentials.shown();
    mField->setText(QString::fromStdString(shown.user));
    mField2->setText(QString::fromStdString(shown.password));
    const std::string host = hostSetting(instagram::HOST_INSTAGRAM_EXCHANGE, mDefaults).value_or("");
    if (auto* where = mSheet->findChild<QLabel*>("instagramService"))
        where->setText(QString::fromStdString("Your password is sent only to " + host + "."));
    // Needed although the fields are connected: setText with unchanged text emits no textChanged,
    // so a first showing with empty fields would leave OK enabled.
    validateFields();
    mSheet->show();
    mSheet->raise();
    mSheet->activateWindow();
    mField->setFocus();
}

bool HVUserPassWindowController::showing() const { return mSheet && mSheet->isVisible(); }

void HVUserPassWindowController::validateFields() {
    if (mOK) mOK->setEnabled(fieldsValid(mField->text().toStdString(), mField2->text().toStdString()));
}

void HVUserPassWindowController::okClicked() {
    // Checks again on its own, so an incomplete pair is not saved whatever the state of the
    // button.
    if (!mSheet || !fieldsValid(mField->text().toStdString(), mField2->text().toStdString())) return;
    // Saved before mAccepted runs, because the callback reads the credentials back from the store.
    mCredentials.save({mField->text().toStdString(), mField2->text().toStdString()});
    mField2->clear();  // the keychain holds it now
    mSheet->hide();
    if (mAccepted) mAccepted();
}

// mAccepted is not called, so the caller gets no word of a cancelled sheet.
void HVUserPassWindowController::cancelClicked() {
    if (mSheet) mSheet->hide();
}

}  // namespace hv
