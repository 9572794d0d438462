/*
 * Asks for one page's sponsor ID in a sheet and hands the answer to the owner's callbacks.
 * showSponsorSheetWith sets the page and fills the field; OK and None then change the stored ID,
 * call setup() and close, while Cancel only closes. A callback may be left unset, so each is
 * tested before use.
 */
#include "ui/windows/HVSponsorWindowController.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace hv {

HVSponsorWindowController::HVSponsorWindowController(Owner owner) : QDialog(nullptr), mOwner(std::move(owner)) {
    setObjectName(QStringLiteral("sponsorSheet"));
    setWindowTitle(QStringLiteral("Sponsor"));
    auto* layout = new QVBoxLayout(this);
    mLabel = new QLabel(this);
    layout->addWidget(mLabel);
    mField = new QLineEdit(this);
    mField->setObjectName(QStringLiteral("sponsorField"));
    layout->addWidget(mField);
    auto* buttons = new QHBoxLayout;
    auto* help = new QPushButton(QStringLiteral("?"), this);
    auto* none = new QPushButton(QStringLiteral("&None"), this);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    // Push buttons in a dialog are auto-default, so one that has the focus would take Return in
    // place of OK.
    for (QPushButton* button : {help, none, cancel}) button->setAutoDefault(false);
    ok->setDefault(true);  // Return stores the ID
    connect(help, &QPushButton::clicked, this, [this] {
        if (mOwner.showHelp) mOwner.showHelp();
    });
    connect(none, &QPushButton::clicked, this, [this] { noneClicked(); });
    connect(cancel, &QPushButton::clicked, this, [this] { cancelClicked(); });
    connect(ok, &QPushButton::clicked, this, [this] { okClicked(); });
    buttons->addWidget(help);
    buttons->addStretch();
    buttons->addWidget(none);
    buttons->addWidget(cancel);
    buttons->addWidget(ok);
    layout->addLayout(buttons);
    setMinimumWidth(360);
}

void HVSponsorWindowController::showSponsorSheetWith(const std::string& pageName, const std::string& pageID,
                                                     QWidget* window) {
    mPageID = pageID;
    mLabel->setText(QStringLiteral("Enter a Sponsor ID for %1:").arg(QString::fromStdString(pageName)));
    mField->setText(QString::fromStdString(mOwner.getSponsorID ? mOwner.getSponsorID(pageID).value_or("") : ""));
    if (window) {
        // Changing the parent hides a widget, so this comes before open(). That call returns at
        // once, and the answer arrives through the buttons.
        setParent(window, Qt::Sheet | Qt::Dialog);
        setWindowModality(Qt::WindowModal);
    }
    open();
    mField->setFocus();
}

void HVSponsorWindowController::okClicked() {
    // The ID is stored before setup() runs, so that setSponsors finds the new value.
    if (mOwner.setSponsorID) mOwner.setSponsorID(mField->text().toStdString(), mPageID);
    setup();
    sheetDidEnd();
}

void HVSponsorWindowController::noneClicked() {
    if (mOwner.removeSponsorIDForPage) mOwner.removeSponsorIDForPage(mPageID);
    setup();
    sheetDidEnd();
}

void HVSponsorWindowController::cancelClicked() { sheetDidEnd(); }

void HVSponsorWindowController::setup() {
    if (mOwner.setSponsors) mOwner.setSponsors();
}

void HVSponsorWindowController::sheetDidEnd() {
    // The result is 0 for OK, None and Cancel alike and does not tell which was chosen.
    done(0);
    hide();
    // Without a parent the sheet is not deleted along with the window and can be opened on another
    // one.
    setParent(nullptr, Qt::Dialog);
}

}  // namespace hv
