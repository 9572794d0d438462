#include "platform/image/RenderContext.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES3/gl3.h>
#include <GLES2/gl2ext.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>

#include "platform/foundation/PlatformLog.h"
#include "platform/image/GlResources.h"
#include "platform/image/ImageNode.h"
#include "platform/image/KernelStore.h"
#include "platform/image/Opacity.h"

namespace hv::image {

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// ---------------------------------------------------------------------------
// The EGL display: opened once per process, kept for the process's life.

struct Display {
    EGLDisplay display = EGL_NO_DISPLAY;
    bool noConfigContext = false;
    std::string error;
};

Display& sharedDisplay() {
    static Display display;
    static std::once_flag once;
    std::call_once(once, [] {
        const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
        const std::string ext = clientExtensions ? clientExtensions : "";
        auto getPlatformDisplay =
            reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
        EGLDisplay d = EGL_NO_DISPLAY;
        // Surfaceless: the GPU's render node when there is one, software otherwise; no display server.
        if (getPlatformDisplay && ext.find("EGL_MESA_platform_surfaceless") != std::string::npos) {
            d = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        }
        EGLint major = 0, minor = 0;
        if (d != EGL_NO_DISPLAY && !eglInitialize(d, &major, &minor)) d = EGL_NO_DISPLAY;
        if (d == EGL_NO_DISPLAY) {
            d = eglGetDisplay(EGL_DEFAULT_DISPLAY);
            if (d != EGL_NO_DISPLAY && !eglInitialize(d, &major, &minor)) d = EGL_NO_DISPLAY;
        }
        if (d == EGL_NO_DISPLAY) {
            display.error = "no EGL display can be opened";
            return;
        }
        const char* displayExtensions = eglQueryString(d, EGL_EXTENSIONS);
        const std::string dext = displayExtensions ? displayExtensions : "";
        display.noConfigContext = dext.find("EGL_KHR_no_config_context") != std::string::npos &&
                                  dext.find("EGL_KHR_surfaceless_context") != std::string::npos;
        display.display = d;
    });
    return display;
}

// Sets the bound 2D texture's swizzle (identity when none is given).
void setSwizzle(const GLint* swizzle) {
    static const GLint kIdentity[4] = {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA};
    if (!swizzle) swizzle = kIdentity;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_R, swizzle[0]);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_G, swizzle[1]);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_B, swizzle[2]);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_A, swizzle[3]);
}

// Edges of the bound 2D texture repeat (for reads just past the last pixel centre).
void setWrap() {
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

// ---------------------------------------------------------------------------
// Y'CbCr to RGB: rgb = M * (y, cb, cr, 1) with the samples as read from the
// texture (0...1), including the range offsets.

void yuvMatrix(bool bt601, bool fullRange, float out[16]) {
    const double kr = bt601 ? 0.299 : 0.2126, kb = bt601 ? 0.114 : 0.0722, kg = 1 - kr - kb;
    const double ys = fullRange ? 255.0 / 255.0 : 255.0 / 219.0;
    const double yo = fullRange ? 0.0 : 16.0 / 255.0;
    const double cs = fullRange ? 255.0 / 255.0 : 255.0 / 224.0;
    const double co = 128.0 / 255.0;
    // R = Y + 2(1-kr) Cr; B = Y + 2(1-kb) Cb; G = Y - (2 kb (1-kb) Cb + 2 kr (1-kr) Cr) / kg
    const double rCr = 2 * (1 - kr), bCb = 2 * (1 - kb);
    const double gCb = -2 * kb * (1 - kb) / kg, gCr = -2 * kr * (1 - kr) / kg;
    // Column-major mat4: columns are the factors of y, cb, cr, 1.
    const double cols[4][3] = {
        {ys, ys, ys},
        {0, gCb * cs, bCb * cs},
        {rCr * cs, gCr * cs, 0},
        {-ys * yo - rCr * cs * co, -ys * yo - (gCb + gCr) * cs * co, -ys * yo - bCb * cs * co},
    };
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 3; ++r) out[c * 4 + r] = float(cols[c][r]);
        out[c * 4 + 3] = c == 3 ? 1.0f : 0.0f;
    }
}

bool isYuv420(uint32_t f) {
    return f == media::kPixelFormat_420YpCbCr8BiPlanarVideoRange ||
           f == media::kPixelFormat_420YpCbCr8BiPlanarFullRange;
}
bool isYuv422(uint32_t f) { return f == media::kPixelFormat_422YpCbCr8 || f == media::kPixelFormat_422YpCbCr8_yuvs; }

std::string glslFloat(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.9g", v);
    std::string s = buf;
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

const char* kPrelude = R"(#version 300 es
precision highp float;
precision highp int;
precision highp sampler2D;
precision highp sampler3D;
#define sample_t vec4
uniform vec4 hv_map;
vec2 hv_dc = vec2(0.0);
vec2 hv_destCoord() { return hv_dc; }
vec4 hv_sampleRect(sampler2D t, vec4 r, vec2 p) {
    return texture(t, vec2((p.x - r.x) / r.z, (r.y + r.w - p.y) / r.w));
}
vec4 hv_premultiply(vec4 c) { return vec4(c.rgb * c.a, c.a); }
vec4 hv_unpremultiply(vec4 c) { return c.a > 0.0 ? vec4(c.rgb / c.a, c.a) : vec4(0.0); }
bool hv_inside(vec2 p, vec4 r) { return p.x >= r.x && p.y >= r.y && p.x < r.z && p.y < r.w; }
)";

}  // namespace

// ---------------------------------------------------------------------------

namespace {
std::atomic<int> gLiveNativeContexts{0};
std::atomic<bool> gFailNextMakeCurrent{false};
}  // namespace

struct RenderContext::Impl {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
    EGLSurface surface = EGL_NO_SURFACE;  // a 1x1 pbuffer where surfaceless contexts are not offered

    Impl() = default;
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    // The EGL objects go with the Impl, whether or not the context was ever used.
    ~Impl() {
        if (context != EGL_NO_CONTEXT) {
            eglDestroyContext(display, context);
            --gLiveNativeContexts;
        }
        if (surface != EGL_NO_SURFACE) eglDestroySurface(display, surface);
    }
    std::mutex mutex;
    gl::Resources resources;
    std::string renderer;
    Statistics stats;
    bool borderClamp = false;  // textures can have a transparent border (ES 3.2 or the extension)

    // Per render.
    struct Upload {
        const SourcePixels* pixels;
        gl::Texture planes[2];
    };
    std::vector<Upload> uploads;
    // Uploads of pixels that never change (bitmaps), kept while their images live.
    struct Kept {
        std::weak_ptr<const SourcePixels> pixels;
        Upload textures;
    };
    std::vector<Kept> kept;
    std::vector<gl::Texture> frameTextures;
    std::vector<std::shared_ptr<const SourcePixels>> frameSources;

    bool makeCurrent();
    void releaseCurrent();
    void endFrame();

    Upload upload(const std::shared_ptr<const SourcePixels>& pixels);
    void uploadSources(const Image& image);
    // Uploads the sources of the layers drawImage will draw.
    void uploadDrawnSources(const Image& image, const Rect& rect);
    bool isOpaque(const SourcePixels& pixels);
    enum class Blend { Replace, SourceOver, Mix };
    bool drawLayer(const Image& layer, const Rect& area, const Rect& rect, GLuint framebuffer, int width, int height,
                   Blend blend, float amount, bool bgra);
    // Draws the image's region `rect` into the framebuffer; `bgra` writes red
    // and blue exchanged (for reading back as BGRA).
    bool drawImage(const Image& image, const Rect& rect, GLuint framebuffer, int width, int height, bool bgra);
    bool materialise(const Image& image, const Rect& rect, gl::Texture& out);

    // Where one render's pixels go: BGRA (or RGBA) rows in memory, the
    // encoder's 4:2:0 picture, or both.
    struct Destination {
        uint8_t* bytes = nullptr;  // top row first
        size_t bytesPerRow = 0;
        GLenum format = GL_BGRA_EXT;
    };
    bool renderRegion(const Image& image, const Rect& bounds, const Destination* rgba,
                      const RenderContext::EncoderPicture* encoder);
    // An image whose pixels are `texture` (drawn for this render; red and blue
    // exchanged when `bgra`), extent (0, 0, width, height), kept for the render.
    Image textureImage(const gl::Texture& texture, bool bgra);
    // Draws `picture` (already at the encoder's size) into the three planes'
    // targets of the encoder pass.
    bool drawEncoderPass(const Image& picture, int width, int height, double gamma, GLuint framebuffer);
    // How the encoder pass lays the picture out on its targets.
    struct EncoderLayout {
        int rows = 2;  // of pixels per fragment
        int targets() const { return rows + rows / 2; }
    };
    EncoderLayout encoderLayout(int height) const;
    GLint maxDrawBuffers = 4;  // the least of the draw buffers and colour attachments offered
    bool readEncoderPlanes(GLuint framebuffer, int width, int height, media::PixelBuffer& out);
};

