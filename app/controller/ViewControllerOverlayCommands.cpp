// The overlay commands of the main window: one central addition that turns an
// overlay description into an overlay of the program list, places it, fades
// it in and makes it undoable (the description is its own undo record), the
// forms that build such descriptions, duplication, the undoable edits of
// text, countdown and web-widget overlays, the new-overlay flows, the text
// attributes remembered for new texts and the first-use tips.
#include "app/controller/ViewController.h"

#include <QColor>
#include <QFont>
#include <QStringList>
#include <algorithm>
#include <cstring>
#include <filesystem>

#include "destinations/SettingsKeys.h"
#include "foundation/HalvoLogger.h"
#include "neighbours/AppStage.h"
#include "neighbours/SettingsKeys.h"
#include "scenes/model/HVOverlay.h"
#include "scenes/model/ScenesOutlineWindow.h"
#include "scenes/model/TextBoxRules.h"
#include "scenes/overlays/OverlayController.h"

namespace hv {
namespace {

constexpr float kOverlayFade = 0.15f;
constexpr image::Color kClearColour{0, 0, 0, 0};

OverlayController* programList() { return OverlayController::programOverlayController(); }

HVOverlayRef overlayWithUUID(const std::string& uuid) {
    OverlayController* list = programList();
    return list ? std::dynamic_pointer_cast<HVOverlay>(list->itemWithUUID(uuid)) : nullptr;
}

}  // namespace

// ---- Plain-text forms of the remembered text attributes ----

namespace overlaytext {

std::string fontText(const TextAttributes& font) {
    std::string text = font.fontName + "," + std::to_string(int(font.fontSize));
    if (font.bold) text += ",bold";
    if (font.italic) text += ",italic";
    return text;
}

std::optional<TextAttributes> fontFromValue(const Value& stored) {
    if (!stored.is_string()) return std::nullopt;
    const QStringList parts = QString::fromStdString(stored.get<std::string>()).split(',');
    bool sized = false;
    const double size = parts.size() >= 2 ? parts[1].trimmed().toDouble(&sized) : 0;
    if (!sized || !(size > 0) || parts[0].trimmed().isEmpty()) return std::nullopt;
    TextAttributes font;
    font.fontName = parts[0].trimmed().toStdString();
    font.fontSize = size;
    for (int i = 2; i < parts.size(); ++i) {
        const QString trait = parts[i].trimmed().toLower();
        if (trait == "bold") font.bold = true;
        if (trait == "italic") font.italic = true;
    }
    return font;
}

std::string colourText(image::Color colour) {
    auto part = [](double v) { return std::clamp(int(v * 255.0 + 0.5), 0, 255); };
    char text[10];
    std::snprintf(text, sizeof text, "#%02X%02X%02X%02X", part(colour.red), part(colour.green), part(colour.blue),
                  part(colour.alpha));
    return text;
}

std::optional<image::Color> colourFromValue(const Value& stored) {
    if (stored.is_binary()) {
        const auto& bytes = stored.get_binary();
        float parts[4];
        if (bytes.size() != sizeof parts) return std::nullopt;
        std::memcpy(parts, bytes.data(), sizeof parts);
        return image::Color{parts[0], parts[1], parts[2], parts[3]};
    }
    if (!stored.is_string()) return std::nullopt;
    const std::string text = stored.get<std::string>();
    if (text.size() != 7 && text.size() != 9) return std::nullopt;
    if (text[0] != '#') return std::nullopt;
    unsigned parts[4] = {0, 0, 0, 255};
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        bool ok = false;
        parts[i / 2] = QString::fromStdString(text.substr(i + 1, 2)).toUInt(&ok, 16);
        if (!ok) return std::nullopt;
    }
    return image::Color{parts[0] / 255.0, parts[1] / 255.0, parts[2] / 255.0, parts[3] / 255.0};
}

}  // namespace overlaytext

// ---- Seams ----

namespace {

// The overlay commands of a controller without windows: panels are
// cancelled, editors and menus have nowhere to show.
class WindowlessOverlayCommands : public OverlayCommandServices {
public:
    void chooseFile(const std::string&, FileKind,
                    std::function<void(int returnCode, std::optional<std::string> path)> done) override {
        done(0, std::nullopt);
    }
    void showTextBox(const std::shared_ptr<HVOverlay>&, bool) override {}
    void showWebSheet(const std::shared_ptr<HVOverlay>&) override {}
    void askAboutThisMovieFile(const std::string&) override {}
    image::Rect previewAreaFrame() override { return {}; }
    void showOverlayMenu(const MenuModel&) override {}
    void setOverlayResizeEnabled(bool) override {}
    AppHintPopover* hintPopover() override { return nullptr; }
};

}  // namespace

