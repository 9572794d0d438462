/*
 * Turns Qt drag events into an accept-or-refuse answer and then into controller calls, and paints
 * a highlight above the view's children. The MIME data is first read into an HVDragInfo, which
 * canDrag judges on enter and move and performDragOperation carries out on the drop. GradientView
 * overrides the file rules, the file handling and the painting, and shares the rest. An accepted
 * enter sets mDragging; a leave or drop starts a short timer that clears it, unless a new enter
 * has reset mEraser meanwhile. canDrag and performDragOperation need a controller to exist, which
 * the event handlers check first.
 */
#include "ui/controls/HVDropView.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>

#include <QChildEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLinearGradient>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QUrl>

#include "ui/controls/DropViewController.h"

namespace hv {

// ---- Reading a drag ----

bool HVDragInfo::hasType(const std::string& type) const {
    return std::find(types.begin(), types.end(), type) != types.end();
}

// Walks from comma to comma, treating the end of the text as a last comma. For "a,,b" the pieces
// are [0,1), the empty [2,2), which is skipped, and [3,4), giving "a" and "b". Empty text gives an
// empty list.
std::vector<std::string> splitUUIDs(const std::string& text) {
    std::vector<std::string> uuids;
    size_t start = 0;
    while (start <= text.size()) {
        // find returns npos when no comma is left; capping it at the text's size makes the last
        // piece end there and pushes start past the size, which ends the loop.
        const size_t comma = std::min(text.find(',', start), text.size());
        if (comma > start) uuids.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    return uuids;
}

// "/i/b.JPG" gives ".JPG", then "JPG", then "jpg". A path without an extension gives an empty
// string, which is why the dot is erased only after the empty check.
std::string lowerCaseExtension(const std::string& path) {
    std::string extension = std::filesystem::path(path).extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    // tolower is undefined for negative values other than EOF, so each char goes in as unsigned;
    // bytes of a UTF-8 name can be negative as plain char.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return extension;
}

// Fills in what the MIME data alone can tell. fromSelf and location keep their defaults here,
// because they depend on the event and the view; infoFor adds them.
HVDragInfo HVDragInfo::fromMimeData(const QMimeData& data) {
    HVDragInfo info;
    for (const QString& format : data.formats()) info.types.push_back(format.toStdString());
    if (data.hasUrls()) {
        info.hasURLs = true;
        for (const QUrl& url : data.urls()) {
            info.urls.push_back(url.toString().toStdString());
            if (url.isLocalFile()) info.files.push_back(url.toLocalFile().toStdString());
        }
        // A list of web links alone leaves this false, so such a drag takes the path without
        // files.
        info.hasFileNames = !info.files.empty();
    }
    auto text = [&](const char* type) { return data.data(type).toStdString(); };
    if (data.hasFormat(kHVCommentPBoardType)) info.comment = text(kHVCommentPBoardType);
    if (data.hasFormat(kHVOverlayNodesPBoardType)) info.overlayUUIDs = splitUUIDs(text(kHVOverlayNodesPBoardType));
    if (data.hasFormat(kHVSoundNodesPBoardType)) info.soundUUIDs = splitUUIDs(text(kHVSoundNodesPBoardType));
    return info;
}

namespace {

bool startsWithHttp(const std::string& text) { return text.rfind("http", 0) == 0; }

constexpr double kHighlightInset = 3;
constexpr double kHighlightRadius = 10;
constexpr double kHighlightWidth = 3;
const QColor kHighlightColour = QColor::fromRgbF(17 / 255.0, 108 / 255.0, 214 / 255.0, 0.5);

}  // namespace

// Paints over the view's children (the preview sits inside the drop zone):
// the shade and the highlight. Never hit by the mouse.
class DropCover : public QWidget {
public:
    DropCover(QWidget* parent, std::function<void(QPainter&)> paint) : QWidget(parent), mPaint(std::move(paint)) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        mPaint(painter);
    }

private:
    std::function<void(QPainter&)> mPaint;
};

// ---- HVDropView ----

HVDropView::HVDropView(QWidget* parent, DropViewController* controller) : QWidget(parent), mController(controller) {
    setAcceptDrops(true);
    mEraseTimer = new QTimer(this);
    mEraseTimer->setSingleShot(true);
    mEraseTimer->setInterval(kEraseDelayMs);
    QObject::connect(mEraseTimer, &QTimer::timeout, this, [this] { erase(); });
    // The callback calls the virtual paintOver at paint time, when construction is over, so a
    // GradientView's own version runs.
    auto* cover = new DropCover(this, [this](QPainter& painter) { paintOver(painter); });
    cover->setObjectName("dropHighlight");
    // The view filters its own events. Creating the cover already sends a ChildAdded event, so the
    // filter goes in after that; otherwise eventFilter would run while mCover is still null.
    installEventFilter(this);
    mCover = cover;
}

HVDropView::~HVDropView() = default;

// Looked up afresh on each call, so a shared controller set after this view was built is still
// found.
DropViewController* HVDropView::controllerOrNull() const {
    return mController ? mController : DropViewController::sharedController();
}

DropViewController& HVDropView::controller() const { return *controllerOrNull(); }

// The order of the tests matters. A sheet or a drag from this view refuses everything, comments
// and web links pass on any window, and list items count only on the main window. Elsewhere list
// items fall through to the file test, which refuses them when they carry no files.
bool HVDropView::canDrag(const HVDragInfo& info) {
    DropViewController& c = controller();
    if (c.mainWindowHasSheet() || info.fromSelf) return false;
    if (info.hasType(kHVCommentPBoardType)) return true;
    if (std::any_of(info.urls.begin(), info.urls.end(), startsWithHttp)) return true;
    const bool onMainWindow = c.isMainWindow(window());
    if (info.hasType(kHVSoundNodesPBoardType) && onMainWindow) return !c.checkSceneLockedWithWarning();
    if (info.hasType(kHVOverlayNodesPBoardType) && onMainWindow) {
        // In a locked scene one pinned overlay is enough to accept the whole drag;
        // performWithoutFiles later leaves out the unpinned ones. The warning is asked for only
        // when none is pinned.
        if (!c.sceneLocked()) return true;
        for (const std::string& uuid : info.overlayUUIDs)
            if (c.itemIsPinned(uuid)) return true;
        c.checkSceneLockedWithWarning();
        return false;
    }
    if (!info.hasFileNames) return false;
    return canDragFiles(info.files);
}

// The window's title, read at each call, selects the rule, so changing a title changes what the
// window accepts. A title not listed here takes files of any kind.
bool HVDropView::canDragFiles(const std::vector<std::string>& files) {
    DropViewController& c = controller();
    const std::string title = window()->windowTitle().toStdString();
    return std::all_of(files.begin(), files.end(), [&](const std::string& file) {
        const std::string extension = lowerCaseExtension(file);
        if (title == "Scenes") return extension == "halvolive";
        if (title == "Overlays") return c.acceptedImageFormat(extension) || c.acceptedMovieOverlaysFormat(extension);
        if (title == "Sound Effects") return c.acceptedSoundFormat(extension);
        return true;
    });
}

// Does not ask canDrag again. Files take precedence over the other contents, and the application
// is activated before they are handled.
bool HVDropView::performDragOperation(const HVDragInfo& info) {
    update();
    if (!info.hasFileNames) return performWithoutFiles(info);
    controller().activateApplication();
    return performFileDrop(info);
}

void HVDropView::importSceneBundles(const std::vector<std::string>& files) {
    for (const std::string& file : files) controller().importSceneBundle(file);
}

// The first file's extension picks one branch for the whole list, so the list must not be empty.
// The sound branch comes before the movie branch, so in the sound window an extension that both
// accept is added as a sound.
bool HVDropView::performFileDrop(const HVDragInfo& info) {
    DropViewController& c = controller();
    const std::string extension = lowerCaseExtension(info.files.front());
    const bool soundWindow = window()->windowTitle() == "Sound Effects";
    if (c.acceptedImageFormat(extension)) {
        for (const std::string& file : info.files) c.addOverlay(file, true, false);
    } else if (soundWindow && c.acceptedSoundFormat(extension)) {
        for (const std::string& file : info.files)
            if (auto sound = c.addSound(file, true, false)) c.maybeShowSoundWarning(*sound, false);
    } else if (c.acceptedMovieOverlaysFormat(extension)) {
        for (const std::string& file : info.files) {
            if (c.probablyOverlay(file))
                c.addMovieOverlay(file, true, false);
            else
                c.askAboutThisMovieFile(file);
        }
    } else if (extension == "halvolive") {
        importSceneBundles(info.files);
    }
    return true;
}

// The lock is tested again here, item by item. With "loose" and "pinned" dropped on a locked
// scene, only "pinned" is shown, yet the drop still counts as handled.
bool HVDropView::performWithoutFiles(const HVDragInfo& info) {
    DropViewController& c = controller();
    const bool onMainWindow = c.isMainWindow(window());
    if (info.hasType(kHVCommentPBoardType)) {
        c.promoteCommentID(info.comment, info.location);
        return true;
    }
    if (info.hasType(kHVOverlayNodesPBoardType) && onMainWindow) {
        for (const std::string& uuid : info.overlayUUIDs)
            if (!c.sceneLocked() || c.itemIsPinned(uuid)) c.showOverlayID(uuid, info.location);
        return true;
    }
    if (info.hasType(kHVSoundNodesPBoardType) && onMainWindow) {
        // A scene takes one sound from a drag: the first uuid is used and the others are ignored.
        if (!info.soundUUIDs.empty() && !c.sceneLocked()) c.addSceneSound(info.soundUUIDs.front());
        return true;
    }
    if (info.hasURLs) {
        if (info.urls.empty()) return false;
        c.activateApplication();
        for (const std::string& url : info.urls)
            if (startsWithHttp(url)) c.addWebOverlay(url, true, false);
    }
    return true;
}

// Does nothing if a drag has entered since the erase was scheduled. The cover needs its own update
// because it is the widget that draws the highlight.
void HVDropView::erase() {
    if (!mEraser) return;
    mDragging = false;
    update();
    mCover->update();
    if (parentWidget()) parentWidget()->update();
}

void HVDropView::scheduleErase() {
    mEraser = true;
    mEraseTimer->start();
}

// ---- Qt's drag events ----

HVDragInfo HVDropView::infoFor(const QDropEvent& event) const {
    HVDragInfo info = HVDragInfo::fromMimeData(*event.mimeData());
    info.fromSelf = event.source() == this;
    // Qt gives the position relative to this view, while the controller gets it relative to the
    // window.
    info.location = mapTo(window(), event.position());
    return info;
}

void HVDropView::dragEnterEvent(QDragEnterEvent* event) {
    // Reset before anything else, so a timer still running from an earlier leave finds it false
    // and keeps the highlight.
    mEraser = false;
    if (!controllerOrNull() || !canDrag(infoFor(*event))) {
        event->ignore();
        return;
    }
    // Counterpart of the call in dragLeaveEvent, which reports the application as resigned if it
    // is still not active when the drag goes.
    if (controller().powerSaveMode()) controller().applicationDidBecomeActive();
    mDragging = true;
    mCover->raise();
    mCover->update();
    // Copying is forced because a move would tell the source that it may delete its data.
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

// Judged anew on each move, since a sheet or a lock may have appeared after the drag entered.
void HVDropView::dragMoveEvent(QDragMoveEvent* event) {
    if (controllerOrNull() && canDrag(infoFor(*event))) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void HVDropView::dragLeaveEvent(QDragLeaveEvent* event) {
    if (controllerOrNull() && !controller().active()) controller().applicationDidResignActive();
    scheduleErase();
    event->accept();
}

// Qt sends no leave event after a drop, so the highlight has to be scheduled for removal here,
// whether or not the drop was handled.
void HVDropView::dropEvent(QDropEvent* event) {
    const bool done = controllerOrNull() && performDragOperation(infoFor(*event));
    if (done) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
    // The drag has ended.
    scheduleErase();
}

// Keeps the cover as large as the view and on top of it. Raising waits for the event loop because
// a child is still under construction when ChildAdded arrives. mCover is the timer's context, so
// the call is dropped if the cover is gone by then.
bool HVDropView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == this) {
        if (event->type() == QEvent::Resize) mCover->setGeometry(rect());
        // A child added later (the preview) stays beneath the highlight.
        if (event->type() == QEvent::ChildAdded) QTimer::singleShot(0, mCover, [cover = mCover] { cover->raise(); });
    }
    return QWidget::eventFilter(watched, event);
}

void HVDropView::paintOver(QPainter& painter) {
    if (!mDragging) return;
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(kHighlightColour, kHighlightWidth));
    painter.setBrush(Qt::NoBrush);
    const QRectF frame = QRectF(rect()).adjusted(kHighlightInset, kHighlightInset, -kHighlightInset, -kHighlightInset);
    painter.drawRoundedRect(frame, kHighlightRadius, kHighlightRadius);
}

