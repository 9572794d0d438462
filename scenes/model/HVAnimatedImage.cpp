#include "scenes/model/HVAnimatedImage.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>

#include <gif_lib.h>

#include "foundation/HalvoLogger.h"
#include "scenes/model/PictureBudget.h"

namespace hv {

namespace {

struct Reader {
    const std::string& bytes;
    std::size_t at = 0;
};

int readBytes(GifFileType* gif, GifByteType* out, int wanted) {
    auto* reader = static_cast<Reader*>(gif->UserData);
    const std::size_t n = std::min<std::size_t>(std::size_t(std::max(wanted, 0)), reader->bytes.size() - reader->at);
    std::memcpy(out, reader->bytes.data() + reader->at, n);
    reader->at += n;
    return int(n);
}

// The loop count of a NETSCAPE2.0 (or ANIMEXTS1.0) block among the blocks; -1 when none.
int loopCountIn(const ExtensionBlock* blocks, int count) {
    for (int i = 0; i + 1 < count; ++i) {
        const ExtensionBlock& app = blocks[i];
        if (app.Function != APPLICATION_EXT_FUNC_CODE || app.ByteCount != 11) continue;
        if (std::memcmp(app.Bytes, "NETSCAPE2.0", 11) != 0 && std::memcmp(app.Bytes, "ANIMEXTS1.0", 11) != 0) continue;
        const ExtensionBlock& data = blocks[i + 1];
        if (data.Function == CONTINUE_EXT_FUNC_CODE && data.ByteCount >= 3 && data.Bytes[0] == 1)
            return data.Bytes[1] | (data.Bytes[2] << 8);
    }
    return -1;
}

// Draws the frame's pixels onto the canvas (transparent index left out).
void drawFrame(QImage& canvas, const SavedImage& frame, const ColorMapObject* colours, int transparent) {
    const GifImageDesc& d = frame.ImageDesc;
    if (!colours || !frame.RasterBits) return;
    for (int y = 0; y < d.Height; ++y) {
        const int cy = d.Top + y;
        if (cy < 0 || cy >= canvas.height()) continue;
        auto* row = reinterpret_cast<QRgb*>(canvas.scanLine(cy));
        for (int x = 0; x < d.Width; ++x) {
            const int cx = d.Left + x;
            if (cx < 0 || cx >= canvas.width()) continue;
            const int index = frame.RasterBits[std::size_t(y) * std::size_t(d.Width) + std::size_t(x)];
            if (index == transparent || index >= colours->ColorCount) continue;
            const GifColorType& c = colours->Colors[index];
            row[cx] = qRgba(c.Red, c.Green, c.Blue, 255);
        }
    }
}

// What decoding a file would hold at once, counted from its records without
// decoding any picture.
struct GifCost {
    std::size_t frames = 0;
    std::size_t rasterBytes = 0;  // the reader's index bytes of every frame, kept until the end
    bool restoresPrevious = false;  // a frame disposes back to the picture before it
};

// Walks the file's records: none when a frame's own rectangle is larger than
// the logical screen (the reader would allocate that much for its pixels),
// the screen is empty or wider or higher than 16384, or the file is no GIF.
std::optional<GifCost> countFrames(const std::string& bytes) {
    Reader reader{bytes};
    int error = 0;
    GifFileType* gif = DGifOpen(&reader, readBytes, &error);
    if (!gif) return std::nullopt;
    bool fits = gif->SWidth > 0 && gif->SHeight > 0 && gif->SWidth <= 16384 && gif->SHeight <= 16384;
    const std::size_t screen = fits ? std::size_t(gif->SWidth) * std::size_t(gif->SHeight) : 0;
    GifCost cost;
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    while (fits && type != TERMINATE_RECORD_TYPE && DGifGetRecordType(gif, &type) == GIF_OK) {
        GifByteType* block = nullptr;
        if (type == IMAGE_DESC_RECORD_TYPE) {
            if (DGifGetImageDesc(gif) != GIF_OK) break;
            ++cost.frames;
            const std::size_t rect = std::size_t(gif->Image.Width) * std::size_t(gif->Image.Height);
            fits = rect <= screen;
            cost.rasterBytes = addBytes(cost.rasterBytes, rect);
            int codeSize = 0;
            if (fits && DGifGetCode(gif, &codeSize, &block) != GIF_OK) break;
            while (fits && block && DGifGetCodeNext(gif, &block) == GIF_OK) {}
        } else if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            if (DGifGetExtension(gif, &code, &block) != GIF_OK) break;
            // A graphic control block: its length, then the packed byte whose bits 2–4 are the disposal.
            if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 1 && ((block[1] >> 2) & 7) == DISPOSE_PREVIOUS)
                cost.restoresPrevious = true;
            while (block && DGifGetExtensionNext(gif, &block) == GIF_OK) {}
        }
    }
    DGifCloseFile(gif, &error);
    if (!fits) return std::nullopt;
    return cost;
}

