#include "ui/windows/EffectsWindowController.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QTimer>
#include <QToolButton>
#include <QUuid>
#include <QVBoxLayout>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "foundation/AcceptedFormats.h"
#include "foundation/HalvoLogger.h"
#include "neighbours/SettingsKeys.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Process.h"
#include "ui/controls/HVImageView.h"
#include "ui/windows/HVRecentsMenu.h"
#include "ui/windows/PositionSelector.h"
#include "video/compositor/HVChromaKeyOverlay.h"
#include "video/compositor/HVDeclutterer.h"
#include "video/inputs/HVVideoInput.h"
#include "video/inputs/HVVideoInputController.h"

namespace hv {

namespace fs = std::filesystem;

namespace {

// The camera's resolution line: a click shows the input's resolution sheet.
class ResolutionLine : public QLabel {
public:
    ResolutionLine(QWidget* parent, std::function<void()> clicked) : QLabel(parent), mClicked(std::move(clicked)) {
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        QLabel::mouseReleaseEvent(event);
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) mClicked();
    }

private:
    std::function<void()> mClicked;
};

constexpr const char* kPickedCamKey = "FX_PICKED_CAM";
constexpr double kSliderScale = 1000;
// The sample backdrops, in the order the recents menu lists them.
constexpr const char* kSamples[] = {"Beach",        "Bricks",     "Castle", "Colorful Shelf", "Home Office",
                                    "Modern House", "Palm Trees", "Tunnel", "White Wall"};

EffectsWindowController* gInstance = nullptr;

std::string& converterFolderOverride() {
    static std::string folder;
    return folder;
}

QSlider* floatSlider(float minimum, float maximum, QWidget* parent) {
    auto* slider = new QSlider(Qt::Horizontal, parent);
    slider->setRange(int(minimum * kSliderScale), int(maximum * kSliderScale));
    return slider;
}

float sliderValue(const QSlider* slider) { return slider ? float(slider->value() / kSliderScale) : 0.0f; }

void setSliderValue(QSlider* slider, float value) {
    if (!slider) return;
    const QSignalBlocker block(slider);
    slider->setValue(int(std::lround(value * kSliderScale)));
}

std::string lowerExtension(const std::string& path) {
    std::string e = fs::path(path).extension().string();
    if (!e.empty()) e.erase(0, 1);
    for (char& c : e) c = char(std::tolower(static_cast<unsigned char>(c)));
    return e;
}

// The result of running tonepress: empty when it wrote the table.
std::string runConverter(const std::string& source, const std::string& target) {
    const fs::path folder = EffectsWindowController::converterFolder();
    const std::vector<std::string> argv = {(folder / "tonepress").string(), source,
                                           (folder / "neutral-lut.png").string(), target};
    std::string line;
    for (const std::string& part : argv) line += (line.empty() ? "" : " ") + part;
    HalvoLog("%s", line.c_str());
    ProcessOptions options;
    options.timeoutSeconds = EffectsWindowController::kConversionTimeoutMs / 1000.0;
    const ProcessResult result = runProcess(argv, options);
    if (!result.started) return "The converter could not be started.";
    if (result.timedOut) return "The conversion took too long.";
    if (result.exitStatus != 0) {
        HalvoLog("lutTask failed.");
        if (result.exitStatus == 3) return "This kind of LUT file is not supported.";
        return "The file could not be read as a LUT.";
    }
    return {};
}

}  // namespace

// ---------------------------------------------------------------------------
// The window

class EffectsWindowController::Window : public QWidget {
public:
    explicit Window(EffectsWindowController& controller)
        : QWidget(nullptr, Qt::Tool | Qt::WindowCloseButtonHint | Qt::WindowTitleHint), mController(controller) {
        setWindowTitle("Camera Effects");
        setObjectName("EffectsWindow");
    }

protected:
    void closeEvent(QCloseEvent* event) override {
        mController.mDefaults.setBool(kShowEffectsKey, false);
        mController.stopUpdatingPositionSelector();
        QWidget::closeEvent(event);
    }
    void showEvent(QShowEvent* event) override {
        QWidget::showEvent(event);
        mController.maybeStartUpdatingPositionSelector();
    }

private:
    EffectsWindowController& mController;
};

void EffectsWindowController::setConverterFolder(const std::string& folder) { converterFolderOverride() = folder; }

std::string EffectsWindowController::converterFolder() {
    if (!converterFolderOverride().empty()) return converterFolderOverride();
    return QCoreApplication::applicationDirPath().toStdString();
}

EffectsWindowController::EffectsWindowController(Wiring wiring, UserDefaults& defaults)
    : HVKeyHandlingWindowController(defaults), mWiring(std::move(wiring)), mDefaults(defaults) {
    if (!mWiring.inputs) mWiring.inputs = [] { return HVVideoInputController::sharedController(); };
    setWindowFrameAutosaveName("EffectsWindowController");
    buildWindow();
    windowDidLoad();
    gInstance = this;
}

EffectsWindowController* EffectsWindowController::instance() { return gInstance; }

EffectsWindowController::~EffectsWindowController() {
    if (gInstance == this) gInstance = nullptr;
    mAlive.reset();
    stopUpdatingPositionSelector();
}

QWidget* EffectsWindowController::buildSection(effects::Section section, const QString& title, QWidget* body) {
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* header = new QToolButton(box);
    header->setText(title);
    header->setCheckable(true);
    header->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    header->setAutoRaise(true);
    const int i = int(section);
    mSectionHeaders[i] = header;
    mSectionBodies[i] = body;
    layout->addWidget(header);
    layout->addWidget(body);
    const bool open = mDefaults.objectForKey(effects::disclosureKey(section)).is_boolean()
                          ? mDefaults.boolForKey(effects::disclosureKey(section))
                          : true;
    header->setChecked(open);
    header->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    body->setVisible(open);
    QObject::connect(header, &QToolButton::toggled, [this, section](bool on) {
        mDefaults.setBool(effects::disclosureKey(section), on);
        setSectionOpen(section, on);
    });
    return box;
}