// ---- GradientView ----

GradientView::GradientView(QWidget* parent, DropViewController* controller) : HVDropView(parent, controller) {}

// Counts the files by kind and accepts one movie, or any number of files of a single other kind.
// Three images give images 3 and total 3, accepted; a sound and an image give 1 and 1 of 2,
// refused. One unknown extension refuses the whole drag.
bool GradientView::canDragFiles(const std::vector<std::string>& files) {
    DropViewController& c = controller();
    int movies = 0, images = 0, sounds = 0, bundles = 0;
    for (const std::string& file : files) {
        const std::string extension = lowerCaseExtension(file);
        if (extension == "halvolive")
            ++bundles;
        else if (c.acceptedVideoFormat(extension))
            ++movies;
        else if (c.acceptedImageFormat(extension))
            ++images;
        else if (c.acceptedSoundFormat(extension))
            ++sounds;
        else
            return false;
    }
    const int total = int(files.size());
    if (movies > 0) return total == 1;
    return images == total || sounds == total || bundles == total;
}

// Tests the kinds in the same order as canDragFiles, so a file is classed alike in both. An
// accepted drag holds one kind, so the first file can speak for all.
bool GradientView::performFileDrop(const HVDragInfo& info) {
    DropViewController& c = controller();
    const std::string extension = lowerCaseExtension(info.files.front());
    if (extension == "halvolive") {
        importSceneBundles(info.files);
    } else if (c.acceptedVideoFormat(extension)) {
        dropMovies(info.files);
    } else if (c.acceptedImageFormat(extension)) {
        for (const std::string& file : info.files) c.addOverlayAtPoint(file, info.location);
    } else if (c.acceptedSoundFormat(extension)) {
        dropSounds(info.files);
    }
    return true;
}