bool RenderContext::Impl::makeCurrent() {
    if (!gFailNextMakeCurrent.exchange(false) && eglMakeCurrent(display, surface, surface, context)) return true;
    platformLog("image: cannot make the render context current (EGL error 0x%x)", eglGetError());
    return false;
}

void RenderContext::Impl::releaseCurrent() { eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT); }

void RenderContext::Impl::endFrame() {
    for (const Upload& u : uploads) {
        for (const gl::Texture& t : u.planes) resources.recycle(t);
    }
    uploads.clear();
    for (const gl::Texture& t : frameTextures) resources.recycle(t);
    frameTextures.clear();
    frameSources.clear();
    for (auto it = kept.begin(); it != kept.end();) {
        if (it->pixels.expired()) {
            for (const gl::Texture& t : it->textures.planes) resources.recycle(t);
            it = kept.erase(it);
        } else {
            ++it;
        }
    }
}

RenderContext::Impl::Upload RenderContext::Impl::upload(const std::shared_ptr<const SourcePixels>& pixels) {
    for (const Upload& u : uploads) {
        if (u.pixels == pixels.get()) return u;
    }
    if (pixels->immutable) {
        for (const Kept& k : kept) {
            if (k.textures.pixels == pixels.get() && k.pixels.lock() == pixels) return k.textures;
        }
    }
    const auto start = Clock::now();
    ++stats.uploads;
    Upload u{pixels.get(), {}};
    const uint32_t f = pixels->pixelFormat;
    const int w = pixels->width, h = pixels->height;
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    auto send = [&](int plane, int tw, int th, GLenum internalFormat, GLenum format, int bytesPerTexel) {
        gl::Texture t = resources.acquireTexture(tw, th, internalFormat);
        glBindTexture(GL_TEXTURE_2D, t.id);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(pixels->bytesPerRow[plane] / size_t(bytesPerTexel)));
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, tw, th, format, GL_UNSIGNED_BYTE, pixels->planes[plane]);
        u.planes[plane] = t;
        return t;
    };
    auto setFilter = [](GLint filter) {
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    };
    if (isYuv420(f)) {
        send(0, w, h, GL_R8, GL_RED, 1);
        setFilter(GL_LINEAR);
        setWrap();
        send(1, (w + 1) / 2, (h + 1) / 2, GL_RG8, GL_RG, 2);
        setFilter(GL_LINEAR);
        setWrap();
    } else if (isYuv422(f)) {
        send(0, (w + 1) / 2, h, GL_RGBA8, GL_RGBA, 4);
        setFilter(GL_NEAREST);
        setWrap();
        setSwizzle(nullptr);
    } else {
        send(0, w, h, GL_RGBA8, GL_RGBA, 4);
        setFilter(GL_LINEAR);
        setWrap();
        // Memory order to RGBA through the texture's swizzle.
        GLint swizzle[4] = {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA};
        if (f == media::kPixelFormat_32BGRA) {
            swizzle[0] = GL_BLUE, swizzle[2] = GL_RED;
        } else if (f == media::kPixelFormat_32ARGB) {
            swizzle[0] = GL_GREEN, swizzle[1] = GL_BLUE, swizzle[2] = GL_ALPHA, swizzle[3] = GL_RED;
        }
        setSwizzle(swizzle);
    }
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    stats.uploadMs += msSince(start);
    if (pixels->immutable) {
        kept.push_back({pixels, u});
        return u;
    }
    frameSources.push_back(pixels);
    uploads.push_back(u);
    return uploads.back();
}

bool RenderContext::Impl::isOpaque(const SourcePixels& pixels) {
    // Frames their producer marks opaque are known to be. Reading every alpha
    // byte of a camera frame costs about as much as the draw it could save,
    // each frame anew: only pixels that never change (bitmaps) are read, once.
    int known = pixels.opaque.load(std::memory_order_relaxed);
    if (known >= 0) return known == 1;
    if (!pixels.immutable) return false;
    known = sourceIsOpaque(pixels) ? 1 : 0;
    pixels.opaque.store(known, std::memory_order_relaxed);
    return known == 1;
}

void RenderContext::Impl::uploadSources(const Image& image) {
    if (!image.node()) return;
    const ImageNode& node = *image.node();
    if (node.kind == ImageNode::Kind::Source) {
        upload(node.source);
        return;
    }
    for (const Image& input : node.inputs) uploadSources(input);
}

// ---------------------------------------------------------------------------
// Turning one layer of a recipe into a fragment shader.

namespace {

struct Uniform {
    enum class Type { F1, F2, F3, F4, I1, M4, Tex2D, Tex3D };
    std::string name;
    Type type = Type::F1;
    float v[16] = {};
    int i = 0;
    GLuint texture = 0;
    GLuint sampler = 0;  // a sampler object overriding the texture's own edge mode
};

class ShaderBuilder {
public:
    explicit ShaderBuilder(RenderContext::Impl& impl) : mImpl(impl) {}

    // The name of the function computing `image` at a working-space point;
    // `request` is the region of the image that will be asked for.
    std::string emit(const Image& image, const Rect& request);

    // With `bgra` the colour is written with red and blue exchanged, so that
    // the target's bytes read back as BGRA without conversion.
    std::string source(const std::string& root, bool bgra) const {
        return std::string(kPrelude) + mUniformDecls + mKernels + mFunctions +
               "out vec4 hv_fragColor;\n"
               "void main() {\n    vec2 p = vec2(hv_map.x + gl_FragCoord.x * hv_map.z, hv_map.y - gl_FragCoord.y * "
               "hv_map.w);\n"
               "    hv_fragColor = " +
               root + "(p)" + (bgra ? ".bgra" : "") + ";\n}\n";
    }
    // A shader whose main() is `main` (with its outputs), after the functions.
    std::string sourceWithMain(const std::string& main) const {
        return std::string(kPrelude) + mUniformDecls + mKernels + mFunctions + main;
    }
    const std::vector<Uniform>& uniforms() const { return mUniforms; }
    bool ok() const { return mOk; }
    const std::string& error() const { return mError; }

private:
    std::string uniform(const std::string& glslType, Uniform u) {
        mUniformDecls += "uniform " + glslType + " " + u.name + ";\n";
        mUniforms.push_back(u);
        return u.name;
    }
    std::string uniformVec(const std::string& name, std::initializer_list<double> values) {
        Uniform u;
        u.name = name;
        static const Uniform::Type kTypes[] = {Uniform::Type::F1, Uniform::Type::F2, Uniform::Type::F3,
                                               Uniform::Type::F4};
        static const char* kNames[] = {"float", "vec2", "vec3", "vec4"};
        int n = 0;
        for (double v : values) u.v[n++] = float(v);
        u.type = kTypes[n - 1];
        return uniform(kNames[n - 1], u);
    }
    std::string texture2D(const std::string& name, GLuint id, GLuint sampler = 0) {
        Uniform u;
        u.name = name;
        u.type = Uniform::Type::Tex2D;
        u.texture = id;
        u.sampler = sampler;
        return uniform("sampler2D", u);
    }
    std::string newName() { return "n" + std::to_string(mNext++); }
    std::string extentCheck(const Rect& e) {
        if (e.isInfinite()) return "";
        return "    if (!hv_inside(p, vec4(" + glslFloat(e.minX()) + ", " + glslFloat(e.minY()) + ", " +
               glslFloat(e.maxX()) + ", " + glslFloat(e.maxY()) + "))) return vec4(0.0);\n";
    }
    void fail(const std::string& why) {
        if (mOk) mError = why;
        mOk = false;
    }

    std::string emitSource(const ImageNode& node, const std::string& name);
    std::string emitKernel(const ImageNode& node, const std::string& name, const Rect& request);

