#pragma once
// Test doubles and helpers for the preview views: the one QApplication of a
// test program (offscreen), a main-thread pump, a recording main window
// controller, a video input with a settable frame, and frames of known colours.
//
// Header only: the shared test-support library stays free of Qt.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>

#include "platform/foundation/Dispatch.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/PixelFormat.h"
#include "video/preview/PreviewInput.h"
#include "video/preview/PreviewViewController.h"

namespace hv::test {

inline QApplication& previewQtApp() {
    static QApplication* app = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        static int argc = 1;
        static char name[] = "preview_test";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);  // lives for the whole test program
    }();
    return *app;
}

inline bool previewPumpUntil(const std::function<bool()>& done, double seconds) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < static_cast<qint64>(seconds * 1000)) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        DispatchQueue::drainMainQueue();
    }
    return done();
}

class PreviewRecordingController : public PreviewViewController {
public:
    std::atomic<int> mouseIns{0}, mouseOuts{0}, cancelEnds{0}, fronts{0};
    bool loaded = true;
    void mouseIn() override { ++mouseIns; }
    void mouseOut() override { ++mouseOuts; }
    void controlsCancelEnd() override { ++cancelEnds; }
    bool controlsLoaded() override { return loaded; }
    void bringMainWindowToFront() override { ++fronts; }
};

class PreviewFakeInput : public PreviewInput {
public:
    std::recursive_mutex lock;
    media::PixelBufferRef frame;
    bool hasNewFrame = true;
    int imageBufferCalls = 0;
    std::recursive_mutex& imageLock() override { return lock; }
    media::PixelBufferRef imageBuffer() override {
        ++imageBufferCalls;
        return frame;
    }
    bool newFrame() override { return hasNewFrame; }
};

class PreviewFakeRegistry : public PreviewInputRegistry {
public:
    media::PixelBufferRef black;
    media::PixelBufferRef blackBuffer() override { return black; }
};

// A BGRA frame whose four quadrants have the given colours (0xRRGGBB:
// top-left, top-right, bottom-left, bottom-right).
inline media::PixelBufferRef previewQuadrantFrame(int width, int height, const uint32_t (&rgb)[4],
                                                  bool surfaceBacked = true) {
    media::PixelBufferAttributes attributes;
    attributes.width = width;
    attributes.height = height;
    attributes.pixelFormat = media::kPixelFormat_32BGRA;
    attributes.surfaceBacked = surfaceBacked;
    media::PixelBufferRef buffer = media::PixelBuffer::create(attributes);
    if (!buffer) return nullptr;
    buffer->lockBaseAddress();
    for (int y = 0; y < height; ++y) {
        uint8_t* row = buffer->baseAddress() + y * buffer->bytesPerRow();
        for (int x = 0; x < width; ++x) {
            const uint32_t c = rgb[(y >= height / 2 ? 2 : 0) + (x >= width / 2 ? 1 : 0)];
            row[x * 4 + 0] = c & 0xFF;
            row[x * 4 + 1] = (c >> 8) & 0xFF;
            row[x * 4 + 2] = (c >> 16) & 0xFF;
            row[x * 4 + 3] = 0xFF;
        }
    }
    buffer->unlockBaseAddress();
    return buffer;
}

inline media::PixelBufferRef previewSolidFrame(int width, int height, uint32_t rgb, bool surfaceBacked = true) {
    const uint32_t all[4] = {rgb, rgb, rgb, rgb};
    return previewQuadrantFrame(width, height, all, surfaceBacked);
}

// True when the colours differ by at most `tolerance` in every channel.
inline bool previewColourNear(uint32_t a, uint32_t b, int tolerance = 6) {
    for (int shift = 0; shift <= 16; shift += 8) {
        const int ca = (a >> shift) & 0xFF;
        const int cb = (b >> shift) & 0xFF;
        if (std::abs(ca - cb) > tolerance) return false;
    }
    return true;
}

}  // namespace hv::test