OverlayCommandServices& ViewController::overlayCommandServices() {
    if (mOverlayCommands) return *mOverlayCommands;
    if (!mOwnOverlayCommands) mOwnOverlayCommands = std::make_unique<WindowlessOverlayCommands>();
    return *mOwnOverlayCommands;
}

UndoManager& ViewController::overlayUndoManager() {
    if (mUndoManager) return *mUndoManager;
    if (!mOwnOverlayUndo) mOwnOverlayUndo = std::make_unique<UndoManager>();
    return *mOwnOverlayUndo;
}

OverlayListPlacement ViewController::overlayPlacement() { return OverlayListPlacement(programList(), overlayWindow()); }

// ---- Default places ----

image::Point ViewController::defaultOverlayPosition(bool text) {
    const image::Rect frame = overlayCommandServices().previewAreaFrame();
    AppPlayerLayer* stage = services().stage();
    if (stage && !frame.isEmpty()) {
        const image::Point inWindow{frame.width / 2, text ? frame.height / 3 : frame.height / 2};
        return stage->convertPointToOverlayLayer({inWindow.x - frame.x, inWindow.y - frame.y});
    }
    // No stage: the program canvas itself.
    OverlayController* list = programList();
    const double w = list ? list->mContextWidth() : 1280, h = list ? list->mContextHeight() : 720;
    return {w / 2, text ? h / 3 : h / 2};
}

// ---- The central addition ----

std::string ViewController::addOverlayActionName(const OverlayInfo& info) {
    if (const HVOverlayRef& o = info.overlay) {
        if (o->isCountdown()) return "Add Countdown Overlay";
        if (o->isText() && !o->isTicker()) return "Add Text Overlay";
        if (o->isTicker()) return "Add Ticker Overlay";
        if (o->isMovie()) return "Add Animated Overlay";
        if (o->isAudio()) return "Add Audio Overlay";
        if (o->isWeb()) return "Add Widget Overlay";
        return "Add Image Overlay";
    }
    if (info.type == "ticker") return "Add Ticker Overlay";
    if (info.endTime) return "Add Countdown Overlay";
    if (info.text) return "Add Text Overlay";
    if (info.movie) return "Add Animated Overlay";
    if (info.web) return "Add Widget Overlay";
    return "Add Image Overlay";
}

// Step 4: the overlay of the description, made by the program list's factories.
HVOverlayRef ViewController::makeOverlay(OverlayInfo& info) {
    OverlayController* list = programList();
    if (!list) return nullptr;
    HVOverlayRef o;
    if (info.text) {
        o = list->addOverlayText(*info.text, info.bkgnd, info.alignment.value_or(0));
    } else if (info.movie && info.path) {
        o = list->addOverlayMovie(*info.path);
    } else if (info.web && info.path) {
        o = list->addOverlayWeb(*info.path);
        if (o) {
            if (info.width) o->setWebWidth(std::int32_t(*info.width));
            if (info.height) o->setWebHeight(*info.height);
            if (info.fps) o->setWebFPS(*info.fps);
            o->setWebFullScreen(info.fullScreen);
            if (info.title) o->setTitle(*info.title);
            if (o->webFullScreen() && o->webWidth() > 0 && o->webHeight() > 0)
                o->setScale(std::min(float(list->mContextWidth()) / float(o->webWidth()),
                                     float(list->mContextHeight()) / float(o->webHeight())));
        }
    } else if (info.path) {
        o = list->addOverlayFile(*info.path);
    } else if (info.image) {
        o = list->addOverlayImage(*info.image);
    }
    if (!o) return nullptr;
    if (info.type == "ticker") o->setIsTicker(true);
    if (info.endTime.value_or(0) != 0) {
        o->setIsCountdown(true);
        o->setCountdownType(info.type.value_or(""));
        o->setMovieLoops(info.gotoNextScene);
        o->setMovieAutoPlays(info.autostart);
        o->setEndTime(*info.endTime);
        o->setTitle(o->countdownTitle());
        o->setMovieIsPlaying(o->movieAutoPlays() && !o->countdownExpired());
    }
    o->setTextAlignment(info.alignment.value_or(0));
    if (info.avatar && !info.avatar->isNull()) o->setAvatarImage(*info.avatar);
    if (info.iscomment) {
        o->setIsComment(true);
        if (defaults().boolForKey(kTransientCommentsKey)) o->setTransient(true);
    }
    if (info.width.value_or(0) != 0 && info.text) o->setWidth(float(*info.width));
    if (info.scale.value_or(0) != 0) o->setScale(*info.scale);
    if (info.coords) {
        o->setCenterPoint(*info.coords);
        o->magnify(0, o->centerPoint());
    } else if (info.leftanchor) {
        o->magnify(0, o->anchorPoint());
        o->setLeftAnchorPoint(*info.leftanchor);
    }
    info.overlay = o;
    AppPlayerLayer* stage = services().stage();
    possiblyShowOverlayTipPopover(o->isText() && !o->isComment(),
                                  stage ? stage->convertOverlayRectToWindow(o->rect()) : image::Rect{});
    return o;
}

