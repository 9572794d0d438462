/*
 * Lets the user describe a web widget and hands the result to the owner once it is confirmed.
 * showWebSheetForOverlay fills the fields from an overlay or from defaults, rebuilds the recents
 * menu and opens the dialog; edits of address, width and height pass through validateFields, which
 * decides whether OK is possible. okClicked then stores the address, closes the sheet and calls
 * the owner. mWebURL remembers the address between openings, and the stored list feeds the menu.
 * The options area follows its setting through an observer, not the check box directly.
 */
#include "ui/windows/HVWebWindowController.h"

#include <cctype>
#include <cstdio>

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMetaObject>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "platform/foundation/UserDefaults.h"
#include "platform/mainthread/MainThread.h"
#include "scenes/model/HVOverlay.h"
#include "ui/keys/SettingsKeys.h"
#include "ui/windows/SheetText.h"

namespace hv {

namespace {

constexpr int kOptionsHeight = 56;
const char* const kExplanation =
    "Widgets are transparent web pages designed to be overlaid on a live stream. They typically include dynamic "
    "content such as alerts and chat messages.";

}  // namespace

int leadingInteger(const std::string& text) {
    long value = 0;
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    // One sign is accepted, so "-3" gives -3, while "--3" gives 0 because the second sign is not a
    // digit.
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    // Reading stops once the value has reached 100000000, so it never exceeds 999999999 and fits
    // an int. "1234567890" gives 123456789: the tenth digit is dropped.
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && value < 100000000; ++i)
        value = value * 10 + (text[i] - '0');
    return int(negative ? -value : value);
}

HVWebWindowController::HVWebWindowController(HVWebOwner& owner, UserDefaults& defaults)
    : QDialog(nullptr), mOwner(owner), mDefaults(defaults) {
    setWindowTitle(QStringLiteral("Web Widget"));
    buildInterface();
    // Registered after buildInterface because optionsChanged touches the widgets created there.
    // The value is captured by copy, since the closure may run after the callback's reference has
    // ended.
    mObserver = mDefaults.addObserver(kWidgetOptionsKey, [this](const std::string&, const Value& value) {
        mainthread::runOrPost(this, [this, value] { optionsChanged(value); });
    });
}

// The observer's callback holds this, so it has to go before the dialog does. The defaults must
// therefore outlive the dialog.
HVWebWindowController::~HVWebWindowController() { mDefaults.removeObserver(mObserver); }