    // Whole-pixel steps of the target are whole-pixel steps of the node being
    // emitted: sources are then read at their pixel centres.
    bool pixelAligned() const {
        const AffineTransform& t = mToNode;
        return t.a == 1 && t.d == 1 && t.b == 0 && t.c == 0 && t.tx == std::floor(t.tx) && t.ty == std::floor(t.ty);
    }

    RenderContext::Impl& mImpl;
    AffineTransform mToNode;  // target coordinates to those of the node being emitted
    std::string mUniformDecls;
    std::string mKernels;
    std::string mFunctions;
    std::vector<Uniform> mUniforms;
    std::vector<uint64_t> mKernelSerials;
    int mNext = 0;
    bool mOk = true;
    std::string mError;
};

std::string ShaderBuilder::emit(const Image& image, const Rect& request) {
    const std::string name = newName();
    if (image.isEmpty()) {
        mFunctions += "vec4 " + name + "(vec2 p) { return vec4(0.0); }\n";
        return name;
    }
    const ImageNode& node = *image.node();
    std::string body;
    switch (node.kind) {
    case ImageNode::Kind::Source:
        return emitSource(node, name);
    case ImageNode::Kind::Color: {
        const Color& c = node.color;
        const std::string u = uniformVec(name + "_c", {c.red * c.alpha, c.green * c.alpha, c.blue * c.alpha, c.alpha});
        body = "    return " + u + ";\n";
        break;
    }
    case ImageNode::Kind::Transform: {
        const AffineTransform inv = node.transform.inverted();
        const AffineTransform outer = mToNode;
        mToNode = outer.concat(inv);
        const std::string child = emit(node.inputs[0], inv.apply(request));
        mToNode = outer;
        const std::string r0 = uniformVec(name + "_x", {inv.a, inv.c, inv.tx});
        const std::string r1 = uniformVec(name + "_y", {inv.b, inv.d, inv.ty});
        body = "    vec3 q = vec3(p, 1.0);\n    return " + child + "(vec2(dot(" + r0 + ", q), dot(" + r1 + ", q)));\n";
        break;
    }
    case ImageNode::Kind::Crop: {
        const std::string child = emit(node.inputs[0], request.intersection(node.rect));
        const Rect& r = node.rect;
        const std::string u = uniformVec(name + "_r", {r.minX(), r.minY(), r.maxX(), r.maxY()});
        body = "    if (!hv_inside(p, " + u + ")) return vec4(0.0);\n    return " + child + "(p);\n";
        break;
    }
    case ImageNode::Kind::Clamp: {
        const Rect& r = node.rect;
        // The part of the clamped extent the request reaches once clamped.
        auto clampTo = [](double v, double lo, double hi) { return std::min(std::max(v, lo), hi); };
        const double x0 = clampTo(request.minX(), r.minX(), r.maxX() - 1),
                     x1 = clampTo(request.maxX(), r.minX() + 1, r.maxX());
        const double y0 = clampTo(request.minY(), r.minY(), r.maxY() - 1),
                     y1 = clampTo(request.maxY(), r.minY() + 1, r.maxY());
        const std::string child = emit(node.inputs[0], Rect{x0, y0, x1 - x0, y1 - y0});
        // Clamp to the centres of the edge pixels so that the edges repeat exactly.
        const std::string u = uniformVec(name + "_r", {r.minX() + 0.5, r.minY() + 0.5, r.maxX() - 0.5, r.maxY() - 0.5});
        body = "    return " + child + "(clamp(p, " + u + ".xy, " + u + ".zw));\n";
        break;
    }
    case ImageNode::Kind::SourceOver: {
        const std::string fg = emit(node.inputs[0], request);
        const std::string bg = emit(node.inputs[1], request);
        body = "    vec4 a = " + fg + "(p);\n    return a + " + bg + "(p) * (1.0 - a.a);\n";
        break;
    }
    case ImageNode::Kind::Premultiply: {
        const std::string child = emit(node.inputs[0], request);
        body = "    return hv_premultiply(" + child + "(p));\n";
        break;
    }
    case ImageNode::Kind::Unpremultiply: {
        const std::string child = emit(node.inputs[0], request);
        body = "    return hv_unpremultiply(" + child + "(p));\n";
        break;
    }
    case ImageNode::Kind::Kernel:
        return emitKernel(node, name, request);
    }
    mFunctions += "vec4 " + name + "(vec2 p) {\n" + body + "}\n";
    return name;
}

std::string ShaderBuilder::emitSource(const ImageNode& node, const std::string& name) {
    const SourcePixels& px = *node.source;
    const auto up = mImpl.upload(node.source);
    const double w = px.width, h = px.height;
    const std::string size = uniformVec(name + "_s", {w, h, 1.0 / w, 1.0 / h});
    std::string body = "    if (!hv_inside(p, vec4(0.0, 0.0, " + size + ".xy))) return vec4(0.0);\n";
    const uint32_t f = px.pixelFormat;
    if (isYuv420(f) || isYuv422(f)) {
        Uniform m;
        m.name = name + "_m";
        m.type = Uniform::Type::M4;
        yuvMatrix(px.bt601, f == media::kPixelFormat_420YpCbCr8BiPlanarFullRange, m.v);
        const std::string mat = uniform("mat4", m);
        const std::string t0 = texture2D(name + "_t0", up.planes[0].id);
        if (isYuv420(f) && !pixelAligned()) {
            // Scaled or turned: filtered chroma is as good as it needs to be.
            const std::string t1 = texture2D(name + "_t1", up.planes[1].id);
            body += "    vec2 uv = vec2(p.x, " + size + ".y - p.y) * " + size +
                    ".zw;\n"
                    "    vec4 yuv = vec4(texture(" +
                    t0 + ", uv).r, texture(" + t1 +
                    ", uv).rg, 1.0);\n"
                    "    return vec4(clamp((" +
                    mat + " * yuv).rgb, 0.0, 1.0), 1.0);\n";
        } else if (isYuv420(f)) {
            const std::string t1 = texture2D(name + "_t1", up.planes[1].id);
            // Chroma is filtered by hand in full precision (samples centred in
            // their 2 x 2 blocks); filtering 8-bit textures would round it.
            // Luma is read at its pixel centres: fetched, not filtered.
            body += "    vec2 q = vec2(p.x, " + size +
                    ".y - p.y);\n"
                    "    vec2 c = q * 0.5 - 0.5;\n    vec2 c0 = floor(c);\n    vec2 fr = c - c0;\n"
                    "    ivec2 i = ivec2(c0);\n    ivec2 hi = textureSize(" +
                    t1 +
                    ", 0) - 1;\n"
                    "    vec2 c00 = texelFetch(" +
                    t1 +
                    ", clamp(i, ivec2(0), hi), 0).rg;\n"
                    "    vec2 c10 = texelFetch(" +
                    t1 +
                    ", clamp(i + ivec2(1, 0), ivec2(0), hi), 0).rg;\n"
                    "    vec2 c01 = texelFetch(" +
                    t1 +
                    ", clamp(i + ivec2(0, 1), ivec2(0), hi), 0).rg;\n"
                    "    vec2 c11 = texelFetch(" +
                    t1 +
                    ", clamp(i + ivec2(1, 1), ivec2(0), hi), 0).rg;\n"
                    "    vec2 cbcr = mix(mix(c00, c10, fr.x), mix(c01, c11, fr.x), fr.y);\n"
                    "    vec4 yuv = vec4(texelFetch(" +
                    t0 +
                    ", ivec2(q), 0).r, cbcr, 1.0);\n"
                    "    return vec4(clamp((" +
                    mat + " * yuv).rgb, 0.0, 1.0), 1.0);\n";
        } else {
            // Packed 4:2:2: one texel holds two pixels, so filter by hand.
            const bool uyvy = f == media::kPixelFormat_422YpCbCr8;
            mFunctions += "vec3 " + name +
                          "_px(ivec2 i) {\n"
                          "    i = clamp(i, ivec2(0), ivec2(" +
                          size +
                          ".xy) - 1);\n"
                          "    vec4 t = texelFetch(" +
                          t0 + ", ivec2(i.x / 2, i.y), 0);\n" +
                          (uyvy ? "    vec4 yuv = vec4((i.x & 1) == 0 ? t.g : t.a, t.r, t.b, 1.0);\n"
                                : "    vec4 yuv = vec4((i.x & 1) == 0 ? t.r : t.b, t.g, t.a, 1.0);\n") +
                          "    return clamp((" + mat + " * yuv).rgb, 0.0, 1.0);\n}\n";
            body += "    vec2 q = vec2(p.x, " + size +
                    ".y - p.y) - 0.5;\n"
                    "    vec2 fl = floor(q);\n    vec2 fr = q - fl;\n    ivec2 i = ivec2(fl);\n"
                    "    vec3 top = mix(" +
                    name + "_px(i), " + name +
                    "_px(i + ivec2(1, 0)), fr.x);\n"
                    "    vec3 bottom = mix(" +
                    name + "_px(i + ivec2(0, 1)), " + name +
                    "_px(i + ivec2(1, 1)), fr.x);\n"
                    "    return vec4(mix(top, bottom, fr.y), 1.0);\n";
        }
    } else {
        const std::string t0 = texture2D(name + "_t0", up.planes[0].id);
        if (pixelAligned()) {
            // Read at pixel centres: a fetch gives what filtering would.
            body += "    return texelFetch(" + t0 + ", ivec2(p.x, " + size + ".y - p.y), 0);\n";
        } else {
            body += "    return texture(" + t0 + ", vec2(p.x, " + size + ".y - p.y) * " + size + ".zw);\n";
        }
    }
    mFunctions += "vec4 " + name + "(vec2 p) {\n" + body + "}\n";
    return name;
}

std::string ShaderBuilder::emitKernel(const ImageNode& node, const std::string& name, const Rect& request) {
    const Kernel& kernel = *node.kernel;
    if (std::find(mKernelSerials.begin(), mKernelSerials.end(), kernel.serial()) == mKernelSerials.end()) {
        mKernelSerials.push_back(kernel.serial());
        mKernels += "// kernel " + kernel.name() + "\n" + kernel.body() + "\n";
    }
    const Rect needed = request.intersection(node.extent);
    std::string body;
    std::string call = kernel.entryName() + "(";
    int imageIndex = 0;
    for (size_t i = 0; i < node.arguments.size(); ++i) {
        const KernelParam& param = kernel.params()[i];
        const auto& arg = node.arguments[i].value;
        const std::string argName = name + "_" + std::to_string(i);
        if (i) call += ", ";
        switch (param.type) {
        case KernelParamType::Sample: {
            const std::string child = emit(std::get<Image>(arg), needed);
            body += "    vec4 a" + std::to_string(i) + " = " + child + "(p);\n";
            call += "a" + std::to_string(i);
            break;
        }
        case KernelParamType::Sampler: {
            const Image& input = std::get<Image>(arg);
            Rect roi = node.roi ? node.roi(imageIndex, needed) : needed;
            // One pixel of transparency around the input's own extent, so that
            // reads past its edge (clamped to the texture) find nothing.
            roi = roi.intersection(input.extent().insetBy(-1, -1)).integral();
            gl::Texture texture;
            GLuint sampler = 0;
            const ImageNode* in = input.node().get();
            if (in && in->kind == ImageNode::Kind::Source && mImpl.borderClamp && !isYuv420(in->source->pixelFormat) &&
                !isYuv422(in->source->pixelFormat)) {
                // An RGBA source is read straight from its upload; its border
                // is transparent, as the image is outside its extent.
                texture = mImpl.upload(in->source).planes[0];
                roi = input.extent();
                sampler = mImpl.resources.borderSampler();
            } else if (roi.isEmpty() || roi.isInfinite()) {
                // Nothing of the input is read: a transparent pixel stands in.
                roi = Rect{0, 0, 1, 1};
                if (!mImpl.materialise(Image(), roi, texture)) fail("intermediate texture failed");
            } else if (!mImpl.materialise(input, roi, texture)) {
                fail("intermediate texture failed");
            }
            const std::string t = texture2D(argName, texture.id, sampler);
            const std::string r = uniformVec(argName + "_hvrect", {roi.x, roi.y, roi.width, roi.height});
            const Rect e = input.extent();
            const std::string x = uniformVec(argName + "_hvextent", {e.x, e.y, e.width, e.height});
            call += t + ", " + r + ", " + x;
            break;
        }
        case KernelParamType::Float: {
            const double v = std::holds_alternative<double>(arg) ? std::get<double>(arg) : double(std::get<int>(arg));
            call += uniformVec(argName, {v});
            break;
        }
        case KernelParamType::Int: {
            Uniform u;
            u.name = argName;
            u.type = Uniform::Type::I1;
            u.i = std::holds_alternative<int>(arg) ? std::get<int>(arg) : int(std::get<double>(arg));
            call += uniform("int", u);
            break;
        }
        case KernelParamType::Vec2:
        case KernelParamType::Vec3:
        case KernelParamType::Vec4: {
            const Vector& v = std::get<Vector>(arg);
            if (v.count == 2) call += uniformVec(argName, {v.v[0], v.v[1]});
            if (v.count == 3) call += uniformVec(argName, {v.v[0], v.v[1], v.v[2]});
            if (v.count == 4) call += uniformVec(argName, {v.v[0], v.v[1], v.v[2], v.v[3]});
            break;
        }
        case KernelParamType::Cube: {
            Uniform u;
            u.name = argName;
            u.type = Uniform::Type::Tex3D;
            u.texture = mImpl.resources.cubeTexture(std::get<std::shared_ptr<const CubeData>>(arg));
            call += uniform("sampler3D", u);
            break;
        }
        }
        if (param.type == KernelParamType::Sample || param.type == KernelParamType::Sampler) ++imageIndex;
    }
    call += ")";
    mFunctions += "vec4 " + name + "(vec2 p) {\n" + extentCheck(node.extent) + body + "    hv_dc = p;\n    return " +
                  call + ";\n}\n";
    return name;
}

// Sets the builder's uniforms on the program in use, textures on units from 0.
void setUniforms(gl::Program& program, const std::vector<Uniform>& uniforms) {
    int unit = 0;
    for (const Uniform& u : uniforms) {
        const GLint loc = program.location(u.name);
        switch (u.type) {
        case Uniform::Type::F1:
            glUniform1f(loc, u.v[0]);
            break;
        case Uniform::Type::F2:
            glUniform2f(loc, u.v[0], u.v[1]);
            break;
        case Uniform::Type::F3:
            glUniform3f(loc, u.v[0], u.v[1], u.v[2]);
            break;
        case Uniform::Type::F4:
            glUniform4f(loc, u.v[0], u.v[1], u.v[2], u.v[3]);
            break;
        case Uniform::Type::I1:
            glUniform1i(loc, u.i);
            break;
        case Uniform::Type::M4:
            glUniformMatrix4fv(loc, 1, GL_FALSE, u.v);
            break;
        case Uniform::Type::Tex2D:
        case Uniform::Type::Tex3D:
            glActiveTexture(GL_TEXTURE0 + unit);
            glBindTexture(u.type == Uniform::Type::Tex2D ? GL_TEXTURE_2D : GL_TEXTURE_3D, u.texture);
            glBindSampler(GLuint(unit), u.sampler);
            glUniform1i(loc, unit++);
            break;
        }
    }
}

// The layers of a source-over stack, bottom first. Crops and transforms of a
// stack apply to each of its layers.
void flatten(const Image& image, std::vector<Image>& out) {
    if (image.isEmpty()) return;
    const ImageNode& node = *image.node();
    if (node.kind == ImageNode::Kind::SourceOver) {
        flatten(node.inputs[1], out);
        flatten(node.inputs[0], out);
        return;
    }
    if ((node.kind == ImageNode::Kind::Crop || node.kind == ImageNode::Kind::Transform) && node.inputs[0].node() &&
        node.inputs[0].node()->kind == ImageNode::Kind::SourceOver) {
        const ImageNode& stack = *node.inputs[0].node();
        for (const Image* layer : {&stack.inputs[1], &stack.inputs[0]}) {
            flatten(node.kind == ImageNode::Kind::Crop ? layer->imageByCroppingToRect(node.rect)
                                                       : layer->imageByApplyingTransform(node.transform),
                    out);
        }
        return;
    }
    out.push_back(image);
}

}  // namespace