HVOverlayRef ViewController::addOverlayWithInfo(const OverlayInfoRef& info) {
    if (!info) return nullptr;
    UndoManager& undo = overlayUndoManager();
    const std::string actionName = addOverlayActionName(*info);
    auto registerUndo = [&] {
        undo.registerUndo([this, info] { addOverlayWithInfo(info); }, this);
        undo.setActionName(actionName);
    };
    if (undo.isUndoing()) {
        hideOverlayCloseButton();
        if (info->overlay) overlayPlacement().removeItem(info->overlay->uuid());
        overlaysChanged();
        registerUndo();
        return nullptr;
    }
    HVOverlayRef overlay = info->overlay;
    if (!overlay) {
        if (!info->text && !info->path && !info->image) {
            // Nothing to make: nothing to undo either.
            HalvoLog("nil overlay");
            return nullptr;
        }
        overlay = makeOverlay(*info);
        if (!overlay) return nullptr;
    }
    const bool redoing = undo.isRedoing();
    const bool fade = !info->nofade || redoing;
    if (fade) overlay->setTheFadeLevel(1);
    OverlayListPlacement placement = overlayPlacement();
    if (redoing) {
        placement.addItemAtCachedIndexPath(overlay);
        if (info->iscomment) {
            setLastPromotedComment(overlay->uuid());
            services().setObjectForCurrentScene(overlay->uuid(), "lastPromotedComment");
        }
    } else if (info->atSel && placement.hasSelection()) {
        placement.addItemAtCurrentSelection(overlay);
    } else if (!info->inserting) {
        placement.addItemAtTopOfCurrentScene(overlay);
    }
    if (fade) overlay->fadeOut(false, kOverlayFade, [] {});
    registerUndo();
    return overlay;
}

// ---- The forms ----

namespace {

OverlayInfoRef placedInfo(bool atTop, bool atSelection) {
    auto info = std::make_shared<OverlayInfo>();
    (atTop ? info->atTop : info->inserting) = true;
    (atSelection ? info->atSel : info->notSel) = true;
    return info;
}

// A file or address dropped or chosen, at the default place.
OverlayInfoRef placedInfo(const std::string& path, image::Point coords, bool atTop, bool atSelection) {
    OverlayInfoRef info = placedInfo(atTop, atSelection);
    info->path = path;
    info->coords = coords;
    return info;
}

// A web widget's page: its size, frame rate and whether it fills the screen.
void setWebPage(OverlayInfo& info, int width, int height, int fps, bool fullScreen) {
    info.width = width;
    info.height = height;
    info.fps = fps;
    info.fullScreen = fullScreen;
    info.web = true;
}

}  // namespace

HVOverlayRef ViewController::addOverlay(const std::string& path, bool atTop, bool atSelection) {
    return addOverlayWithInfo(placedInfo(path, defaultOverlayPosition(false), atTop, atSelection));
}

HVOverlayRef ViewController::addMovieOverlay(const std::string& path, bool atTop, bool atSelection) {
    OverlayInfoRef info = placedInfo(path, defaultOverlayPosition(false), atTop, atSelection);
    info->movie = true;
    return addOverlayWithInfo(info);
}