void HVWebWindowController::buildInterface() {
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    auto* address = new QHBoxLayout;
    mField = new QLineEdit(this);
    mField->setPlaceholderText(QStringLiteral("https://"));
    mRecentsButton = new QToolButton(this);
    mRecentsButton->setText(QStringLiteral("Recent Items"));
    mRecentsButton->setPopupMode(QToolButton::InstantPopup);
    mRecentsMenu = new QMenu(mRecentsButton);
    mRecentsButton->setMenu(mRecentsMenu);
    address->addWidget(mField, 1);
    address->addWidget(mRecentsButton);
    form->addRow(QStringLiteral("URL:"), address);
    mName = new QLineEdit(this);
    form->addRow(QStringLiteral("Title:"), mName);
    auto* size = new QHBoxLayout;
    mWidthField = new QLineEdit(this);
    mHeightField = new QLineEdit(this);
    size->addWidget(mWidthField);
    size->addWidget(new QLabel(QStringLiteral("×"), this));
    size->addWidget(mHeightField);
    form->addRow(QStringLiteral("Size:"), size);
    layout->addLayout(form);

    mOptionsSwitch = new QCheckBox(QStringLiteral("Options"), this);
    // The switch only writes the setting. The height follows through the observer, so a change
    // made elsewhere takes the same path.
    connect(mOptionsSwitch, &QCheckBox::toggled, this, [this](bool on) { mDefaults.setBool(kWidgetOptionsKey, on); });
    layout->addWidget(mOptionsSwitch);
    mOptions = new QWidget(this);
    auto* options = new QHBoxLayout(mOptions);
    mFps = new QComboBox(mOptions);
    // The rate is stored as item data, which fpsTag and findData use; the label is for display
    // only.
    for (int fps : {1, 5, 10, 15, 24, 30, 60}) mFps->addItem(QStringLiteral("%1 FPS").arg(fps), fps);
    mFullScreen = new QCheckBox(QStringLiteral("Full Screen"), mOptions);
    options->addWidget(new QLabel(QStringLiteral("Frame rate:"), mOptions));
    options->addWidget(mFps);
    options->addWidget(mFullScreen);
    options->addStretch();
    layout->addWidget(mOptions);
    const Value open = mDefaults.objectForKey(kWidgetOptionsKey);
    // Anything but a stored true counts as off. The observer isn't registered yet at this point,
    // so the next line has to set the height itself.
    mOptionsSwitch->setChecked(open.is_boolean() && open.get<bool>());
    mOptions->setFixedHeight(optionsHeight());

    // The explanation, with a link to a widget provider when one is set.
    mInfo = new QLabel(this);
    mInfo->setWordWrap(true);
    mInfo->setTextFormat(Qt::RichText);
    mInfo->setOpenExternalLinks(true);
    mInfo->setTextInteractionFlags(Qt::TextBrowserInteraction);
    // Text and address are escaped before they go into the markup: a quote or an ampersand in the
    // address would otherwise break the link.
    std::string html = sheetText::escape(kExplanation);
    const std::string provider = mDefaults.stringForKey(kWidgetProviderURLKey);
    if (!provider.empty())
        html += " <a href=\"" + sheetText::escape(provider) + "\">" + sheetText::escape(provider) + "</a>";
    mInfo->setText(QString::fromStdString(sheetText::stringFromHTML(html)));
    layout->addWidget(mInfo);

    auto* buttons = new QHBoxLayout;
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    mOkButton = new QPushButton(this);
    mOkButton->setDefault(true);
    connect(cancel, &QPushButton::clicked, this, [this] { cancelClicked(); });
    connect(mOkButton, &QPushButton::clicked, this, [this] { okClicked(); });
    buttons->addStretch();
    buttons->addWidget(cancel);
    buttons->addWidget(mOkButton);
    layout->addLayout(buttons);
    // The title is left out because it may stay empty. The connections come after the OK button
    // exists, since validateFields enables or disables it.
    for (QLineEdit* edit : {mField, mWidthField, mHeightField})
        connect(edit, &QLineEdit::textChanged, this, [this] { validateFields(); });
    setMinimumWidth(480);
}

int HVWebWindowController::optionsHeight() const {
    const Value open = mDefaults.objectForKey(kWidgetOptionsKey);
    return open.is_boolean() && open.get<bool>() ? kOptionsHeight : 0;
}

// The reported value isn't used: optionsHeight reads the setting again, so the rule for
// non-boolean values stays in one place.
void HVWebWindowController::optionsChanged(const Value&) {
    validateFields();
    mOptions->setFixedHeight(optionsHeight());
}

int HVWebWindowController::fpsTag() const { return mFps->currentData().toInt(); }

// A null overlay means a new widget, which starts at 800 × 450 and 15 frames per second. The
// overlay is kept in mOverlay, and okClicked uses it to choose between adding and changing.
void HVWebWindowController::showWebSheetForOverlay(const std::shared_ptr<HVOverlay>& overlay) {
    mOkButton->setText(overlay ? QStringLiteral("Save") : QStringLiteral("Add Widget Overlay"));
    mOverlay = overlay;
    std::string title, width = "800", height = "450";
    int fps = 15;
    bool fullScreen = false;
    if (overlay) {
        mWebURL = overlay->webURL();
        title = overlay->title();
        width = std::to_string(overlay->webWidth());
        height = std::to_string(overlay->webHeight());
        fps = overlay->webFPS();
        fullScreen = overlay->webFullScreen();
    }
    // For a new widget this is the address remembered from before. When there is none the field
    // starts empty, and populateRecents below may fill it.
    mField->setText(QString::fromStdString(mWebURL.value_or("")));
    mName->setText(QString::fromStdString(title));
    mWidthField->setText(QString::fromStdString(width));
    mHeightField->setText(QString::fromStdString(height));
    // An overlay can have a rate the list lacks. For 25, findData returns -1, "25 FPS" is appended
    // and its index is selected; the entry then stays in the list.
    int index = mFps->findData(fps);
    if (index < 0) {
        mFps->addItem(QStringLiteral("%1 FPS").arg(fps), fps);
        index = mFps->count() - 1;
    }
    mFps->setCurrentIndex(index);
    mFullScreen->setChecked(fullScreen);
    validateFields();
    populateRecents();
    // mMainWindow becomes null when that window is destroyed, and the sheet then opens on its own.
    // setParent hides a widget, so it must come before open.
    if (mMainWindow) {
        setParent(mMainWindow, Qt::Sheet | Qt::Dialog);
        setWindowModality(Qt::WindowModal);
    }
    // open returns at once; the outcome arrives through okClicked or cancelClicked.
    open();
    (overlay ? mField : mName)->setFocus();
}