namespace {

// A dissolve (a mix of two pictures by a fixed amount) at the top of a recipe:
// drawn as the first picture, then the second blended over it with the amount
// as a constant, so that the first keeps its layers.
bool isDissolve(const Image& image, Image& from, Image& to, double& amount) {
    if (image.isEmpty() || image.node()->kind != ImageNode::Kind::Kernel) return false;
    const ImageNode& node = *image.node();
    if (node.kernel->name() != "hv_dissolve" || node.arguments.size() != 3) return false;
    const double* t = std::get_if<double>(&node.arguments[2].value);
    if (!t) return false;
    from = std::get<Image>(node.arguments[0].value);
    to = std::get<Image>(node.arguments[1].value);
    amount = *t;
    return true;
}

// The layers of a recipe as they will be drawn onto `rect`: a one-colour
// bottom layer becomes the clear colour; layers hidden under opaque layers
// above them are left out; layers opaque over all they cover need no blending.
struct LayerPlan {
    std::vector<Image> layers;
    size_t first = 0;               // the first layer drawn as a quad (1 when the bottom is a clear)
    float clear[4] = {0, 0, 0, 0};  // premultiplied RGBA
    std::vector<Rect> areas;        // each layer's part of the target
    std::vector<char> drawn;        // not hidden
    std::vector<char> opaque;       // alpha 1 over all of its area
};

LayerPlan planLayers(const Image& image, const Rect& rect, const SourceOpacity& rgbaOpaque) {
    LayerPlan plan;
    flatten(image, plan.layers);
    const size_t n = plan.layers.size();
    if (n > 0) {
        if (const std::optional<Color> c = constantColorOver(plan.layers[0], rect)) {
            plan.clear[0] = float(c->red * c->alpha), plan.clear[1] = float(c->green * c->alpha);
            plan.clear[2] = float(c->blue * c->alpha), plan.clear[3] = float(c->alpha);
            plan.first = 1;
        }
    }
    plan.areas.resize(n);
    plan.drawn.assign(n, 0);
    plan.opaque.assign(n, 0);
    for (size_t i = plan.first; i < n; ++i) plan.areas[i] = plan.layers[i].extent().intersection(rect);
    // The lowest layer with something to draw: what lies under a layer
    // above it (beyond the clear) is worth reading alpha bytes to hide.
    size_t lowest = n;
    for (size_t i = plan.first; i < n && lowest == n; ++i) {
        if (!plan.areas[i].isEmpty()) lowest = i;
    }
    std::vector<Rect> covers;
    for (size_t i = n; i-- > plan.first;) {
        const Rect& area = plan.areas[i];
        if (area.isEmpty() || coveredBy(area, covers)) continue;
        plan.drawn[i] = 1;
        const Rect opaque =
            wholePixelsInside(opaqueRect(plan.layers[i], i > lowest ? rgbaOpaque : SourceOpacity()).intersection(area));
        if (opaque.isEmpty()) continue;
        covers.push_back(opaque);
        plan.opaque[i] = coveredBy(area, {opaque});
    }
    return plan;
}

// The one layer a recipe shows over `rect` when it alone covers all of it with
// alpha 1 (everything under it, a clear included, is hidden); none otherwise.
std::optional<Image> soleOpaqueLayer(const Image& image, const Rect& rect, const SourceOpacity& opacity) {
    Image from, to;
    double amount = 0;
    if (isDissolve(image, from, to, amount)) return std::nullopt;
    const LayerPlan plan = planLayers(image, rect, opacity);
    std::optional<size_t> sole;
    for (size_t i = plan.first; i < plan.layers.size(); ++i) {
        if (!plan.drawn[i]) continue;
        if (sole) return std::nullopt;
        sole = i;
    }
    if (!sole || !plan.opaque[*sole] || plan.areas[*sole] != rect) return std::nullopt;
    return plan.layers[*sole];
}

// The frame whose own BGRA bytes `layer` is over `rect`, pixel for pixel: it
// fills `rect` exactly, and the crops and clamps around it keep all of `rect`.
std::shared_ptr<const SourcePixels> unchangedBgraSource(const Image& layer, const Rect& rect) {
    for (const ImageNode* node = layer.node().get(); node;) {
        switch (node->kind) {
        case ImageNode::Kind::Crop:
        case ImageNode::Kind::Clamp:
            if (node->rect.intersection(rect) != rect) return nullptr;
            node = node->inputs[0].node().get();
            break;
        case ImageNode::Kind::Source: {
            const SourcePixels& px = *node->source;
            // Frames, not bitmaps (those are drawn from their kept upload).
            const bool same =
                node->extent == rect && px.pixelFormat == media::kPixelFormat_32BGRA && px.planes[0] && !px.immutable;
            return same ? node->source : nullptr;
        }
        default:
            return nullptr;
        }
    }
    return nullptr;
}

// A layer that is an RGBA-type frame as it is, moved, scaled, cropped or clamped.
bool isPlainFrame(const Image& layer) {
    for (const ImageNode* node = layer.node().get(); node;) {
        switch (node->kind) {
        case ImageNode::Kind::Crop:
        case ImageNode::Kind::Clamp:
        case ImageNode::Kind::Transform:
            node = node->inputs[0].node().get();
            break;
        case ImageNode::Kind::Source: {
            const uint32_t f = node->source->pixelFormat;
            return !isYuv420(f) && !isYuv422(f);
        }
        default:
            return false;
        }
    }
    return false;
}

// The encoder's picture is drawn as RGBA targets of a quarter of its width
// and 1/R of its height: the fragment at (i, j) makes the 4 x R pixels at
// columns 4i...4i+3 of rows Rj...Rj+R-1 (from the top), writing the luma of
// row Rj+a to target a and the Cb/Cr pairs of chroma row Rj/2+c to target
// R+c. Read back with the right row lengths, the targets lay the two planes
// of 4:2:0 bi-planar video out as they are in memory. Each colour is taken
// over black (premultiplied colour as it is), each channel raised to the
// gamma, then converted with BT.709 into video range. A chroma sample is the
// mean of its two columns, over rows 2k-1...2k+2 weighted 1, 3, 3, 1 (edge
// rows repeat): the filter of the software scaler the encoder used before,
// so that the pictures stay as they were. R is 4 where the targets allow
// (fewer colours made twice for the chroma filter), else 2.
using EncoderLayout = RenderContext::Impl::EncoderLayout;

// Each channel of `rgb` (0...1) raised to `gamma`.
std::string gammaCode(double gamma) {
    if (gamma == 1) return "";
    if (std::fabs(gamma - 1) > 0.1) return "    rgb = pow(rgb, vec3(" + glslFloat(gamma) + "));\n";
    // Near 1: c^g = c * e^t with t = (g - 1) ln c, small for every c that
    // matters, so e^t is a short series and ln c need not be exact (its error
    // is scaled by g - 1): the float's exponent and a quadratic in its
    // mantissa. Far cheaper than pow() on a software rasteriser; within 0.05
    // of a level of it at 1.05, 0.09 at the ends of the range.
    return "    {\n"
           "        ivec3 bits = floatBitsToInt(max(rgb, vec3(1e-6)));\n"
           "        vec3 m = intBitsToFloat((bits & 0x007FFFFF) | 0x3F800000);\n"
           "        vec3 l = vec3((bits >> 23) - 128) + (-0.34484843 * m + 2.02466578) * m - 0.67487759;\n"
           "        vec3 t = l * " +
           glslFloat((gamma - 1) * std::log(2.0)) +
           ";\n"
           "        rgb *= 1.0 + t * (1.0 + t * (0.5 + t * (1.0 / 6.0 + t * (1.0 / 24.0))));\n"
           "    }\n";
}

std::string encoderMain(const std::string& root, double gamma, const EncoderLayout& layout) {
    const int R = layout.rows;
    std::string s = "uniform vec2 hv_outSize;\n";
    for (int t = 0; t < layout.targets(); ++t)
        s += "layout(location = " + std::to_string(t) + ") out vec4 hv_out" + std::to_string(t) + ";\n";
    s += "const vec3 hv_kY = vec3(0.2126, 0.7152, 0.0722);\n"
         "vec3 hv_encoderRgb(float x, float row) {\n"
         "    row = clamp(row, 0.0, hv_outSize.y - 1.0);\n"
         "    vec4 c = " +
         root +
         "(vec2(x + 0.5, hv_outSize.y - row - 0.5));\n"
         "    float a = clamp(c.a, 0.0, 1.0);\n"
         "    vec3 rgb = a > 0.0 ? clamp(c.rgb / a, 0.0, 1.0) : vec3(0.0);\n" +
         gammaCode(gamma) +
         "    return rgb * a;\n"
         "}\n"
         "float hv_y(vec3 c) { return dot(c, hv_kY) * (219.0 / 255.0) + 16.0 / 255.0; }\n"
         "vec2 hv_cbcr(vec3 c) {\n"
         "    float y = dot(c, hv_kY);\n"
         "    return vec2((c.b - y) / 1.8556, (c.r - y) / 1.5748) * (224.0 / 255.0) + 128.0 / 255.0;\n"
         "}\n"
         "void main() {\n"
         "    float x = floor(gl_FragCoord.x) * 4.0, r = floor(gl_FragCoord.y) * " +
         std::to_string(R) + ".0;\n";
    // q<row + 1>_<column>: the colours of rows -1...R of the block.
    auto q = [](int row, int column) { return "q" + std::to_string(row + 1) + "_" + std::to_string(column); };
    for (int row = -1; row <= R; ++row) {
        for (int column = 0; column < 4; ++column) {
            s += "    vec3 " + q(row, column) + " = hv_encoderRgb(x + " + std::to_string(column) + ".0, r + " +
                 std::to_string(row) + ".0);\n";
        }
    }
    for (int row = 0; row < R; ++row) {
        s += "    hv_out" + std::to_string(row) + " = vec4(";
        for (int column = 0; column < 4; ++column) s += (column ? ", hv_y(" : "hv_y(") + q(row, column) + ")";
        s += ");\n";
    }
    for (int c = 0; c < R / 2; ++c) {
        std::string pairs[2];
        for (int pair = 0; pair < 2; ++pair) {
            auto two = [&](int row) { return "(" + q(row, 2 * pair) + " + " + q(row, 2 * pair + 1) + ")"; };
            const int k = 2 * c;  // the chroma row's first luma row within the block
            pairs[pair] = "hv_cbcr((" + two(k - 1) + " + 3.0 * (" + two(k) + " + " + two(k + 1) + ") + " + two(k + 2) +
                          ") / 16.0)";
        }
        s += "    hv_out" + std::to_string(R + c) + " = vec4(" + pairs[0] + ", " + pairs[1] + ");\n";
    }
    s += "}\n";
    return s;
}

const GLenum kEncoderTargets[6] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1, GL_COLOR_ATTACHMENT2,
                                   GL_COLOR_ATTACHMENT3, GL_COLOR_ATTACHMENT4, GL_COLOR_ATTACHMENT5};