HVOverlayRef ViewController::addAudioOverlay(const std::string& path, bool atTop, bool atSelection) {
    OverlayInfoRef info = placedInfo(path, defaultOverlayPosition(false), atTop, atSelection);
    info->audio = true;
    return addOverlayWithInfo(info);
}

HVOverlayRef ViewController::addWebOverlay(const std::string& address, bool atTop, bool atSelection) {
    OverlayInfoRef info = placedInfo(address, defaultOverlayPosition(false), atTop, atSelection);
    setWebPage(*info, 800, 450, 15, false);
    return addOverlayWithInfo(info);
}

HVOverlayRef ViewController::addOverlayWeb(const std::string& address, const std::string& title, int width, int height,
                                           int fps, bool fullScreen) {
    auto info = std::make_shared<OverlayInfo>();
    info->path = address;
    info->title = title.empty() ? "Widget" : title;
    info->coords = defaultOverlayPosition(false);
    setWebPage(*info, width, height, fps, fullScreen);
    return addOverlayWithInfo(info);
}

HVOverlayRef ViewController::addOverlayImage(const QImage& picture) {
    auto info = std::make_shared<OverlayInfo>();
    info->image = picture;
    info->coords = defaultOverlayPosition(false);
    return addOverlayWithInfo(info);
}

HVOverlayRef ViewController::addOverlay(const std::string& path, image::Point windowPoint) {
    auto info = std::make_shared<OverlayInfo>();
    info->path = path;
    const image::Rect frame = overlayCommandServices().previewAreaFrame();
    AppPlayerLayer* stage = services().stage();
    info->coords =
        stage ? stage->convertPointToOverlayLayer({windowPoint.x - frame.x, windowPoint.y - frame.y}) : windowPoint;
    return addOverlayWithInfo(info);
}

HVOverlayRef ViewController::addTextOverlay(const AttributedText& text, std::optional<image::Color> bkgnd,
                                            bool atSelection, std::uint64_t alignment, const std::string& type) {
    auto info = std::make_shared<OverlayInfo>();
    (atSelection ? info->atSel : info->notSel) = true;
    info->text = text;
    info->bkgnd = bkgnd.value_or(kClearColour);
    info->coords = defaultOverlayPosition(true);
    info->alignment = alignment;
    info->type = type;
    return addOverlayWithInfo(info);
}

HVOverlayRef ViewController::addTextOverlay(const AttributedText& text, std::optional<image::Color> bkgnd,
                                            bool atSelection) {
    return addTextOverlay(text, bkgnd, atSelection, 0, "text");
}

HVOverlayRef ViewController::addTextOverlay(const AttributedText& text) {
    return addTextOverlay(text, kClearColour, false);
}

HVOverlayRef ViewController::addTickerOverlay(const AttributedText& text, std::optional<image::Color> bkgnd) {
    return addTextOverlay(text, bkgnd, false, 0, "ticker");
}

HVOverlayRef ViewController::addCountdownOverlay(const AttributedText& text, std::optional<image::Color> bkgnd,
                                                 bool atSelection, std::int64_t endTime, bool autostart,
                                                 const std::optional<std::string>& type, bool gotoNextScene,
                                                 std::uint64_t alignment) {
    auto info = std::make_shared<OverlayInfo>();
    (atSelection ? info->atSel : info->notSel) = true;
    info->text = text;
    info->bkgnd = bkgnd.value_or(kClearColour);
    info->coords = defaultOverlayPosition(true);
    info->endTime = endTime;
    info->autostart = autostart;
    info->type = type.value_or("");
    info->gotoNextScene = gotoNextScene;
    info->alignment = alignment;
    return addOverlayWithInfo(info);
}

// ---- Duplication ----