void EffectsWindowController::setSectionOpen(effects::Section section, bool open) {
    const int i = int(section);
    if (mSectionHeaders[i]) mSectionHeaders[i]->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    if (mSectionBodies[i]) mSectionBodies[i]->setVisible(open);
    if (section == effects::Section::PanTiltZoom) {
        open ? maybeStartUpdatingPositionSelector() : stopUpdatingPositionSelector();
    }
    fitToScreen();
}

void EffectsWindowController::buildWindow() {
    auto owned = std::make_unique<Window>(*this);
    Window* w = owned.get();
    // The sections lie in a scroll area: on a screen shorter than they are,
    // the window takes the screen's height and they scroll.
    auto* outer = new QVBoxLayout(w);
    outer->setContentsMargins(0, 0, 0, 0);
    mScroller = new QScrollArea(w);
    mScroller->setFrameShape(QFrame::NoFrame);
    mScroller->setWidgetResizable(true);
    mScroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(mScroller);
    auto* contents = new QWidget;
    auto* layout = new QVBoxLayout(contents);

    mCameraPopup = new QComboBox(w);
    QObject::connect(mCameraPopup, QOverload<int>::of(&QComboBox::activated), [this](int i) { cameraPicked(i); });
    layout->addWidget(mCameraPopup);

    // Green screen.
    auto* green = new QWidget;
    auto* g = new QGridLayout(green);
    mChromaCheck = new QCheckBox("Green Screen", green);
    mTransparentCheck = new QCheckBox("Transparent", green);
    mBlurCheck = new QCheckBox("Blur Backdrop", green);
    mDeclutterCheck = new QCheckBox("Declutter", green);
    mThresholdSlider = floatSlider(0, 1, green);
    mBlurSlider = floatSlider(0, 1, green);
    mImageWell = new HVImageView(green);
    mImageWell->setHasTitle(true);
    mImageWell->setAllowMovies(true);
    mImageWell->setMinimumSize(160, 90);
    mImageWell->imageWellDropped = [this](HVImageView*) { imageWellDropped(true); };
    mChooseButton = new QPushButton("Choose File...", green);
    mRecentsButton = new QPushButton("Backdrops", green);
    mTrashButton = new QPushButton("Remove", green);
    mRecentMenu = new QMenu(w);
    g->addWidget(mChromaCheck, 0, 0);
    g->addWidget(mTransparentCheck, 0, 1);
    g->addWidget(new QLabel("Threshold", green), 1, 0);
    g->addWidget(mThresholdSlider, 1, 1);
    g->addWidget(mImageWell, 2, 0, 3, 1);
    g->addWidget(mChooseButton, 2, 1);
    g->addWidget(mRecentsButton, 3, 1);
    g->addWidget(mTrashButton, 4, 1);
    g->addWidget(mBlurCheck, 5, 0);
    g->addWidget(mBlurSlider, 5, 1);
    g->addWidget(mDeclutterCheck, 6, 0);
    QObject::connect(mChromaCheck, &QCheckBox::toggled, [this](bool on) { chromaCheckbox(on); });
    QObject::connect(mTransparentCheck, &QCheckBox::toggled, [this](bool on) { transparentCheckbox(on); });
    QObject::connect(mBlurCheck, &QCheckBox::toggled, [this](bool on) { blurCheckbox(on); });
    QObject::connect(mDeclutterCheck, &QCheckBox::toggled, [this](bool on) { setDecluttering(on); });
    QObject::connect(mThresholdSlider, &QSlider::valueChanged, [this](int) { changed(); });
    QObject::connect(mBlurSlider, &QSlider::valueChanged, [this](int) {
        mBlurLevel = sliderValue(mBlurSlider);
        blurChanged();
    });
    QObject::connect(mChooseButton, &QPushButton::clicked, [this] {
        openSheet("Select an image or video file", backdropFilter(),
                  [this](const QString& file) {
                      mImageWell->setImageWithFile(file.toStdString());
                      imageWellDropped(false);
                  });
    });
    QObject::connect(mRecentsButton, &QPushButton::clicked, [this] {
        if (mWiring.sceneLocked && mWiring.sceneLocked()) return;
        mRecentItems->setupMenu();
        mRecentMenu->popup(mRecentsButton->mapToGlobal(QPoint(0, mRecentsButton->height())));
    });
    QObject::connect(mTrashButton, &QPushButton::clicked, [this] { trashButtonClicked(); });
    layout->addWidget(buildSection(effects::Section::GreenScreen, "Green Screen", green));

    // Camera options.
    auto* options = new QWidget;
    auto* o = new QVBoxLayout(options);
    mCameraInfo = new ResolutionLine(options, [this] {
        if (auto input = selectedInput()) input->resLabelClicked();
    });
    mMaxResCheck = new QCheckBox("Use Max Resolution", options);
    mDeinterlaceCheck = new QCheckBox("Deinterlace", options);
    mFocusCheck = new QCheckBox("Manual Focus", options);
    mFocusSlider = floatSlider(-1, 1, options);
    mDefaultButton = new QPushButton("Set Default Camera", options);
    for (QWidget* c : std::initializer_list<QWidget*>{mCameraInfo, mMaxResCheck, mDeinterlaceCheck, mFocusCheck,
                                                      mFocusSlider, mDefaultButton})
        o->addWidget(c);
    QObject::connect(mMaxResCheck, &QCheckBox::toggled, [this](bool on) { maxResolutionClicked(on); });
    QObject::connect(mDeinterlaceCheck, &QCheckBox::toggled, [this](bool on) { deinterlaceCheckbox(on); });
    QObject::connect(mFocusCheck, &QCheckBox::toggled, [this](bool on) { manualFocusClicked(on); });
    QObject::connect(mFocusSlider, &QSlider::valueChanged, [this](int) {
        if (auto input = selectedInput()) {
            input->setManualFocusLevel(sliderValue(mFocusSlider));
            input->saveEffectsSettings();
        }
    });
    QObject::connect(mDefaultButton, &QPushButton::clicked, [this] { setDefaultClicked(); });
    layout->addWidget(buildSection(effects::Section::CameraOptions, "Camera Options", options));

    // Pan, tilt and zoom.
    auto* ptz = new QWidget;
    auto* p = new QGridLayout(ptz);
    mPtzCheck = new QCheckBox("Pan, Tilt and Zoom", ptz);
    mMirrorCheck = new QCheckBox("Mirror", ptz);
    mRotateCheck = new QCheckBox("Rotate 180°", ptz);
    mZoomSlider = floatSlider(-0.75f, 2, ptz);  // the input's zoom is this + 1
    mSelector = new PositionSelector(ptz);
    mSelector->setFixedSize(224, 126);
    mSelector->changed = [this] { panTiltZoomChanged(); };
    p->addWidget(mPtzCheck, 0, 0, 1, 2);
    p->addWidget(new QLabel("Zoom", ptz), 1, 0);
    p->addWidget(mZoomSlider, 1, 1);
    p->addWidget(mSelector, 2, 0, 1, 2, Qt::AlignHCenter);
    p->addWidget(mMirrorCheck, 3, 0);
    p->addWidget(mRotateCheck, 3, 1);
    QObject::connect(mPtzCheck, &QCheckBox::toggled, [this](bool on) { ptzCheckbox(on); });
    QObject::connect(mMirrorCheck, &QCheckBox::toggled, [this](bool on) { mirrorCheckbox(on); });
    QObject::connect(mRotateCheck, &QCheckBox::toggled, [this](bool on) { rotateCheckbox(on); });
    QObject::connect(mZoomSlider, &QSlider::valueChanged, [this](int) { zoomSliderMoved(sliderValue(mZoomSlider)); });
    layout->addWidget(buildSection(effects::Section::PanTiltZoom, "Pan, Tilt and Zoom", ptz));

    // Picture settings.
    auto* picture = new QWidget;
    auto* c = new QGridLayout(picture);
    const char* names[5] = {"Gamma", "Temperature", "Tint", "Saturation", "Brightness"};
    for (int i = 0; i < 5; ++i) {
        mColourSliders[i] = floatSlider(-1, 1, picture);
        c->addWidget(new QLabel(names[i], picture), i, 0);
        c->addWidget(mColourSliders[i], i, 1);
        QObject::connect(mColourSliders[i], &QSlider::valueChanged,
                         [this, i](int) { colourSliderMoved(i, sliderValue(mColourSliders[i])); });
    }
    mResetButton = new QPushButton("Reset", picture);
    mLutButton = new QPushButton("Load LUT...", picture);
    mRemoveLutButton = new QPushButton("Remove LUT", picture);
    mLutName = new QLabel(picture);
    mLutSlider = floatSlider(0, 1, picture);
    c->addWidget(mResetButton, 5, 1, Qt::AlignRight);
    c->addWidget(mLutButton, 6, 0);
    c->addWidget(mRemoveLutButton, 6, 1, Qt::AlignRight);
    c->addWidget(mLutName, 7, 0);
    c->addWidget(mLutSlider, 7, 1);
    QObject::connect(mResetButton, &QPushButton::clicked, [this] { resetClicked(); });
    QObject::connect(mRemoveLutButton, &QPushButton::clicked, [this] { removeLUT(); });
    QObject::connect(mLutSlider, &QSlider::valueChanged, [this](int) { lutSliderMoved(sliderValue(mLutSlider)); });
    QObject::connect(mLutButton, &QPushButton::clicked, [this] {
        QString patterns;
        for (const std::string& e : effects::acceptedLUTFormats())
            patterns += QString(" *.%1 *.%2").arg(QString::fromStdString(e), QString::fromStdString(e).toUpper());
        openSheet("Select a LUT file", "LUT files (" + patterns.trimmed() + ")",
                  [this](const QString& file) { loadLUTFile(file.toStdString()); });
    });
    layout->addWidget(buildSection(effects::Section::PictureSettings, "Picture Settings", picture));
    layout->addStretch();
    mScroller->setWidget(contents);

    HVRecentsMenu::Hooks hooks;
    hooks.sceneLocked = [this] { return mWiring.sceneLocked && mWiring.sceneLocked(); };
    mRecentItems = std::make_unique<HVChromaRecentsMenu>(mDefaults, hooks, [this] { setupMediaRecentMenu(); });
    mRecentItems->setMenu(mRecentMenu);
    mRecentItems->setItemPicked([this](const Value& entry) { recentItemPicked(entry); });

    setWindow(std::move(owned));
    setupControls(true);
}