// Leaves a framebuffer of the encoder pass as the others expect it: one
// target, attachment 0, nothing attached.
void resetEncoderFramebuffer(GLuint framebuffer, const EncoderLayout& layout) {
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    for (int t = 0; t < layout.targets(); ++t)
        glFramebufferTexture2D(GL_FRAMEBUFFER, kEncoderTargets[t], GL_TEXTURE_2D, 0, 0);
    glDrawBuffers(1, kEncoderTargets);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
}

}  // namespace

void RenderContext::Impl::uploadDrawnSources(const Image& image, const Rect& rect) {
    Image from, to;
    double amount = 0;
    if (isDissolve(image, from, to, amount)) {
        if (!(amount >= 1)) uploadDrawnSources(from, rect);
        if (!(amount <= 0)) uploadSources(to);
        return;
    }
    const LayerPlan plan = planLayers(image, rect, [this](const SourcePixels& px) { return isOpaque(px); });
    for (size_t i = 0; i < plan.layers.size(); ++i) {
        if (plan.drawn[i]) uploadSources(plan.layers[i]);
    }
}

bool RenderContext::Impl::drawLayer(const Image& layer, const Rect& area, const Rect& rect, GLuint framebuffer,
                                    int width, int height, Blend blend, float amount, bool bgra) {
    ShaderBuilder builder(*this);
    const std::string root = builder.emit(layer, area);
    if (!builder.ok()) {
        platformLog("image: layer not drawn: %s", builder.error().c_str());
        return false;
    }
    std::string error;
    gl::Program* program = resources.program(builder.source(root, bgra), error);
    if (!program) {
        platformLog("image: layer not drawn: %s", error.c_str());
        return false;
    }
    // Building may have drawn intermediate textures elsewhere.
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glViewport(0, 0, width, height);
    glUseProgram(program->id);
    glUniform4f(program->location("hv_map"), float(rect.minX()), float(rect.maxY()), float(rect.width / width),
                float(rect.height / height));
    const float x0 = float((area.minX() - rect.minX()) / rect.width * 2 - 1);
    const float x1 = float((area.maxX() - rect.minX()) / rect.width * 2 - 1);
    const float y0 = float((rect.maxY() - area.maxY()) / rect.height * 2 - 1);
    const float y1 = float((rect.maxY() - area.minY()) / rect.height * 2 - 1);
    glUniform4f(program->location("hv_quad"), x0, y0, x1, y1);
    setUniforms(*program, builder.uniforms());
    glActiveTexture(GL_TEXTURE0);
    switch (blend) {
    case Blend::Replace:
        glDisable(GL_BLEND);
        break;
    case Blend::SourceOver:
        glEnable(GL_BLEND);
        glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        break;
    case Blend::Mix:
        glEnable(GL_BLEND);
        glBlendColor(0, 0, 0, amount);
        glBlendFunc(GL_CONSTANT_ALPHA, GL_ONE_MINUS_CONSTANT_ALPHA);
        break;
    }
    glBindVertexArray(resources.vertexArray());
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glDisable(GL_BLEND);
    ++stats.draws;
    return true;
}

