/*
 * Turns the studio's lines into window placement and pictures, using two detached threads beside
 * the main one. The reader thread posts frame lines to the main thread, because widgets may be
 * moved only there, but calls showSurface directly, since the display layer guards its frame with
 * a lock. The other thread polls the parent. Both capture or run without being joined, so the
 * window has to live until endProcess ends everything.
 */
#include "helpers/sharing/HVDisplayWindow.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <chrono>
#include <cstdio>
#include <thread>

#include <unistd.h>

#include "helpers/sharing/HVDisplayLayer.h"
#include "helpers/sharing/SharingInput.h"
#include "platform/mainthread/MainThread.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/Surface.h"

namespace hv::sharing {

// _exit skips static destructors and exit handlers, which could otherwise run while the other
// threads are still working. It skips the flushing of stdio buffers too, so that is done first.
void endProcess() {
    std::fflush(nullptr);
    ::_exit(0);
}

HVDisplayWindow::HVDisplayWindow()
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus) {
    setWindowTitle("Halvo Vida Sharing");
    setAttribute(Qt::WA_ShowWithoutActivating);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    mDisplayLayer = new HVDisplayLayer(this);
    layout->addWidget(mDisplayLayer);
}

void HVDisplayWindow::awakeFromNib(int inputFd, pid_t parent) {
    std::thread([this, inputFd] {
        readLines(inputFd, [this](const Line& line) {
            if (const auto* frame = std::get_if<FrameLine>(&line)) {
                // Copied because the Line belongs to readLines and is gone once the callback
                // returns, while the posted call may run later.
                const FrameLine f = *frame;
                mainthread::post(this, [this, f] { placeAt(f); });
            } else if (const auto* surface = std::get_if<SurfaceLine>(&line)) {
                showSurface(surface->surfaceID);
            }
        });
        endProcess();  // "Q:", or the studio closed its end
    }).detach();
    std::thread([parent] {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            if (parentGone(parent)) endProcess();
        }
    }).detach();
}

void HVDisplayWindow::placeAt(const FrameLine& frame) {
    const QScreen* primary = QGuiApplication::primaryScreen();
    const int screenHeight = primary ? primary->geometry().height() : 0;
    // Qt counts y downwards from the top, the line upwards from the bottom. With a screen 1080
    // high, y = 50 and height = 180, the top edge is 1080 - 50 - 180 = 850.
    setGeometry(frame.x, screenHeight - frame.y - frame.height, frame.width, frame.height);
    if (!mFirstPlacement) return;
    mFirstPlacement = false;
    // Under the studio: the main window covers the same rectangle and stays
    // usable in front, and a screen-sharing application still reads this
    // window's own content.
    show();
    lower();
}

void HVDisplayWindow::showSurface(std::uint32_t surfaceID) {
    std::shared_ptr<media::Surface> surface = media::Surface::lookup(surfaceID);
    if (!surface) return;
    media::PixelBufferRef buffer = media::PixelBuffer::createWithSurface(std::move(surface));
    if (buffer) mDisplayLayer->doEnqueueFrame(buffer);
}

}  // namespace hv::sharing
