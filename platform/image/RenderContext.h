#pragma once
// A render context turns image recipes into pixels with OpenGL ES 3 through
// EGL, without a display: a GPU when the machine has one, Mesa's software
// rasteriser otherwise.
//
// Each context has its own EGL context; use one context per render thread.
// Calls on one context are serialised; two contexts render in parallel.
//
// A recipe is drawn in as few passes as it can be: each layer of a
// source-over stack becomes one quad drawn onto the target, with its
// transforms, crops, Y'CbCr conversion and per-pixel colour kernels fused into
// that quad's fragment shader. Only the inputs of general kernels (those that
// read neighbouring pixels: blurs, some transitions) are drawn into an
// intermediate texture first.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/image/Geometry.h"
#include "platform/image/Image.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/PixelBufferPool.h"

namespace hv::image {

class RenderContext {
public:
    // Times of the last render, in milliseconds.
    struct Statistics {
        double uploadMs = 0;    // pixel buffers into textures
        int uploads = 0;        // pictures sent into textures (final pixels once while their image lives)
        double drawMs = 0;      // building and running the draws, up to their completion
        double readbackMs = 0;  // result into the destination memory
        int draws = 0;          // quads drawn, intermediate passes included
        int intermediatePasses = 0;
    };

    // Nothing (and `error` set, and logged) when no OpenGL ES 3 context can be made.
    static std::unique_ptr<RenderContext> create(std::string* error = nullptr);
    ~RenderContext();
    RenderContext(const RenderContext&) = delete;
    RenderContext& operator=(const RenderContext&) = delete;

    // What an encoder takes of a render: the picture scaled to the buffer's
    // size, each colour channel raised to `gamma`, converted with BT.709 into
    // video-range 4:2:0 bi-planar Y'CbCr ("420v", both sides even). It is made
    // in one pass over the rendered picture and read back at 1.5 bytes a pixel;
    // premultiplied colour is taken as it is (the picture over black).
    struct EncoderPicture {
        media::PixelBuffer* buffer = nullptr;
        double gamma = 1.0;
    };

    // Renders the image's region (0, 0, width, height) into the whole buffer.
    // The buffer must be 32-bit BGRA or RGBA; pixels are premultiplied.
    bool render(const Image& image, media::PixelBuffer& buffer);
    // Renders the image's region (0, 0, width, height) once and makes of it
    // what is asked: `rgba`, a BGRA or RGBA buffer of that size (as render()
    // fills it), and the encoder's picture. Either may be left out. A picture
    // that is one opaque BGRA frame (not a bitmap) unchanged is copied, not drawn.
    bool render(const Image& image, int width, int height, media::PixelBuffer* rgba, const EncoderPicture* encoder);
    // Renders the image's region `bounds` into the same rectangle of the
    // buffer (buffer pixels counted from the lower left, as in the image);
    // pixels outside it are left as they were. `bounds` is rounded out to
    // whole pixels and must lie inside the buffer.
    bool render(const Image& image, media::PixelBuffer& buffer, const Rect& bounds);
    // Renders the image's region `bounds` into caller memory as premultiplied
    // BGRA, top row first.
    bool render(const Image& image, uint8_t* bgra, size_t bytesPerRow, const Rect& bounds);
    // A buffer drawn from `pool` (BGRA or RGBA) with the image's region
    // (0, 0, width, height) in it; nothing when the pool gives no buffer or the
    // render fails.
    media::PixelBufferRef renderToPool(const Image& image, media::PixelBufferPool& pool);

    // For leak checks and failure tests: the EGL contexts alive in this process,
    // and a failure of the next attempt to make a context current.
    static int liveNativeContexts();
    static void failNextMakeCurrent();

    // The OpenGL renderer's name ("llvmpipe (LLVM 15.0.6, 256 bits)", a GPU's name).
    std::string rendererName() const;
    Statistics lastStatistics() const;

    struct Impl;

private:
    explicit RenderContext(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> mImpl;
};

}  // namespace hv::image