bool RenderContext::Impl::drawImage(const Image& image, const Rect& rect, GLuint framebuffer, int width, int height,
                                    bool bgra) {
    Image from, to;
    double amount = 0;
    if (isDissolve(image, from, to, amount) && amount <= 0)
        return drawImage(from, rect, framebuffer, width, height, bgra);
    if (isDissolve(image, from, to, amount) && amount >= 1)
        return drawImage(to, rect, framebuffer, width, height, bgra);
    if (isDissolve(image, from, to, amount)) {
        bool ok = drawImage(from, rect, framebuffer, width, height, bgra);
        std::vector<Image> layers;
        flatten(to, layers);
        // The incoming picture is drawn over the whole target (transparent
        // outside its extent); several layers are first drawn into a texture.
        Image incoming = layers.size() <= 1 ? to : Image();
        if (layers.size() > 1) {
            auto copy = KernelStore::generalKernelNamed("hv_copy");
            if (!copy) return false;
            incoming = copy->applyWithExtent(to.extent(), [](int, const Rect& r) { return r; }, {to});
        }
        ok = drawLayer(incoming, rect, rect, framebuffer, width, height, Blend::Mix, float(amount), bgra) && ok;
        return ok;
    }

    const LayerPlan plan = planLayers(image, rect, [this](const SourcePixels& px) { return isOpaque(px); });
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glViewport(0, 0, width, height);

    float clear[4] = {plan.clear[0], plan.clear[1], plan.clear[2], plan.clear[3]};
    if (bgra) std::swap(clear[0], clear[2]);
    glDisable(GL_BLEND);
    glClearColor(clear[0], clear[1], clear[2], clear[3]);
    glClear(GL_COLOR_BUFFER_BIT);

    bool ok = true;
    for (size_t li = plan.first; li < plan.layers.size(); ++li) {
        if (!plan.drawn[li]) continue;
        const Rect& area = plan.areas[li];
        // An opaque layer, or the first layer over the whole (transparent)
        // target, needs no blending.
        const bool replace = plan.opaque[li] || (li == 0 && area == rect);
        ok = drawLayer(plan.layers[li], area, rect, framebuffer, width, height,
                       replace ? Blend::Replace : Blend::SourceOver, 1, bgra) &&
             ok;
    }
    return ok;
}

bool RenderContext::Impl::materialise(const Image& image, const Rect& rect, gl::Texture& out) {
    const int w = int(rect.width), h = int(rect.height);
    if (w <= 0 || h <= 0 || w > 16384 || h > 16384) {
        platformLog("image: intermediate of %dx%d refused", w, h);
        return false;
    }
    out = resources.acquireTexture(w, h, GL_RGBA8);
    frameTextures.push_back(out);
    // The texture may last have held an upload with its own swizzle and filter.
    glBindTexture(GL_TEXTURE_2D, out.id);
    setSwizzle(nullptr);
    setWrap();
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    const GLuint fb = resources.acquireFramebuffer();
    glBindFramebuffer(GL_FRAMEBUFFER, fb);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, out.id, 0);
    const bool ok = drawImage(image, rect, fb, w, h, false);
    resources.recycleFramebuffer(fb);
    ++stats.intermediatePasses;
    return ok;
}