// Checks only that something was entered. leadingInteger later turns whatever the size fields hold
// into numbers.
void HVWebWindowController::validateFields() {
    mFieldsValid = !mField->text().isEmpty() && !mWidthField->text().isEmpty() && !mHeightField->text().isEmpty();
    mOkButton->setEnabled(mFieldsValid);
}

// Setting the same text again sends no textChanged, so the fields are validated here directly.
// mWebURL changes only with OK.
void HVWebWindowController::setRecent(const std::string& address) {
    mField->setText(QString::fromStdString(address));
    validateFields();
}

// The stored list goes first, so that populateRecents finds nothing to list and leaves the field
// empty.
void HVWebWindowController::clearURLs() {
    mDefaults.removeObjectForKey(kWebURLsKey);
    mField->clear();
    mWebURL.reset();
    populateRecents();
    validateFields();
}

void HVWebWindowController::populateRecents() {
    mRecentsMenu->clear();
    mRecentsMenu->addAction(QStringLiteral("Recent Items"))->setEnabled(false);
    const Value stored = mDefaults.objectForKey(kWebURLsKey);
    if (!stored.is_array() || stored.empty()) {
        mRecentsMenu->addAction(QStringLiteral("No Recent URLs"))->setEnabled(false);
        return;
    }
    // The list is stored oldest first, so walking it backwards puts the newest address on top.
    // Entries that aren't strings are skipped.
    for (auto it = stored.rbegin(); it != stored.rend(); ++it) {
        if (!it->is_string()) continue;
        const std::string address = it->get<std::string>();
        QAction* item = mRecentsMenu->addAction(QString::fromStdString(address));
        item->setData(QString::fromStdString(address));
        connect(item, &QAction::triggered, this, [this, address] { setRecent(address); });
    }
    mDefaults.setObject(kWebURLsKey, stored);
    mRecentsMenu->addSeparator();
    connect(mRecentsMenu->addAction(QStringLiteral("Clear Recent URLs")), &QAction::triggered, this,
            [this] { clearURLs(); });
    // The newest address is proposed only while none is remembered; otherwise the field keeps what
    // showWebSheetForOverlay has put there.
    if (!mWebURL && stored.back().is_string()) setRecent(stored.back().get<std::string>());
}

// The guard repeats the button's state because this method is public and can be called without the
// button.
void HVWebWindowController::okClicked() {
    if (!mFieldsValid) return;
    const std::string address = mField->text().toStdString();
    mWebURL = address;
    const std::string title = mName->text().toStdString();
    const int width = leadingInteger(mWidthField->text().toStdString());
    const int height = leadingInteger(mHeightField->text().toStdString());
    // The list is rebuilt without the address, which then goes to the end. Using a again turns [a,
    // b] into [b, a], so there are no duplicates and the last entry is the latest.
    Value urls = Value::array();
    const Value stored = mDefaults.objectForKey(kWebURLsKey);
    if (stored.is_array())
        for (const Value& u : stored)
            if (u != Value(address)) urls.push_back(u);
    urls.push_back(address);
    mDefaults.setObject(kWebURLsKey, urls);
    // A copy of its own keeps the overlay alive and the choice below fixed, even if mOverlay
    // changes meanwhile.
    const std::shared_ptr<HVOverlay> overlay = mOverlay;
    // The sheet is closed before the owner is called. Without a Qt parent the dialog isn't deleted
    // along with the main window and can be shown again.
    done(0);
    hide();
    setParent(nullptr, Qt::Dialog);
    if (!overlay)
        mOwner.addOverlayWeb(address, title, width, height, fpsTag(), mFullScreen->isChecked());
    else
        mOwner.setOverlayWeb(address, title, width, height, fpsTag(), mFullScreen->isChecked(), overlay);
}

// Closes the sheet in the same way as OK, but leaves the stored addresses and mWebURL alone and
// tells the owner nothing.
void HVWebWindowController::cancelClicked() {
    done(0);
    hide();
    setParent(nullptr, Qt::Dialog);
}

}  // namespace hv