HVOverlayRef ViewController::duplicateOverlay(const HVOverlayRef& o) {
    OverlayController* list = programList();
    if (!o || !list) return nullptr;
    HVOverlayRef copy;
    if (o->isText()) {
        copy = list->addOverlayText(o->text(), o->bkgndColor(), o->textAlignment());
    } else if (o->isMovie() || o->isAudio()) {
        copy = list->addOverlayMovie(o->origPath());
    } else if (o->isWeb()) {
        copy = list->addOverlayWeb(o->webURL());
        if (copy) {
            copy->setWebWidth(o->webWidth());
            copy->setWebHeight(o->webHeight());
            copy->setWebFPS(o->webFPS());
            copy->setWebFullScreen(o->webFullScreen());
            copy->setupWebURL();
        }
    } else {
        copy = list->addOverlayImage(o->image());
    }
    if (!copy) return nullptr;
    copy->setStoredScale(o->storedScale());
    copy->setWidth(o->width());
    copy->setStoredPoint(o->storedPoint());
    copy->setAlpha(o->alpha());
    copy->setIsComment(o->isComment());
    copy->setIsGIF(o->isGIF());
    copy->setIsPDF(o->isPDF());
    copy->setIsTicker(o->isTicker());
    copy->setTickerWidth(o->tickerWidth());
    copy->setIsTransparent(o->isTransparent());
    if (o->endTime() != 0) {
        copy->setIsCountdown(true);
        copy->setCountdownType(o->countdownType());
        copy->setEndTime(o->endTime());
    }
    copy->setMovieAutoPlays(o->movieAutoPlays());
    copy->setMovieLoops(o->movieLoops());
    copy->setStartTime(o->startTime());
    copy->setPausedTime(o->pausedTime());
    copy->setMovieIsPlaying(o->movieIsPlaying());
    copy->setTextAlignment(o->textAlignment());
    copy->setTitle("Copy of " + o->title());
    if (const QImage avatar = o->cachedAvatarImage(); !avatar.isNull()) copy->setAvatarImage(avatar);
    copy->clearCache();
    OverlayListPlacement placement = overlayPlacement();
    if (placement.hasSelection())
        placement.addItemAtCurrentSelection(copy);
    else
        placement.addItemAtTopOfCurrentScene(copy);
    auto info = std::make_shared<OverlayInfo>();
    info->overlay = copy;
    info->atSel = true;
    UndoManager& undo = overlayUndoManager();
    undo.registerUndo([this, info] { addOverlayWithInfo(info); }, this);
    undo.setActionName("Duplicate Overlay");
    return copy;
}

void ViewController::showOverlayID(const std::string& uuid, image::Point windowPoint) {
    HVOverlayRef o = overlayWithUUID(uuid);
    if (!o) return;
    const image::Rect frame = overlayCommandServices().previewAreaFrame();
    AppPlayerLayer* stage = services().stage();
    o->setCenterPoint(stage ? stage->convertPointToOverlayLayer({windowPoint.x - frame.x, windowPoint.y - frame.y})
                            : windowPoint);
    o->setVisible(true);
    if (OverlayController* list = programList()) list->saveOverlays();
    overlaysChanged();
    overlayPlacement().update(o);
    view().activateApplication();
}

// ---- Edits ----

namespace {

// An edit of the overlay's text, background and alignment, as a text, ticker
// or countdown edit sets them.
OverlayEdit textEdit(const std::string& uuid, const AttributedText& text, std::optional<image::Color> bkgnd,
                     std::uint64_t alignment) {
    OverlayEdit edit;
    edit.uuid = uuid;
    edit.text = text;
    edit.bkgnd = bkgnd;
    edit.alignment = alignment;
    return edit;
}

// The edit that puts back the overlay's text, background and alignment.
OverlayEdit textEditOf(const HVOverlay& o) {
    return textEdit(o.uuid(), o.text(), o.bkgndColor().value_or(kClearColour), o.textAlignment());
}

}  // namespace

void ViewController::overlayEdited(const HVOverlayRef& o) {
    overlaysChanged();
    setupOverlayMenu();
    overlayPlacement().update(o);
    if (OverlayController* list = programList()) list->saveOverlays();
}

void ViewController::setOverlayTextWithInfo(const OverlayEdit& edit) {
    hideOverlayCloseButton();
    HVOverlayRef o = overlayWithUUID(edit.uuid);
    if (!o) return;
    OverlayEdit old = textEditOf(*o);
    old.type = o->isTicker() ? "ticker" : "text";
    UndoManager& undo = overlayUndoManager();
    undo.registerUndo([this, old] { setOverlayTextWithInfo(old); }, this);
    undo.setActionName("Set Overlay Text");
    o->setText(edit.text, edit.bkgnd, edit.type, edit.alignment);
    overlayEdited(o);
}