// Three outcomes: a probable overlay is added, a file that cannot be one is played as the movie
// source, and a doubtful one leads to a question.
void GradientView::dropMovies(const std::vector<std::string>& files) {
    DropViewController& c = controller();
    for (const std::string& file : files) {
        if (c.probablyOverlay(file)) {
            c.addMovieOverlay(file, true, false);
        } else if (!c.potentiallyAnOverlay(file)) {
            c.playMovieFile(files.front(), false, true);
            return;
        } else {
            c.askAboutThisMovieFile(file);
        }
    }
}

void GradientView::dropSounds(const std::vector<std::string>& files) {
    DropViewController& c = controller();
    c.showSounds();
    std::optional<std::string> last;
    // Going backwards leaves the first file's result in last, since each pass overwrites it. If
    // the controller refuses that file, last is empty and no warning, scene sound or selection
    // follows.
    for (auto file = files.rbegin(); file != files.rend(); ++file) last = c.addSound(*file, true, false);
    if (last) c.maybeShowSoundWarning(*last, true);
    if (files.size() == 1 && last && !c.sceneLocked()) {
        c.addSceneSound(*last);
        c.selectSoundAlone(*last);
    }
}

std::vector<GradientView::Stop> GradientView::gradientStops(int height, bool titleHidden, int titleHeight) {
    const double h = height;
    int m = titleHidden ? 9 : int(titleHeight + 13) - 20;
    m = std::max(m, 30);
    return {{0, 0}, {(h - (80 + m)) / h, 0}, {(h - (m + 30)) / h, 0.35}, {1, 0.4}};
}

// The shade goes down first so that the highlight lies over it. In a low view the middle stops can
// be negative, for example (100 - 110) / 100 = -0.1, so they are clamped to the range QGradient
// accepts.
void GradientView::paintOver(QPainter& painter) {
    if (controllerOrNull() && controller().showGradient() && height() > 0) {
        QLinearGradient gradient(0, 0, 0, height());
        // isHidden reports the field's own state, so a field whose window is not shown yet still
        // counts as present.
        const bool hidden = !mTitleField || mTitleField->isHidden();
        const int titleHeight = mTitleField ? mTitleField->height() : 0;
        for (const Stop& stop : gradientStops(height(), hidden, titleHeight))
            gradient.setColorAt(std::clamp(stop.location, 0.0, 1.0), QColor::fromRgbF(0, 0, 0, stop.alpha));
        painter.fillRect(rect(), gradient);
    }
    HVDropView::paintOver(painter);
}

}  // namespace hv