// An open panel on the window that leaves the window's events running; the
// chosen file goes to `picked`.
void EffectsWindowController::openSheet(const QString& message, const QString& filter,
                                        std::function<void(const QString&)> picked, const QString& acceptLabel) {
    auto* dialog = new QFileDialog(window(), message, QString(), filter);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setLabelText(QFileDialog::Accept, acceptLabel);
    dialog->setWindowModality(Qt::WindowModal);
    QObject::connect(dialog, &QFileDialog::fileSelected, [picked = std::move(picked)](const QString& file) {
        if (!file.isEmpty()) picked(file);
    });
    dialog->open();
}

// ---------------------------------------------------------------------------
// Showing

void EffectsWindowController::showWindow() {
    if (!window()) return;
    fitToScreen();
    window()->show();
    window()->raise();
    maybeStartUpdatingPositionSelector();
    mDefaults.setBool(kShowEffectsKey, true);
}

bool EffectsWindowController::windowIsOpen() const { return window() && window()->isVisible(); }

void EffectsWindowController::isStreaming(bool) {
    // Tool windows here never hide with the application.
}

void EffectsWindowController::setToDefaultPosition() {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!window() || !screen) return;
    const QRect visible = screen->availableGeometry();
    // The rule's frame has its origin at the lower left; Qt's top is y.
    const image::Rect frame =
        effects::defaultFrame({0, 0, double(visible.width()), double(visible.height())}, window()->width());
    window()->move(visible.x() + int(frame.x), visible.y() + 25);
    fitToScreen();
}