void ViewController::setOverlayCountdownWithInfo(const OverlayEdit& edit) {
    hideOverlayCloseButton();
    HVOverlayRef o = overlayWithUUID(edit.uuid);
    if (!o) return;
    OverlayEdit old = textEditOf(*o);
    old.type = o->countdownType();
    old.gotoNextScene = o->movieLoops();
    old.autostart = o->movieAutoPlays();
    old.endTime = o->endTime();
    UndoManager& undo = overlayUndoManager();
    undo.registerUndo([this, old] { setOverlayCountdownWithInfo(old); }, this);
    undo.setActionName("Set Countdown Settings");
    o->setText(edit.text, edit.bkgnd, double(edit.endTime), edit.autostart, edit.gotoNextScene, edit.type,
               edit.alignment);
    overlayEdited(o);
}

void ViewController::setOverlayWebWithInfo(const OverlayEdit& edit) {
    hideOverlayCloseButton();
    HVOverlayRef o = overlayWithUUID(edit.uuid);
    if (!o) return;
    if (!o->webURL().empty()) {
        OverlayEdit old;
        old.uuid = o->uuid();
        old.title = o->title();
        old.path = o->webURL();
        old.width = o->webWidth();
        old.height = o->webHeight();
        old.fps = o->webFPS();
        old.fullScreen = o->webFullScreen();
        old.web = true;
        UndoManager& undo = overlayUndoManager();
        undo.registerUndo([this, old] { setOverlayWebWithInfo(old); }, this);
        undo.setActionName("Edit Web Widget Overlay");
    }
    o->setWeb(edit.path, edit.title, edit.width, edit.height, edit.fps, edit.fullScreen);
    overlayEdited(o);
}

void ViewController::setOverlayText(const AttributedText& text, std::optional<image::Color> bkgnd,
                                    std::uint64_t alignment, const std::string& type, const HVOverlayRef& overlay) {
    if (!overlay) return;
    OverlayEdit edit = textEdit(overlay->uuid(), text, bkgnd, alignment);
    edit.type = type;
    setOverlayTextWithInfo(edit);
}

void ViewController::setOverlayCountdown(const AttributedText& text, std::optional<image::Color> bkgnd,
                                         std::int64_t endTime, std::uint64_t alignment, bool autostart,
                                         const std::optional<std::string>& type, bool gotoNextScene,
                                         const HVOverlayRef& overlay) {
    if (!overlay) return;
    OverlayEdit edit = textEdit(overlay->uuid(), text, bkgnd, alignment);
    edit.endTime = endTime;
    edit.autostart = autostart;
    edit.type = type.value_or("");
    edit.gotoNextScene = gotoNextScene;
    setOverlayCountdownWithInfo(edit);
    OverlayController* list = programList();
    if (list && overlay->visible()) list->autoPlay({overlay}, false, false);
}

void ViewController::setOverlayWeb(const std::string& address, const std::string& title, int width, int height, int fps,
                                   bool fullScreen, const HVOverlayRef& overlay) {
    if (!overlay) return;
    OverlayEdit edit;
    edit.uuid = overlay->uuid();
    edit.path = address;
    edit.title = title;
    edit.height = height;
    edit.width = width;
    edit.fps = fps;
    edit.fullScreen = fullScreen;
    edit.web = true;
    setOverlayWebWithInfo(edit);
}

// ---- New overlays and files ----

void ViewController::editOverlay(const HVOverlayRef& overlay) {
    if (!overlay || overlay->group()) return;
    // A ticker and a countdown are texts too: the editor opens in the overlay's own mode.
    if (overlay->isText())
        overlayCommandServices().showTextBox(overlay, false);
    else if (overlay->isWeb())
        overlayCommandServices().showWebSheet(overlay);
}

void ViewController::newTextOverlayPicked() { overlayCommandServices().showTextBox(nullptr, false); }
void ViewController::newCountdownOverlayPicked() { overlayCommandServices().showTextBox(nullptr, true); }
void ViewController::newWebOverlayPicked() { overlayCommandServices().showWebSheet(nullptr); }

void ViewController::chooseOverlayPicked() {
    hideWebViewWithError(234);
    overlayCommandServices().chooseFile(
        "Select an image file", OverlayCommandServices::FileKind::Image,
        [this](int returnCode, std::optional<std::string> path) { openImagePanelDidEnd(returnCode, path); });
}

void ViewController::chooseMovieOverlayPicked() {
    hideWebViewWithError(234);
    overlayCommandServices().chooseFile(
        "Select a movie file for an animated overlay", OverlayCommandServices::FileKind::MovieOverlay,
        [this](int returnCode, std::optional<std::string> path) { openMovieOverlayPanelDidEnd(returnCode, path); });
}