Image RenderContext::Impl::textureImage(const gl::Texture& texture, bool bgra) {
    auto pixels = std::make_shared<SourcePixels>();
    pixels->pixelFormat = bgra ? media::kPixelFormat_32BGRA : media::kPixelFormat_32RGBA;
    pixels->width = texture.width;
    pixels->height = texture.height;
    glBindTexture(GL_TEXTURE_2D, texture.id);
    static const GLint kBgra[4] = {GL_BLUE, GL_GREEN, GL_RED, GL_ALPHA};
    setSwizzle(bgra ? kBgra : nullptr);
    setWrap();
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // Found by upload() as this render's upload of these pixels; recycled with the uploads.
    uploads.push_back({pixels.get(), {texture, {}}});
    frameSources.push_back(pixels);
    auto node = std::make_shared<ImageNode>();
    node->kind = ImageNode::Kind::Source;
    node->extent = Rect{0, 0, double(texture.width), double(texture.height)};
    node->source = std::move(pixels);
    return Image(std::move(node));
}

RenderContext::Impl::EncoderLayout RenderContext::Impl::encoderLayout(int height) const {
    EncoderLayout layout;
    if (height % 4 == 0 && maxDrawBuffers >= 6) layout.rows = 4;
    return layout;
}

bool RenderContext::Impl::drawEncoderPass(const Image& picture, int width, int height, double gamma,
                                          GLuint framebuffer) {
    const EncoderLayout layout = encoderLayout(height);
    ShaderBuilder builder(*this);
    const std::string root = builder.emit(picture, Rect{0, 0, double(width), double(height)});
    if (!builder.ok()) {
        platformLog("image: encoder picture not drawn: %s", builder.error().c_str());
        return false;
    }
    std::string error;
    gl::Program* program = resources.program(builder.sourceWithMain(encoderMain(root, gamma, layout)), error);
    if (!program) {
        platformLog("image: encoder picture not drawn: %s", error.c_str());
        return false;
    }
    const int tw = (width + 3) / 4, th = height / layout.rows;
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    for (int t = 0; t < layout.targets(); ++t) {
        const gl::Texture texture = resources.acquireTexture(tw, th, GL_RGBA8);
        frameTextures.push_back(texture);
        glFramebufferTexture2D(GL_FRAMEBUFFER, kEncoderTargets[t], GL_TEXTURE_2D, texture.id, 0);
    }
    glDrawBuffers(layout.targets(), kEncoderTargets);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        platformLog("image: the encoder picture's targets are incomplete");
        return false;
    }
    glViewport(0, 0, tw, th);
    glUseProgram(program->id);
    glUniform4f(program->location("hv_quad"), -1, -1, 1, 1);
    glUniform2f(program->location("hv_outSize"), float(width), float(height));
    setUniforms(*program, builder.uniforms());
    glActiveTexture(GL_TEXTURE0);
    glDisable(GL_BLEND);
    glBindVertexArray(resources.vertexArray());
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    ++stats.draws;
    return true;
}

bool RenderContext::Impl::readEncoderPlanes(GLuint framebuffer, int width, int height, media::PixelBuffer& out) {
    const EncoderLayout layout = encoderLayout(height);
    const int R = layout.rows;
    const int tw = (width + 3) / 4, th = height / R;
    const size_t rowBytes = size_t(tw) * 4;
    const size_t lumaStride = out.bytesPerRowOfPlane(0), chromaStride = out.bytesPerRowOfPlane(1);
    if (lumaStride < rowBytes || chromaStride < rowBytes || lumaStride % 4 || chromaStride % 4) {
        platformLog("image: the %dx%d 4:2:0 buffer's rows are too narrow to be read into", width, height);
        return false;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // Target t holds every R-th row of luma from row t, or every (R/2)-th row
    // of chroma from row t - R.
    for (int t = 0; t < layout.targets(); ++t) {
        const bool luma = t < R;
        const size_t stride = luma ? lumaStride : chromaStride;
        const int every = luma ? R : R / 2;
        uint8_t* first = luma ? out.baseAddressOfPlane(0) + size_t(t) * lumaStride
                              : out.baseAddressOfPlane(1) + size_t(t - R) * chromaStride;
        glReadBuffer(kEncoderTargets[t]);
        glPixelStorei(GL_PACK_ROW_LENGTH, GLint(size_t(every) * stride / 4));
        glReadPixels(0, 0, tw, th, GL_RGBA, GL_UNSIGNED_BYTE, first);
    }
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    return true;
}

bool RenderContext::Impl::renderRegion(const Image& image, const Rect& bounds, const Destination* rgba,
                                       const RenderContext::EncoderPicture* encoder) {
    std::lock_guard<std::mutex> lock(mutex);
    stats = Statistics{};
    const int w = int(bounds.width), h = int(bounds.height);
    if (w <= 0 || h <= 0 || (!rgba && !encoder) || (rgba && !rgba->bytes)) return false;

    const SourceOpacity opacity = [this](const SourcePixels& px) { return isOpaque(px); };
    const std::optional<Image> sole = soleOpaqueLayer(image, bounds, opacity);
    // The shortest path: the picture is a frame's own BGRA bytes, copied out.
    std::shared_ptr<const SourcePixels> unchanged;
    if (rgba && rgba->format == GL_BGRA_EXT && sole) unchanged = unchangedBgraSource(*sole, bounds);
    if (unchanged) {
        const auto copyStart = Clock::now();
        for (int y = 0; y < h; ++y) {
            std::memcpy(rgba->bytes + size_t(y) * rgba->bytesPerRow,
                        unchanged->planes[0] + size_t(y) * unchanged->bytesPerRow[0], size_t(w) * 4);
        }
        stats.readbackMs = msSince(copyStart);
        if (!encoder) return true;
    }
    if (!makeCurrent()) return false;

    const auto drawStart = Clock::now();
    bool ok = true;
    // Every source goes up before the first draw, so that uploads never wait
    // for draws in flight.
    if (unchanged) {
        uploadSources(*sole);
    } else {
        uploadDrawnSources(image, bounds);
    }
    // The picture as the encoder pass reads it, and the rectangle it fills.
    Image picture;
    Rect pictureRect = bounds;
    GLuint fb = 0;
    gl::Texture target;
    const bool drawRgba = rgba && !unchanged;
    if (unchanged || (!rgba && sole && isPlainFrame(*sole))) {
        // The layer itself, a frame read as it is: drawn straight into the
        // encoder's picture (each pixel is read a second time for the chroma
        // filter, cheap for a frame, not for a worked picture).
        picture = *sole;
    } else {
        const bool bgra = drawRgba && rgba->format == GL_BGRA_EXT;
        target = resources.acquireTexture(w, h, GL_RGBA8);
        fb = resources.acquireFramebuffer();
        glBindFramebuffer(GL_FRAMEBUFFER, fb);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target.id, 0);
        ok = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        if (ok) ok = drawImage(image, bounds, fb, w, h, bgra);
        if (encoder) {
            picture = textureImage(target, bgra);  // recycled with the uploads
            pictureRect = Rect{0, 0, double(w), double(h)};
            target = gl::Texture{};
        }
    }
    GLuint encoderFb = 0;
    int ew = 0, eh = 0;
    if (encoder) {
        ew = encoder->buffer->width(), eh = encoder->buffer->height();
        const AffineTransform toEncoder =
            AffineTransform::translation(-pictureRect.x, -pictureRect.y)
                .concat(AffineTransform::scale(ew / pictureRect.width, eh / pictureRect.height));
        encoderFb = resources.acquireFramebuffer();
        if (ok) ok = drawEncoderPass(picture.imageByApplyingTransform(toEncoder), ew, eh, encoder->gamma, encoderFb);
    }
    glFinish();
    stats.drawMs = msSince(drawStart) - stats.uploadMs;

    const auto readStart = Clock::now();
    if (ok && drawRgba) {
        glBindFramebuffer(GL_FRAMEBUFFER, fb);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glPixelStorei(GL_PACK_ROW_LENGTH, GLint(rgba->bytesPerRow / 4));
        // Drawn with red and blue exchanged when BGRA is wanted: a plain copy out.
        glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba->bytes);
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    }
    if (ok && encoder) {
        encoder->buffer->lockBaseAddress(false);
        ok = readEncoderPlanes(encoderFb, ew, eh, *encoder->buffer);
        encoder->buffer->unlockBaseAddress(false);
    }
    const GLenum error = glGetError();
    if (error != GL_NO_ERROR) {
        platformLog("image: render failed (GL error 0x%x)", error);
        ok = false;
    }
    stats.readbackMs += msSince(readStart);

    if (encoderFb) {
        resetEncoderFramebuffer(encoderFb, encoderLayout(eh));
        resources.recycleFramebuffer(encoderFb);
    }
    resources.recycle(target);
    if (fb) resources.recycleFramebuffer(fb);
    endFrame();
    releaseCurrent();
    return ok;
}

