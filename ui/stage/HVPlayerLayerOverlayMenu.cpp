// The overlay's right-click menu on the stage (lock, hide, a PDF's clear
// background, edit, clear a text's fixed width, show the file, a movie's
// playback choices), the PDF's page menu and steps, and the picture that
// follows the pointer while an overlay is dragged off the stage.

#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <algorithm>
#include <filesystem>

#include "scenes/model/HVOverlay.h"
#include "scenes/overlays/OverlayController.h"
#include "ui/stage/HVPlayerLayer.h"

namespace hv {

// ---- The overlay menu ----

void HVPlayerLayer::showOverlayMenu(image::Point, QPoint global) {
    // The local copy keeps the overlay alive while the menu is built, and the handlers below copy
    // it again for the time after this method returns.
    std::shared_ptr<HVOverlay> overlay = mActionOverlay;
    if (!overlay) return;
    // The menu is made once and kept. Each opening clears it and fills it from the overlay's
    // present state, so labels and ticks are not carried over.
    if (!mMenu) {
        mMenu = new QMenu("Overlay Menu", this);
        mMenu->setObjectName("overlayMenu");
    }
    mMenu->clear();
    const std::string uuid = overlay->uuid();
    // The handler keeps the uuid, not the overlay, and looks it up when the item is picked. If
    // nothing is found then, the pick does nothing.
    connect(mMenu->addAction(overlay->locked() ? "Unlock Overlay" : "Lock Overlay"), &QAction::triggered, this,
            [this, uuid] {
                if (std::shared_ptr<HVOverlay> o = overlayWithUUID(uuid)) {
                    o->setLocked(!o->locked());
                    afterOverlayChange(false);
                }
            });
    connect(mMenu->addAction("Hide Overlay"), &QAction::triggered, this, [this, overlay] { hideOverlay(overlay); });
    if (overlay->isPDF()) {
        QMenu* options = mMenu->addMenu("PDF Options");
        QAction* clear = options->addAction("Transparent Background");
        clear->setCheckable(true);
        clear->setChecked(overlay->isTransparent());
        connect(clear, &QAction::triggered, this, [this, uuid] {
            if (!mController) return;
            mController->setTransparentOverlay(uuid);
            afterOverlayChange(false);
        });
    }
    // Remembers that a separator was already added, so a movie whose file exists gets one line
    // above both "Show In Folder" and "Playback Options", not two.
    bool revealed = false;
    const std::string path = overlay->origPath();
    if (overlay->isText()) {
        connect(mMenu->addAction("Edit Overlay Text..."), &QAction::triggered, this,
                [this, overlay] { editOverlay(overlay); });
        // A width above zero counts as fixed. clearFixedWidth() stores -1, which takes this item
        // off the menu the next time it opens.
        if (overlay->width() > 0)
            connect(mMenu->addAction("Clear Fixed Width"), &QAction::triggered, this,
                    [this, overlay] { clearFixedWidth(overlay); });
    } else if (overlay->isWeb()) {
        connect(mMenu->addAction("Edit Web Widget..."), &QAction::triggered, this,
                [this, overlay] { editOverlay(overlay); });
    } else if (!path.empty() && std::filesystem::exists(path)) {
        mMenu->addSeparator();
        connect(mMenu->addAction("Show In Folder"), &QAction::triggered, this, [path] { showInFolder(path); });
        revealed = true;
    }
    if (overlay->isMovie()) {
        if (!revealed) mMenu->addSeparator();
        fillPlaybackOptions(*mMenu->addMenu("Playback Options"), overlay);
    }
    // popup() returns at once and the picks come later, which is why the handlers capture by
    // value.
    mMenu->popup(global);
}

// Fills both the right-click submenu and the menu of the movie panel's options button. The actions
// hold their own copy of the shared pointer, so the reference need not outlive the call.
void HVPlayerLayer::fillPlaybackOptions(QMenu& menu, const std::shared_ptr<HVOverlay>& overlay) {
    auto pick = [&](const char* title, bool on, std::function<void()> act) {
        QAction* a = menu.addAction(title);
        a->setCheckable(true);
        a->setChecked(on);
        connect(a, &QAction::triggered, this, [this, act = std::move(act)] {
            act();
            if (mController) mController->overlaysChanged();
        });
    };
    pick("Play Automatically", overlay->movieAutoPlays(),
         [overlay] { overlay->setMovieAutoPlays(!overlay->movieAutoPlays()); });
    menu.addSeparator();
    // The three choices for the end of a movie live in two flags, and each choice writes both.
    // Going from "Loop" (hides false, loops true) to "Hide At End" gives hides true, loops false,
    // so a pick here never leaves both set.
    pick("Stop At End", !overlay->movieAutoHides() && !overlay->movieLoops(), [overlay] {
        overlay->setMovieAutoHides(false);
        overlay->setMovieLoops(false);
    });
    pick("Loop", overlay->movieLoops(), [overlay] {
        overlay->setMovieAutoHides(false);
        overlay->setMovieLoops(true);
    });
    pick("Hide At End", overlay->movieAutoHides(), [overlay] {
        overlay->setMovieAutoHides(true);
        overlay->setMovieLoops(false);
    });
}

void HVPlayerLayer::clearFixedWidth(const std::shared_ptr<HVOverlay>& overlay) {
    if (!overlay) return;
    // Must be read before setWidth(-1). An overlay 300 wide puts 300 into the undo step; read
    // later, it would be -1.
    const Value info{{"width", overlay->width()}, {"uuid", overlay->uuid()}};
    registerUndo("Clear Overlay Fixed Width", [this, info] { resizeWidthOverlayWithInfo(info); });
    overlay->setWidth(-1);
    resizeOverlayOutlineFor(overlay);
    afterOverlayChange(true);
}

// ---- PDF pages ----

void HVPlayerLayer::pdfOverlayPrevPage() {
    // Pages count from 0, so on the first page max(-1, 0) stays at 0.
    if (mActionOverlay) setOverlayPage(std::max<std::int64_t>(mActionOverlay->pageNumber() - 1, 0));
}

void HVPlayerLayer::pdfOverlayNextPage() {
    if (mActionOverlay)
        setOverlayPage(std::min<std::int64_t>(mActionOverlay->pageNumber() + 1, mActionOverlay->numPages() - 1));
}

void HVPlayerLayer::pdfOverlayMenu() {
    std::shared_ptr<HVOverlay> overlay = mActionOverlay;
    if (!overlay) return;
    if (!mPDFMenu) {
        mPDFMenu = new QMenu("PDF Menu", this);
        mPDFMenu->setObjectName("pdfMenu");
    }
    mPDFMenu->clear();
    // Passed to popup() so that Qt opens the menu with the current page's item at the given point,
    // even in a long document.
    QAction* current = nullptr;
    for (std::int64_t page = 0; page < overlay->numPages(); ++page) {
        QAction* item = mPDFMenu->addAction(QString("Page %1").arg(page + 1));
        item->setCheckable(true);
        item->setChecked(page == overlay->pageNumber());
        if (page == overlay->pageNumber()) current = item;
        // The page is set on whatever mActionOverlay is at that moment, and that can change while
        // the menu is open. The comparison drops a pick meant for another overlay.
        connect(item, &QAction::triggered, this, [this, overlay, page] {
            if (mActionOverlay == overlay) setOverlayPage(page);
        });
    }
    const image::Rect text = stageFrame("pdfOverlayPageText");
    mPDFMenu->popup(mapToGlobal(widgetRect({text.x, text.y + 12, 0, 0}).topLeft().toPoint()), current);
}

// ---- Dragging off the stage ----

QCursor HVPlayerLayer::dragOffCursor(const std::shared_ptr<HVOverlay>& overlay) {
    // A kept cursor is returned before the picture, scale and grab point are read, so it shows
    // those of the time it was made until its entry is removed from mDragCursors.
    if (auto kept = mDragCursors.find(overlay->uuid()); kept != mDragCursors.end()) return kept->second;
    const stage::StageSpace s = space();
    const QImage picture = overlay->image();
    // The closed hand is not stored, so a later call tries again once there is a picture and a
    // valid space.
    if (picture.isNull() || !s.valid()) return QCursor(Qt::ClosedHandCursor);
    // Drawn at its size on the stage: overlay-layer points shrink by k there.
    const double k = s.oh / s.vh;
    // With k at 2 and a scale of 0.5 the factor is 0.25, and a picture 800 pixels wide becomes
    // 200. A text's own scale is left out.
    const double factor = (overlay->isText() ? 1.0 : overlay->scale()) / k;
    // At least one pixel each way: a QImage without size is null and cannot be painted on, and the
    // clamps below need an upper limit of 0 or more.
    const QSize size(std::max(1, int(picture.width() * factor)), std::max(1, int(picture.height() * factor)));
    QImage faded(size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so it must be cleared before a half-opaque picture is
    // blended onto it.
    faded.fill(Qt::transparent);
    QPainter p(&faded);
    p.setOpacity(0.5);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRectF(QPointF(0, 0), QSizeF(size)), picture);
    p.end();
    const int hotX = std::clamp(int(mHit.grab.x / k), 0, size.width() - 1);
    // The grab point is measured from the bottom but a cursor's hot spot from the top. With a
    // height of 100, k at 2 and a grab at 20, the hot spot is 100 - 10 = 90. The clamp keeps it
    // inside the picture.
    const int hotY = std::clamp(int(size.height() - mHit.grab.y / k), 0, size.height() - 1);
    return mDragCursors[overlay->uuid()] = QCursor(QPixmap::fromImage(faded), hotX, hotY);
}

}  // namespace hv