// The window takes its sections' size and stays whole on its screen (see
// effects::fitOnScreen). Before the window manager has framed it, its title
// bar is not known yet: room is left for one.
void EffectsWindowController::fitToScreen() {
    QWidget* w = window();
    if (!w || !mScroller || !mScroller->widget()) return;
    QScreen* screen = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    constexpr int kTitleBarAllowance = 30;
    const QRect visible = screen->availableGeometry();
    const QRect frame = w->frameGeometry();
    effects::WindowDecoration decoration{frame.width() - w->width(), frame.height() - w->height()};
    decoration.height = std::max(decoration.height, kTitleBarAllowance);
    const QWidget* contents = mScroller->widget();
    const QSize wanted = contents->sizeHint().expandedTo(contents->minimumSizeHint());
    const effects::FittedWindow fitted = effects::fitOnScreen(
        {visible.x(), visible.y(), visible.width(), visible.height()}, frame.x(), frame.y(), wanted.width(),
        wanted.height(), decoration, mScroller->verticalScrollBar()->sizeHint().width());
    w->resize(fitted.width, fitted.height);
    if (QPoint(fitted.frame.x, fitted.frame.y) != frame.topLeft()) w->move(fitted.frame.x, fitted.frame.y);
}

void EffectsWindowController::maybeStartUpdatingPositionSelector() {
    const Value open = mDefaults.objectForKey(effects::disclosureKey(effects::Section::PanTiltZoom));
    if (open.is_boolean() && !open.get<bool>()) return;
    if (mSelector && windowIsOpen()) mSelector->startUpdating();
}

void EffectsWindowController::stopUpdatingPositionSelector() {
    if (mSelector) mSelector->stopUpdating();
}

void EffectsWindowController::refreshCameraInfo() {
    auto input = selectedInput();
    if (mCameraInfo) mCameraInfo->setText(input ? QString::fromStdString(input->camInfoString()) : QString());
}

// ---------------------------------------------------------------------------
// The input menu and loading the controls

std::shared_ptr<HVVideoInput> EffectsWindowController::selectedInput() const {
    if (!mCameraPopup || mCameraPopup->currentIndex() < 0) return nullptr;
    auto inputs = mWiring.inputs ? mWiring.inputs() : nullptr;
    if (!inputs) return nullptr;
    const std::string saveName = mCameraPopup->currentData().toString().toStdString();
    if (saveName.empty()) return nullptr;
    for (const auto& input : inputs->sortedVideoInputs())
        if (input && input->saveName() == saveName) return input;
    return nullptr;
}

std::shared_ptr<HVVideoInput> EffectsWindowController::setupCameraMenu() {
    const QSignalBlocker block(mCameraPopup);
    mCameraPopup->clear();
    auto inputs = mWiring.inputs ? mWiring.inputs() : nullptr;
    const HVVideoInputList sorted = inputs ? inputs->sortedVideoInputs() : HVVideoInputList{};
    if (sorted.empty()) {
        mCameraPopup->addItem("No Camera Found");
        mCameraPopup->setEnabled(false);
        return nullptr;
    }
    const Value picked = mWiring.sceneSetting ? mWiring.sceneSetting(kPickedCamKey) : Value();
    const std::string pickedName = picked.is_string() ? picked.get<std::string>() : std::string();
    int chosen = -1;
    std::shared_ptr<HVVideoInput> chosenInput;
    for (const auto& input : sorted) {
        if (!input || !inputs->currentlyUsing(input) || input->name().empty() || input->titles()) continue;
        mCameraPopup->addItem(QString::fromStdString(input->name()), QString::fromStdString(input->saveName()));
        if (chosen < 0 || (!pickedName.empty() && input->saveName() == pickedName)) {
            chosen = mCameraPopup->count() - 1;
            chosenInput = input;
        }
    }
    mCameraPopup->setEnabled(mCameraPopup->count() > 1);
    if (chosen >= 0) mCameraPopup->setCurrentIndex(chosen);
    return chosenInput;
}

void EffectsWindowController::cameraPicked(int index) {
    if (index < 0) return;
    const QString saveName = mCameraPopup->itemData(index).toString();
    if (saveName.isEmpty()) return;
    if (mWiring.setSceneSetting) mWiring.setSceneSetting(kPickedCamKey, saveName.toStdString());
    setupControls(false);
}

bool EffectsWindowController::refusedForLockedScene(QAbstractButton* box, bool on) {
    if (mLoadingControls) return true;
    if (!mWiring.checkSceneLockedWithWarning || !mWiring.checkSceneLockedWithWarning()) return false;
    setChecked(box, !on);  // the locked scene keeps its setting: the box goes back
    return true;
}

void EffectsWindowController::setChecked(QAbstractButton* button, bool on) {
    if (!button) return;
    const QSignalBlocker block(button);
    button->setChecked(on);
}