// ---------------------------------------------------------------------------

std::unique_ptr<RenderContext> RenderContext::create(std::string* error) {
    auto fail = [&](const std::string& why) -> std::unique_ptr<RenderContext> {
        platformLog("image: no render context: %s", why.c_str());
        if (error) *error = why;
        return nullptr;
    };
    Display& shared = sharedDisplay();
    if (shared.display == EGL_NO_DISPLAY) return fail(shared.error);
    if (!eglBindAPI(EGL_OPENGL_ES_API)) return fail("OpenGL ES is not offered by EGL");

    auto impl = std::make_unique<Impl>();
    impl->display = shared.display;
    const EGLint contextAttributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 0, EGL_NONE};
    EGLConfig config = EGL_NO_CONFIG_KHR;
    if (!shared.noConfigContext) {
        const EGLint configAttributes[] = {EGL_SURFACE_TYPE,
                                           EGL_PBUFFER_BIT,
                                           EGL_RENDERABLE_TYPE,
                                           EGL_OPENGL_ES3_BIT,
                                           EGL_RED_SIZE,
                                           8,
                                           EGL_GREEN_SIZE,
                                           8,
                                           EGL_BLUE_SIZE,
                                           8,
                                           EGL_ALPHA_SIZE,
                                           8,
                                           EGL_NONE};
        EGLint count = 0;
        if (!eglChooseConfig(shared.display, configAttributes, &config, 1, &count) || count < 1) {
            return fail("no EGL configuration for OpenGL ES 3");
        }
        const EGLint pbufferAttributes[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
        impl->surface = eglCreatePbufferSurface(shared.display, config, pbufferAttributes);
        if (impl->surface == EGL_NO_SURFACE) return fail("no EGL pbuffer surface");
    }
    impl->context = eglCreateContext(shared.display, config, EGL_NO_CONTEXT, contextAttributes);
    if (impl->context == EGL_NO_CONTEXT) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "no OpenGL ES 3 context (EGL error 0x%x)", eglGetError());
        return fail(buf);
    }
    ++gLiveNativeContexts;
    if (!impl->makeCurrent()) return fail("the new context cannot be made current");
    const char* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    impl->renderer = name ? name : "unknown";
    GLint major = 0, minor = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    const char* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    impl->borderClamp =
        (major > 3 || (major == 3 && minor >= 2)) || (extensions && std::strstr(extensions, "_texture_border_clamp"));
    GLint drawBuffers = 4, attachments = 4;
    glGetIntegerv(GL_MAX_DRAW_BUFFERS, &drawBuffers);
    glGetIntegerv(GL_MAX_COLOR_ATTACHMENTS, &attachments);
    impl->maxDrawBuffers = std::min(drawBuffers, attachments);
    impl->releaseCurrent();
    return std::unique_ptr<RenderContext>(new RenderContext(std::move(impl)));
}

RenderContext::RenderContext(std::unique_ptr<Impl> impl) : mImpl(std::move(impl)) {}

RenderContext::~RenderContext() {
    std::lock_guard<std::mutex> lock(mImpl->mutex);
    if (mImpl->makeCurrent()) {
        mImpl->resources.destroy();
        mImpl->releaseCurrent();
    }
}

int RenderContext::liveNativeContexts() { return gLiveNativeContexts.load(); }

void RenderContext::failNextMakeCurrent() { gFailNextMakeCurrent = true; }

bool RenderContext::render(const Image& image, media::PixelBuffer& buffer) {
    return render(image, buffer, Rect{0, 0, double(buffer.width()), double(buffer.height())});
}

namespace {

bool isRgbaTarget(const media::PixelBuffer& buffer) {
    const uint32_t f = buffer.pixelFormat();
    if (f == media::kPixelFormat_32BGRA || f == media::kPixelFormat_32RGBA) return true;
    platformLog("image: cannot render into a %s buffer", media::fourCCString(f).c_str());
    return false;
}

}  // namespace

bool RenderContext::render(const Image& image, media::PixelBuffer& buffer, const Rect& bounds) {
    if (!isRgbaTarget(buffer)) return false;
    const Rect r = bounds.integral();
    if (r.isEmpty() || r.minX() < 0 || r.minY() < 0 || r.maxX() > buffer.width() || r.maxY() > buffer.height()) {
        platformLog("image: render bounds outside the %dx%d buffer", buffer.width(), buffer.height());
        return false;
    }
    buffer.lockBaseAddress(false);
    const size_t stride = buffer.bytesPerRow();
    Impl::Destination destination;
    destination.bytes = buffer.baseAddress() + size_t(buffer.height() - int(r.maxY())) * stride + size_t(r.minX()) * 4;
    destination.bytesPerRow = stride;
    destination.format = buffer.pixelFormat() == media::kPixelFormat_32BGRA ? GL_BGRA_EXT : GL_RGBA;
    const bool ok = mImpl->renderRegion(image, r, &destination, nullptr);
    buffer.unlockBaseAddress(false);
    return ok;
}

bool RenderContext::render(const Image& image, uint8_t* bgra, size_t bytesPerRow, const Rect& bounds) {
    const Rect r = bounds.integral();
    if (r.isEmpty() || r.isInfinite() || bytesPerRow < size_t(r.width) * 4 || bytesPerRow % 4) return false;
    Impl::Destination destination{bgra, bytesPerRow, GL_BGRA_EXT};
    return mImpl->renderRegion(image, r, &destination, nullptr);
}

bool RenderContext::render(const Image& image, int width, int height, media::PixelBuffer* rgba,
                           const EncoderPicture* encoder) {
    if (width <= 0 || height <= 0 || (!rgba && !(encoder && encoder->buffer))) return false;
    if (encoder && !encoder->buffer) encoder = nullptr;
    if (rgba && (!isRgbaTarget(*rgba) || rgba->width() != width || rgba->height() != height)) {
        if (rgba->width() != width || rgba->height() != height)
            platformLog("image: a %dx%d buffer cannot take a %dx%d render", rgba->width(), rgba->height(), width,
                        height);
        return false;
    }
    if (encoder) {
        const media::PixelBuffer& b = *encoder->buffer;
        if (b.pixelFormat() != media::kPixelFormat_420YpCbCr8BiPlanarVideoRange || b.width() % 2 || b.height() % 2) {
            platformLog("image: the encoder's picture must be 4:2:0 video range of even size, not %s %dx%d",
                        media::fourCCString(b.pixelFormat()).c_str(), b.width(), b.height());
            return false;
        }
    }
    Impl::Destination destination;
    if (rgba) {
        rgba->lockBaseAddress(false);
        destination = {rgba->baseAddress(), rgba->bytesPerRow(),
                       GLenum(rgba->pixelFormat() == media::kPixelFormat_32BGRA ? GL_BGRA_EXT : GL_RGBA)};
    }
    const bool ok =
        mImpl->renderRegion(image, Rect{0, 0, double(width), double(height)}, rgba ? &destination : nullptr, encoder);
    if (rgba) rgba->unlockBaseAddress(false);
    return ok;
}

media::PixelBufferRef RenderContext::renderToPool(const Image& image, media::PixelBufferPool& pool) {
    int32_t status = 0;
    media::PixelBufferRef buffer = pool.createPixelBuffer(&status);
    if (!buffer) {
        platformLog("image: no buffer from the pool: %d", status);
        return nullptr;
    }
    return render(image, *buffer) ? buffer : nullptr;
}

std::string RenderContext::rendererName() const { return mImpl->renderer; }

RenderContext::Statistics RenderContext::lastStatistics() const {
    std::lock_guard<std::mutex> lock(mImpl->mutex);
    return mImpl->stats;
}

}  // namespace hv::image
