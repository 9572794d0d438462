/*
 * Turns a typed address or number into an event that the owner checks and adds. showSheet sets up
 * the shared widgets for the wanted kind, okClicked parses the text on the main thread and hands
 * the number to a background queue, and the answer returns to the main queue to close the sheet or
 * show the error. mAttempt ties an answer to its request: opening, starting a check and cancelling
 * advance it, so a late answer finds another number and is dropped.
 */
#include "ui/windows/HVAddByIDWindowController.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "destinations/facebook/FacebookTargets.h"
#include "foundation/HalvoLogger.h"
#include "platform/foundation/Dispatch.h"

namespace hv {

namespace {
const QString kEventError = QStringLiteral("The event could not be found.");
QString groupsUnavailable() {
    return QString::fromUtf8(facebook::kGroupsUnavailable[0]) + " " + QString::fromUtf8(facebook::kGroupsUnavailable[1]);
}
}  // namespace

HVAddByIDWindowController::HVAddByIDWindowController(Owner owner) : QDialog(nullptr), mOwner(std::move(owner)) {
    setObjectName(QStringLiteral("addByIDSheet"));
    setWindowTitle(QStringLiteral("Add by ID"));
    auto* layout = new QVBoxLayout(this);
    mLabel = new QLabel(this);
    mField = new QLineEdit(this);
    mError = new QLabel(this);
    mError->setWordWrap(true);
    mError->setStyleSheet(QStringLiteral("color: #b00"));
    layout->addWidget(mLabel);
    layout->addWidget(mField);
    layout->addWidget(mError);
    auto* buttons = new QHBoxLayout;
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    // Push buttons in a dialog take over Return while focused; with that off here, Return stays
    // with OK.
    cancel->setAutoDefault(false);
    mOkButton = new QPushButton(this);
    mOkButton->setDefault(true);
    connect(cancel, &QPushButton::clicked, this, [this] { cancelClicked(); });
    connect(mOkButton, &QPushButton::clicked, this, [this] { okClicked(); });
    buttons->addStretch();
    buttons->addWidget(cancel);
    buttons->addWidget(mOkButton);
    layout->addLayout(buttons);
    setMinimumWidth(420);
}

QString HVAddByIDWindowController::labelText() const { return mLabel->text(); }
QString HVAddByIDWindowController::errorText() const { return mError->text(); }
bool HVAddByIDWindowController::errorShown() const { return !mError->isHidden(); }

void HVAddByIDWindowController::showSheet(bool event) {
    mEvent = event;
    ++mAttempt;
    mLabel->setText(event ? QStringLiteral("Enter an Event URL or Event ID:")
                          : QStringLiteral("Enter a Group URL or Group ID:"));
    mError->setText(event ? kEventError : groupsUnavailable());
    mField->clear();
    // Reads mEvent, so it runs after that is set, and enables OK, so the group form must disable
    // it again afterwards.
    putBackToNormal();
    // Facebook ended posting to groups: the group form says so and adds nothing.
    mError->setVisible(!event);
    mOkButton->setEnabled(event);
    if (mMainWindow) {
        setParent(mMainWindow, Qt::Sheet | Qt::Dialog);
        setWindowModality(Qt::WindowModal);
    }
    open();
    mField->setFocus();
}

void HVAddByIDWindowController::putBackToNormal() {
    mOkButton->setEnabled(true);
    mOkButton->setText(mEvent ? QStringLiteral("Add Event") : QStringLiteral("Add Group"));
}

void HVAddByIDWindowController::okClicked() {
    // okClicked can be called without the button, so it checks for itself: a disabled button means
    // the group form or a check already running.
    if (!mEvent || !mOkButton->isEnabled()) return;
    const std::string typed = mField->text().toStdString();
    const auto id = facebook::addByIDNumber(typed, mOwner.webHost ? mOwner.webHost() : std::string());
    if (!id || *id < facebook::kSmallestID || !mOwner.validateAndAddGroup) {
        notFound();
        return;
    }
    mOkButton->setEnabled(false);
    const int attempt = ++mAttempt;
    const std::string number = std::to_string(*id);
    // The sheet may be destroyed while the check runs. The worker uses a copied function and
    // number, and self is looked at back on the main queue.
    QPointer<HVAddByIDWindowController> self(this);
    auto validate = mOwner.validateAndAddGroup;
    DispatchQueue::global().async([self, validate, number, attempt] {
        const bool added = validate(number, true);
        DispatchQueue::main().async([self, added, attempt] {
            if (!self || attempt != self->mAttempt) return;
            self->putBackToNormal();
            if (!added) {
                self->notFound();
                return;
            }
            self->mError->hide();
            self->sheetDidEnd();
        });
    });
}

void HVAddByIDWindowController::notFound() {
    HalvoLog("wasn't a url or ID");
    mError->setText(kEventError);
    mError->show();
}

void HVAddByIDWindowController::cancelClicked() {
    // Makes the answer of a running check stale; the check itself runs on.
    ++mAttempt;
    sheetDidEnd();
}

void HVAddByIDWindowController::sheetDidEnd() {
    done(0);
    hide();
    // Gives up the parent, which would otherwise delete the closed sheet along with itself.
    setParent(nullptr, Qt::Dialog);
}

}  // namespace hv