void EffectsWindowController::setupControls(bool initial) {
    std::shared_ptr<HVVideoInput> input = setupCameraMenu();
    const bool any = input != nullptr;
    for (QWidget* section : mSectionBodies)
        if (section) section->setEnabled(any);
    if (!input) return;
    mLoadingControls = true;

    // Backdrop.
    // The well shows the input's backdrop (the placeholder's picture while it
    // has none of its own), never the one of the camera shown before.
    std::shared_ptr<HVChromaKeyOverlay> layer = input->chromaKeyOverlay();
    if (layer && mImageWell) {
        fs::path file = layer->origPath();
        if (!file.empty() && file.is_relative()) file = HVChromaKeyOverlay::resourceDirectory() / file;
        mImageWell->setImageWithFile(file.string());
    } else if (mImageWell) {
        mImageWell->setImage(QImage());
    }
    mTransparent = layer && layer->transparent();
    setChecked(mTransparentCheck, mTransparent);
    updateBlur();
    mBlurLevel = layer ? layer->blurLevel() : 1;

    // Camera options.
    const std::optional<std::string> maxTitle =
        effects::maxResolutionTitle(input->maxResolutionHeight(), input->hasMultipleSizes());
    mMaxResCheck->setVisible(maxTitle.has_value());
    if (maxTitle) mMaxResCheck->setText(QString::fromStdString(*maxTitle));
    const bool automatic = input->automaticDeinterlacing();
    const std::string format = input->formatName();
    mDeinterlaceCheck->setText(QString::fromStdString(
        effects::deinterlaceTitle(automatic, format.empty() ? std::nullopt : std::optional<std::string>(format))));
    mDeinterlace = automatic ? input->detectedInterlacing() : input->deinterlace();
    setChecked(mDeinterlaceCheck, mDeinterlace);
    mFocusCheck->setVisible(input->hasManualFocus());
    mFocusSlider->setVisible(input->hasManualFocus());
    refreshCameraInfo();
    if (mDeinterlace)
        HalvoLog("%s turned %s for %s", mDeinterlaceCheck->text().toStdString().c_str(), "on", input->name().c_str());
    deinterlaceCheckbox(mDeinterlace);

    // Chroma key.
    mChromaKey = input->chromaKey();
    setChecked(mChromaCheck, mChromaKey);
    if (initial) mDecluttering = false;
    setChecked(mDeclutterCheck, mDecluttering);
    setSliderValue(mThresholdSlider, input->chromaKeyThreshold());
    setSliderValue(mBlurSlider, mBlurLevel);

    // Pan, tilt and zoom.
    std::shared_ptr<EffectsData> fx = input->effects();
    const float zoom = fx && fx->zoom() > 0 ? fx->zoom() : 1.0f;
    setSliderValue(mZoomSlider, zoom - 1);
    mPtz = fx && int(fx->ptz()) != 0;
    mFlip = fx && fx->mirror();
    mRotate = fx && fx->rotate();
    setChecked(mPtzCheck, mPtz);
    setChecked(mMirrorCheck, mFlip);
    setChecked(mRotateCheck, mRotate);
    mMaxResolution = input->maxResolution();
    setChecked(mMaxResCheck, mMaxResolution);
    mManualFocus = input->manualFocus();
    setChecked(mFocusCheck, mManualFocus);
    mSelector->setInput(input);
    mSelector->setAppShowsMirrored(mFlip);
    mSelector->setValues(fx ? fx->panX() : 0.5f, fx ? fx->panY() : 0.5f, zoom);

    // Colour.
    const float colour[5] = {input->gamma(), input->temp(), input->tint(), input->saturation(), input->brightness()};
    for (int i = 0; i < 5; ++i) setSliderValue(mColourSliders[i], colour[i]);
    setSliderValue(mFocusSlider, input->manualFocusLevel());
    setSliderValue(mLutSlider, input->lutLevel());
    mHaveLUT = !input->clutPath().empty();
    mLoadingControls = false;

    chromaKeyChanged();
    updateLUTControls();
    updateResetButton();
    QTimer::singleShot(250, window(), [this, alive = std::weak_ptr<int>(mAlive)] {
        if (!alive.expired()) updateSectionHeights();
    });
}

void EffectsWindowController::updateSectionHeights() { fitToScreen(); }

// ---------------------------------------------------------------------------
// Green screen

void EffectsWindowController::chromaCheckbox(bool on) {
    if (refusedForLockedScene(mChromaCheck, on)) return;
    mChromaKey = on;
    chromaKeyChanged();
    changed();
}

void EffectsWindowController::transparentCheckbox(bool on) {
    if (refusedForLockedScene(mTransparentCheck, on)) return;
    mTransparent = on;
    changed();
}

void EffectsWindowController::blurCheckbox(bool on) {
    if (refusedForLockedScene(mBlurCheck, on)) return;
    mBlur = on;
    blurChanged();
}

void EffectsWindowController::changed() {
    // The key colour is pure green; the compositor keys that colour.
    if (mLoadingControls) return;
    auto input = selectedInput();
    if (!input) return;
    input->setChromaKey(mChromaKey);
    if (auto layer = input->chromaKeyOverlay()) {
        layer->setTransparent(mTransparent);
        if (mBlurAvailable) layer->setBlur(mBlur);
        layer->setBlurLevel(mBlurLevel);
    }
    input->setChromaKeyThreshold(sliderValue(mThresholdSlider));
    input->saveEffectsSettings();
}

void EffectsWindowController::chromaKeyChanged() {
    auto input = selectedInput();
    if (!input) return;
    auto layer = input->chromaKeyOverlay();
    if (!mChromaKey) {
        if (layer) {
            layer->setChromaKeyPixelBuffer(nullptr);
            layer->setSize({0, 0});
            layer->stopPlaying();
        }
    } else if (!layer || !layer->standin() || wellHoldsAnotherFile(*layer)) {
        // The placeholder stays unless the well was given a file of its own.
        imageWellDropped(false);
    }
    updateBlur();
}

bool EffectsWindowController::wellHoldsAnotherFile(const HVChromaKeyOverlay& layer) const {
    const std::string file = mImageWell ? mImageWell->filePath() : std::string();
    return !file.empty() && fs::path(file).lexically_normal() != fs::path(layer.origPath()).lexically_normal();
}

void EffectsWindowController::blurChanged() {
    changed();
    if (auto input = selectedInput())
        if (auto layer = input->chromaKeyOverlay()) layer->setSize({0, 0});
    updateBlur();
}

void EffectsWindowController::updateBlur() {
    auto input = selectedInput();
    auto layer = input ? input->chromaKeyOverlay() : nullptr;
    mBlurAvailable = mChromaKey && !backdropIsMovie();
    mBlur = layer && layer->blur() && mBlurAvailable;
    setChecked(mBlurCheck, mBlur);
    if (mBlurCheck) mBlurCheck->setEnabled(mBlurAvailable);
    if (mBlurSlider) mBlurSlider->setVisible(mBlur);
}

bool EffectsWindowController::backdropIsMovie() const {
    if (!mImageWell || mImageWell->filePath().empty()) return false;
    const std::string e = lowerExtension(mImageWell->filePath());
    return mWiring.acceptedMovieFormat ? mWiring.acceptedMovieFormat(e) : AcceptedFormats::acceptedVideoFormat(e);
}