void ViewController::openImagePanelDidEnd(int returnCode, const std::optional<std::string>& path) {
    if (returnCode != 1 || !path) return;
    addOverlay(*path, true, false);
}

void ViewController::openMovieOverlayPanelDidEnd(int returnCode, const std::optional<std::string>& path) {
    if (returnCode != 1 || !path) return;
    if (HVOverlay::probablyOverlay(*path))
        addMovieOverlay(*path, true, true);
    else
        overlayCommandServices().askAboutThisMovieFile(*path);
}

// ---- Text attributes ----

std::optional<image::Color> ViewController::getCurrentBackgroundColor() {
    return overlaytext::colourFromValue(defaults().objectForKey(kLastBkgndKey));
}

TextAttributes ViewController::setupFontAndColorAttrWithSize(int size, bool comment, bool title) {
    const SettingKey& fontKey = comment && title ? kLastFontCommentTitleKey : comment ? kLastFontCommentKey : kLastFontKey;
    const SettingKey& colourKey = comment && title ? kLastFrgndCommentTitleKey
                            : comment        ? kLastFrgndCommentKey
                                             : kLastFrgndKey;
    TextAttributes attributes;
    attributes.fontName = "Helvetica";
    attributes.fontSize = size;
    if (std::optional<TextAttributes> font = overlaytext::fontFromValue(defaults().objectForKey(fontKey))) {
        attributes.fontName = font->fontName;
        attributes.fontSize = font->fontSize;
        attributes.bold = font->bold;
        attributes.italic = font->italic;
    }
    Value stored = defaults().objectForKey(colourKey);
    if (stored.is_null()) stored = defaults().objectForKey(kLastFrgndKey);
    attributes.color = overlaytext::colourFromValue(stored).value_or(image::Color{1, 1, 1, 1});
    return attributes;
}

AttributedText ViewController::textWithCommentFont(const AttributedText& text) {
    const TextAttributes body = setupFontAndColorAttrWithSize(27, true, false);
    const TextAttributes heading = setupFontAndColorAttrWithSize(27, true, true);
    AttributedText result = text;
    const textbox::TextRange second = textbox::rangeOfSecondLine(text.string());
    const bool hasSecond = second.location != textbox::kNotFound;
    const std::size_t firstEnd = hasSecond ? std::size_t(second.location) : text.length();
    const bool boldTitle = hasSecond && defaults().objectForKey(kLastFontCommentTitleKey).is_null();
    for (const AttributedText::Run& run : text.runs()) {
        if (run.location >= firstEnd) break;
        TextAttributes attributes = hasSecond ? heading : body;
        // A run set in the medium weight becomes the bold form of the title's font.
        if (run.attributes.bold && boldTitle) attributes.bold = true;
        attributes.attachment = run.attributes.attachment;
        result.setAttributes(run.location, std::min(run.length, firstEnd - run.location), attributes);
    }
    if (hasSecond) {
        for (const AttributedText::Run& run : text.runs()) {
            const std::size_t end = run.location + run.length;
            if (end <= firstEnd) continue;
            const std::size_t from = std::max(run.location, firstEnd);
            TextAttributes attributes = body;
            attributes.attachment = run.attributes.attachment;
            result.setAttributes(from, end - from, attributes);
        }
    }
    return result;
}

// ---- First-use tips ----

void ViewController::possiblyShowOverlayTipPopover(bool textOverlay, image::Rect location) {
    after(0.5, [this, textOverlay, location] {
        // In the hint popover above the overlay; as an inline hint where there is none.
        auto show = [this, location](const std::string& tip) {
            if (AppHintPopover* hint = overlayCommandServices().hintPopover())
                hint->showHint(tip, location, false, true);
            else
                showInlineHint(tip, false);
        };
        if (defaults().objectForKey(kFirstOverlayKey).is_null()) {
            defaults().setString(kFirstOverlayKey, "first");
            show(mHasTrackpad ? "The overlay has been added. Resize it using the\npinch/zoom gesture on "
                                "your trackpad."
                              : "The overlay has been added. Resize it using the scroll gesture on your "
                                "mouse.");
        } else if (defaults().objectForKey(kSecondOverlayKey).is_null() && textOverlay) {
            defaults().setString(kSecondOverlayKey, "second");
            show("If you need to edit the text again, double-click the overlay.");
        }
    });
}

}  // namespace hv