// Every frame kept at the screen's size, the canvas they are drawn on, the
// copy of it a frame that restores the previous picture keeps, and the
// reader's own index bytes.
std::size_t decodedBytes(const GifCost& cost, std::size_t screenBytes) {
    const std::size_t pictures = cost.frames + 1 + (cost.restoresPrevious ? 1 : 0);
    return addBytes(timesBytes(pictures, screenBytes), cost.rasterBytes);
}

void clearRect(QImage& canvas, const GifImageDesc& d) {
    for (int y = std::max(0, d.Top); y < std::min(canvas.height(), d.Top + d.Height); ++y) {
        auto* row = reinterpret_cast<QRgb*>(canvas.scanLine(y));
        for (int x = std::max(0, d.Left); x < std::min(canvas.width(), d.Left + d.Width); ++x) row[x] = 0;
    }
}

}  // namespace

std::shared_ptr<HVAnimatedImage> HVAnimatedImage::animationWithFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return nullptr;
    return animationWithData(std::string(std::istreambuf_iterator<char>(in), {}));
}

std::shared_ptr<HVAnimatedImage> HVAnimatedImage::animationWithData(const std::string& bytes) {
    std::shared_ptr<HVAnimatedImage> animation(new HVAnimatedImage);
    if (!animation->decode(bytes)) return nullptr;
    return animation;
}

bool HVAnimatedImage::decode(const std::string& bytes) {
    // Every frame is kept decoded at the logical screen's size: a small file
    // of many frames on a large screen would ask for gigabytes. All it will
    // hold is counted before any of it is allocated.
    const std::optional<GifCost> cost = countFrames(bytes);
    // No frame read whole: nothing to draw, so no canvas either.
    if (!cost || cost->frames == 0) return false;
    Reader reader{bytes};
    int error = 0;
    GifFileType* gif = DGifOpen(&reader, readBytes, &error);
    if (!gif) return false;
    const std::size_t screenBytes = pictureBytes(gif->SWidth, gif->SHeight);
    if (!fitsPictureBudget(decodedBytes(*cost, screenBytes))) {
        HalvoLog("HVAnimatedImage refuses a GIF of %zu frames of %dx%d: more than %zu MiB decoded", cost->frames,
                 gif->SWidth, gif->SHeight, kMaxPictureBytes >> 20);
        DGifCloseFile(gif, &error);
        return false;
    }
    const bool slurped = DGifSlurp(gif) == GIF_OK || gif->ImageCount > 0;
    if (!slurped || gif->SWidth <= 0 || gif->SHeight <= 0 || gif->SWidth > 16384 || gif->SHeight > 16384) {
        DGifCloseFile(gif, &error);
        return false;
    }
    QImage canvas(gif->SWidth, gif->SHeight, QImage::Format_ARGB32);
    canvas.fill(Qt::transparent);
    int loops = loopCountIn(gif->ExtensionBlocks, gif->ExtensionBlockCount);
    float previousDelay = 0.1f;
    // No more frames than were counted, whatever the second reading found.
    for (int i = 0; i < gif->ImageCount && mFrames.size() < cost->frames; ++i) {
        const SavedImage& frame = gif->SavedImages[i];
        if (loops < 0) loops = loopCountIn(frame.ExtensionBlocks, frame.ExtensionBlockCount);
        GraphicsControlBlock gcb{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
        const bool hasControl = DGifSavedExtensionToGCB(gif, i, &gcb) == GIF_OK;
        const ColorMapObject* colours = frame.ImageDesc.ColorMap ? frame.ImageDesc.ColorMap : gif->SColorMap;
        // Only a copy that was counted is made.
        const bool restores = gcb.DisposalMode == DISPOSE_PREVIOUS && cost->restoresPrevious;
        const QImage before = restores ? canvas.copy() : QImage();
        drawFrame(canvas, frame, colours, gcb.TransparentColor);
        mFrames.push_back(canvas.convertToFormat(QImage::Format_ARGB32_Premultiplied));

        // The raw (unclamped) delay; a frame without a control block: the previous frame's.
        float delay = hasControl ? float(gcb.DelayTime) / 100.0f : previousDelay;
        if (delay < 0.02f) delay = 0.1f;
        previousDelay = delay;
        mDelays.push_back(delay);
        mMinTime = std::min(mMinTime, delay);

        if (gcb.DisposalMode == DISPOSE_BACKGROUND) clearRect(canvas, frame.ImageDesc);
        if (restores) canvas = before;
    }
    mLoopCount = loops < 0 ? 1 : loops;
    DGifCloseFile(gif, &error);
    return !mFrames.empty();
}

QImage HVAnimatedImage::imageAtIndex(int index) const {
    if (index < 0 || index >= frameCount()) return QImage();
    return mFrames[std::size_t(index)];
}

float HVAnimatedImage::delayAtIndex(int index) const {
    if (index < 0 || index >= frameCount()) return 0.1f;
    return mDelays[std::size_t(index)];
}

QImage HVAnimatedImage::lastImage() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mLastImage;
}

void HVAnimatedImage::setLastImage(const QImage& picture) {
    std::lock_guard<std::mutex> lock(mLock);
    mLastImage = picture;
}

}  // namespace hv