void EffectsWindowController::imageWellDropped(bool fromWell) {
    const std::string path = mImageWell ? mImageWell->filePath() : std::string();
    HalvoLog("imageWellDropped: %s", fromWell ? "image well" : "(none)");
    std::error_code ec;
    auto input = selectedInput();
    if (path.empty() || !fs::exists(path, ec) || !input) return;
    auto layer = input->chromaKeyOverlay();
    if (!fromWell && layer && layer->origPath() == path) {
        if (layer->chromaStartTime()) layer->startPlayingVideoBackdrop();
        return;
    }
    if (mLoading) return;
    mLoading = true;
    if (mImageWell) mImageWell->setEnabled(false);  // shows the backdrop is loading
    const bool blur = mBlur;
    const float blurLevel = mBlurLevel;
    std::weak_ptr<int> alive = mAlive;
    std::weak_ptr<HVVideoInput> weakInput = input;
    std::thread([this, alive, weakInput, path, blur, blurLevel] {
        auto in = weakInput.lock();
        const bool made = in && in->createChromaKeyLayerWithImage(&path, blur, blurLevel);
        DispatchQueue::main().async([this, alive, weakInput, path, made] {
            if (alive.expired()) return;
            mLoading = false;
            if (mImageWell) mImageWell->setEnabled(true);
            auto in = weakInput.lock();
            if (!made || !in || in != selectedInput()) return;
            mChromaKey = true;
            setChecked(mChromaCheck, true);
            changed();
            in->saveEffectsChromaKeyImage();
            in->setChromaKey(true);
            in->saveEffectsSettings();
            updateBlur();
            const std::string resources = HVChromaKeyOverlay::resourceDirectory().string();
            if (resources.empty() || path.rfind(resources, 0) != 0) {
                mRecentItems->addRecentItemAtPath(path, HVChromaKeyOverlay::cachePath(path).string());
                if (mWiring.rememberBackdropFolder) mWiring.rememberBackdropFolder(fs::path(path).parent_path().string());
            }
        });
    }).detach();
}

void EffectsWindowController::dropInFile(const std::string& path) {
    if (mImageWell) mImageWell->setImageWithFile(path);
    chromaKeyChanged();
}

namespace {
bool insideFolder(const fs::path& path, const fs::path& folder) {
    if (folder.empty()) return false;
    const fs::path relative = path.lexically_normal().lexically_relative(folder.lexically_normal());
    return !relative.empty() && *relative.begin() != "..";
}
}  // namespace

// The pictures and movies a backdrop may be.
QString EffectsWindowController::backdropFilter() {
    QString patterns;
    for (const auto* list : {&AcceptedFormats::acceptedImageFormats(), &AcceptedFormats::acceptedMovieFormats()})
        for (const std::string& e : *list) patterns += QString(" *.%1").arg(QString::fromStdString(e));
    return "Images and videos (" + patterns.trimmed() + ")";
}

QMessageBox* EffectsWindowController::backdropAlert() const { return mBackdropAlert; }

void EffectsWindowController::showChromaLocateMessage(const std::string& missingPath) {
    const std::string dontAsk = "DONT_WARN_ABOUT_" + missingPath;
    if (mDefaults.boolForKey(dontAsk)) {
        HalvoLog("not asking about missing %s", missingPath.c_str());
        return;
    }
    if (mBackdropAlert) return;
    // The samples come with the studio: one of them gone is no question for the user.
    if (insideFolder(missingPath, HVChromaKeyOverlay::resourceDirectory())) return;
    HalvoLog("asking about missing %s", missingPath.c_str());
    showWindow();
    const std::string name = fs::path(missingPath).filename().string();
    auto* alert = new QMessageBox(QMessageBox::Warning, "Green Screen Backdrop Not Found",
                                  "Green Screen Backdrop Not Found", QMessageBox::NoButton, window());
    alert->setInformativeText(
        QString::fromStdString("Halvo Vida can't find the file \"" + name + "\". Would you like to locate it now?"));
    alert->setObjectName("backdropAlert");
    QPushButton* locate = alert->addButton("Locate File...", QMessageBox::AcceptRole);
    QPushButton* notNow = alert->addButton("Not Now", QMessageBox::RejectRole);
    alert->setDefaultButton(locate);
    alert->setEscapeButton(notNow);
    auto* dontAskBox = new QCheckBox("Don't ask again about this backdrop file", alert);
    alert->setCheckBox(dontAskBox);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::WindowModal);
    QObject::connect(alert, &QMessageBox::buttonClicked,
                     [this, locate, dontAskBox, missingPath, dontAsk](QAbstractButton* button) {
                         if (button == locate)
                             locateBackdrop(missingPath);
                         else if (dontAskBox->isChecked())
                             mDefaults.setBool(dontAsk, true);
                     });
    mBackdropAlert = alert;
    alert->open();
}

void EffectsWindowController::locateBackdrop(const std::string& missingPath) {
    const std::string name = fs::path(missingPath).filename().string();
    openSheet(QString::fromStdString("Locate the file \"" + name + "\""), backdropFilter(),
              [this, missingPath](const QString& file) {
                  const std::string located = file.toStdString();
                  if (mWiring.setPathToCheckForBackgrounds)
                      mWiring.setPathToCheckForBackgrounds(fs::path(located).parent_path().string());
                  if (mWiring.addLocatedBackground) mWiring.addLocatedBackground(missingPath, located);
                  HalvoLog("located %s", located.c_str());
                  dropInFile(located);
              },
              "Choose");
}

void EffectsWindowController::trashButtonClicked() {
    if (mWiring.sceneLocked && mWiring.sceneLocked()) return;
    if (mImageWell) mImageWell->setImage(QImage());
    // An empty well drops the input's backdrop.
    auto input = selectedInput();
    if (!input) return;
    input->createChromaKeyLayerWithImage(nullptr, false, mBlurLevel);
    input->saveEffectsSettings();
    updateBlur();
}

void EffectsWindowController::setupMediaRecentMenu() {
    QMenu* menu = mRecentMenu;
    if (!menu) return;
    const bool recents = !mRecentItems->recentItems().empty();
    QList<QAction*> top;
    auto* choose = new QAction("Choose File...", menu);
    QObject::connect(choose, &QAction::triggered, [this] { mChooseButton->click(); });
    top << choose;
    auto* separator = new QAction(menu);
    separator->setSeparator(true);
    top << separator;
    auto* heading = new QAction("Sample Images", menu);
    heading->setEnabled(false);
    top << heading;
    const bool locked = mWiring.sceneLocked && mWiring.sceneLocked();
    const fs::path resources = HVChromaKeyOverlay::resourceDirectory();
    for (const char* sample : kSamples) {
        auto* item = new QAction(QString(" ") + sample, menu);
        const QString thumb = QString::fromStdString((resources / (std::string(sample) + ".hvthumb")).string());
        if (QImage icon(thumb); !icon.isNull()) item->setIcon(QIcon(QPixmap::fromImage(icon.scaled(18, 18))));
        item->setData(QString(sample));
        item->setEnabled(!locked);
        QObject::connect(item, &QAction::triggered, [this, sample] { recentItemPicked(Value{{"path", sample}}); });
        top << item;
    }
    if (recents) {
        auto* s = new QAction(menu);
        s->setSeparator(true);
        auto* h = new QAction("Recent Items", menu);
        h->setEnabled(false);
        top << s << h;
    }
    QAction* first = menu->actions().isEmpty() ? nullptr : menu->actions().first();
    menu->insertActions(first, top);
    if (recents) menu->addSeparator();
    const QString current = mImageWell ? QString::fromStdString(mImageWell->filePath()) : QString();
    for (QAction* a : menu->actions())
        if (!current.isEmpty() && a->data().toString() == current) {
            a->setCheckable(true);
            a->setChecked(true);
            break;
        }
}

void EffectsWindowController::recentItemPicked(const Value& entry) {
    const Value path = entry.value("path", Value());
    if (!path.is_string()) return;
    std::string file = path.get<std::string>();
    if (fs::path(file).filename() == file) {
        // A sample: its picture, else its movie.
        const fs::path resources = HVChromaKeyOverlay::resourceDirectory();
        std::error_code ec;
        std::string resolved = (resources / (file + ".jpg")).string();
        if (!fs::exists(resolved, ec)) resolved = (resources / (file + ".mov")).string();
        if (!fs::exists(resolved, ec)) resolved = (resources / (file + ".m4v")).string();
        file = resolved;
    }
    if (mImageWell) mImageWell->setImageWithFile(file);
    imageWellDropped(true);
}

void EffectsWindowController::setDecluttering(bool on) {
    mDecluttering = on;
    auto input = selectedInput();
    if (!input || !input->declutterer()) return;
    input->declutterer()->clearHulls();
    if (!on) {
        HalvoLog("turned declutter off");
        return;
    }
    HalvoLog("turning declutter on");
    // The current frame: its buffer, else its surface with the rows in reverse
    // order (a surface's first row is the picture's bottom).
    media::PixelBufferRef frame;
    std::vector<uint8_t> flipped;
    int width = 0, height = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(input->imageLock());
        frame = input->imageBuffer();
        std::shared_ptr<media::Surface> surface = frame ? nullptr : input->ioSurface();
        if (surface && surface->lock(true) == 0) {
            width = surface->width();
            height = surface->height();
            const size_t row = size_t(width) * 4;
            if (surface->baseAddress() && surface->bytesPerRow() >= row) {
                flipped.resize(row * size_t(height));
                for (int y = 0; y < height; ++y)
                    std::memcpy(flipped.data() + size_t(height - 1 - y) * row,
                                surface->baseAddress() + size_t(y) * surface->bytesPerRow(), row);
            }
            surface->unlock(true);
        }
    }
    // The frame goes to the declutterer as it is (no picture-file round trip).
    const float edge = sliderValue(mThresholdSlider);
    if (frame) {
        input->declutterer()->declutterImage(frame, edge);
    } else if (!flipped.empty()) {
        input->declutterer()->declutterImage(flipped.data(), width, height, size_t(width) * 4, edge);
    }
}

// ---------------------------------------------------------------------------
// Camera options

void EffectsWindowController::setDefaultClicked() {
    auto input = selectedInput();
    if (!input) return;
    input->setAsDefaultCamera();
    mDefaultButton->setText("Default Set!");
    QTimer::singleShot(1500, mDefaultButton, [button = mDefaultButton] {
        if (button) button->setText("Set Default Camera");
    });
}

void EffectsWindowController::maxResolutionClicked(bool on) {
    if (mLoadingControls) return;
    mMaxResolution = on;
    auto input = selectedInput();
    if (!input) return;
    input->setMaxResolution(on);
    input->configureCameraFrameRate();
    input->saveEffectsSettings();
}

void EffectsWindowController::deinterlaceCheckbox(bool on) {
    mDeinterlace = on;
    auto input = selectedInput();
    if (!input || input->deinterlace() == on) return;
    input->setDeinterlace(on);
    input->saveEffectsSettings();
}

void EffectsWindowController::manualFocusClicked(bool on) {
    if (mLoadingControls) return;
    mManualFocus = on;
    auto input = selectedInput();
    if (!input) return;
    input->setManualFocus(on);
    input->saveEffectsSettings();
}

// ---------------------------------------------------------------------------
// Pan, tilt and zoom

float EffectsWindowController::pan() const { return mSelector ? mSelector->model().pan() : 0.5f; }
float EffectsWindowController::tilt() const { return mSelector ? mSelector->model().tilt() : 0.5f; }
float EffectsWindowController::zoom() const { return mSelector ? mSelector->model().zoom() : 1.0f; }

void EffectsWindowController::ptzCheckbox(bool on) {
    if (refusedForLockedScene(mPtzCheck, on)) return;
    mPtz = on;
    panTiltZoomChanged();
}

void EffectsWindowController::mirrorCheckbox(bool on) {
    if (refusedForLockedScene(mMirrorCheck, on)) return;
    mFlip = on;
    mSelector->setAppShowsMirrored(on);
    panTiltZoomChanged();
}

void EffectsWindowController::rotateCheckbox(bool on) {
    if (refusedForLockedScene(mRotateCheck, on)) return;
    mRotate = on;
    panTiltZoomChanged();
}

void EffectsWindowController::zoomSliderMoved(float value) {
    if (mLoadingControls) return;
    if (auto input = selectedInput())
        if (auto fx = input->effects()) fx->setZoom(value + 1);
    mSelector->setZoom(value + 1);  // pulls the rectangle in and saves
}

void EffectsWindowController::panTiltZoomChanged() {
    if (mLoadingControls) return;
    auto input = selectedInput();
    if (!input) return;
    if (auto fx = input->effects()) {
        fx->setPtz(mPtz ? 1.0f : 0.0f);
        fx->setZoom(zoom());
        fx->setPanX(pan());
        fx->setPanY(tilt());
        fx->setMirror(mFlip);
        fx->setRotate(mRotate);
    }
    input->setMaxResolution(mMaxResolution);
    input->saveEffectsSettings();
}

// ---------------------------------------------------------------------------
// Colour and lookup tables

void EffectsWindowController::colourSliderMoved(int which, float value) {
    if (mLoadingControls) return;
    auto input = selectedInput();
    if (!input) return;
    switch (which) {
    case 0:
        input->setGamma(value);
        break;
    case 1:
        input->setTemp(value);
        break;
    case 2:
        input->setTint(value);
        break;
    case 3:
        input->setSaturation(value);
        break;
    default:
        input->setBrightness(value);
        break;
    }
    input->saveEffectsSettings();
    updateResetButton();
}

void EffectsWindowController::updateResetButton() {
    auto input = selectedInput();
    if (!input || !mResetButton) return;
    mResetButton->setVisible(!effects::colourIsNeutral(
        {input->gamma(), input->temp(), input->tint(), input->saturation(), input->brightness()}));
}

void EffectsWindowController::resetClicked() {
    auto input = selectedInput();
    if (!input) return;
    input->setTemp(0);
    input->setSaturation(0);
    input->setTint(0);
    input->setGamma(0);
    input->setBrightness(0);
    input->saveEffectsSettings();
    setupControls(false);
}

void EffectsWindowController::loadLUTFile(const std::string& path, std::function<void(bool)> done) {
    const effects::LUTHandling handling = effects::lutHandling(path);
    if (handling == effects::LUTHandling::Refused) {
        showLUTAlert(path, "This kind of file is not a LUT the studio reads.");
        if (done) done(false);
        return;
    }
    const std::string folder = mWiring.lutFolder ? mWiring.lutFolder() : fs::temp_directory_path().string();
    const std::string target =
        (fs::path(folder) / (QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString() + ".png"))
            .string();
    std::weak_ptr<int> alive = mAlive;
    mLutButton->setEnabled(false);
    std::thread([this, alive, path, target, handling, done = std::move(done)] {
        std::string error;
        std::error_code ec;
        fs::create_directories(fs::path(target).parent_path(), ec);
        if (handling == effects::LUTHandling::Copy) {
            fs::copy_file(path, target, fs::copy_options::overwrite_existing, ec);
            if (ec) error = "The file could not be copied.";
        } else {
            error = runConverter(path, target);
        }
        // Only a picture the lookup filter can read replaces the input's table.
        if (error.empty() && QImage(QString::fromStdString(target)).isNull()) error = "The LUT picture is unreadable.";
        DispatchQueue::main().async([this, alive, path, target, error, done] {
            if (alive.expired()) return;
            mLutButton->setEnabled(true);
            if (error.empty()) {
                applyLUT(path, target);
            } else {
                std::error_code ec;
                fs::remove(target, ec);
                showLUTAlert(path, error);
            }
            if (done) done(error.empty());
        });
    }).detach();
}

void EffectsWindowController::applyLUT(const std::string& sourcePath, const std::string& target) {
    auto input = selectedInput();
    if (!input) return;
    input->setLutLevel(1.0f);
    setSliderValue(mLutSlider, 1.0f);
    input->setClutName(fs::path(sourcePath).filename().string());
    input->setClutPath(target);
    mHaveLUT = true;
    updateLUTControls();
    input->saveEffectsSettings();
}

void EffectsWindowController::showLUTAlert(const std::string& sourcePath, const std::string& reason) {
    if (mLutAlert) mLutAlert->close();
    auto* alert = new QMessageBox(
        QMessageBox::Warning, "LUT Not Loaded",
        QString::fromStdString("\"" + fs::path(sourcePath).filename().string() + "\" could not be used as a LUT. " +
                               reason + " The previous LUT stays in use."),
        QMessageBox::Ok, window());
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::WindowModal);
    mLutAlert = alert;
    alert->open();
}

void EffectsWindowController::lutSliderMoved(float value) {
    if (mLoadingControls) return;
    auto input = selectedInput();
    if (!input) return;
    input->setLutLevel(value);
    input->saveEffectsSettings();
    input->setupCLUT();
}

void EffectsWindowController::removeLUT() {
    auto input = selectedInput();
    if (!input) return;
    input->setClutPath("");
    input->saveEffectsSettings();
    mHaveLUT = false;
    updateLUTControls();
}

void EffectsWindowController::updateLUTControls() {
    auto input = selectedInput();
    const std::string name = input ? input->clutName() : std::string();
    if (mLutName) {
        mLutName->setText(name.empty() ? "LUT Level" : QString::fromStdString(name));
        mLutName->setVisible(mHaveLUT);
    }
    if (mLutSlider) mLutSlider->setVisible(mHaveLUT);
    if (mRemoveLutButton) mRemoveLutButton->setVisible(mHaveLUT);
}

// Parts.
QComboBox* EffectsWindowController::cameraPopup() const { return mCameraPopup; }
QCheckBox* EffectsWindowController::chromaKeyCheckbox() const { return mChromaCheck; }
QCheckBox* EffectsWindowController::ptzCheckboxControl() const { return mPtzCheck; }
QSlider* EffectsWindowController::zoomSlider() const { return mZoomSlider; }
QSlider* EffectsWindowController::thresholdSlider() const { return mThresholdSlider; }
PositionSelector* EffectsWindowController::positionSelector() const { return mSelector; }
HVImageView* EffectsWindowController::imageWell() const { return mImageWell; }
QCheckBox* EffectsWindowController::maxResolutionCheckbox() const { return mMaxResCheck; }
QCheckBox* EffectsWindowController::deinterlacingCheckbox() const { return mDeinterlaceCheck; }
QLabel* EffectsWindowController::cameraInfoLabel() const { return mCameraInfo; }
QPushButton* EffectsWindowController::resetButton() const { return mResetButton; }
QPushButton* EffectsWindowController::lutButton() const { return mLutButton; }
QLabel* EffectsWindowController::lutNameLabel() const { return mLutName; }
QSlider* EffectsWindowController::lutSlider() const { return mLutSlider; }
QMenu* EffectsWindowController::recentMenu() const { return mRecentMenu; }
QPushButton* EffectsWindowController::recentsButton() const { return mRecentsButton; }
QMessageBox* EffectsWindowController::lutAlert() const { return mLutAlert; }

}  // namespace hv
