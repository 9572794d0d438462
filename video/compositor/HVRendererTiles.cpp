// The split-screen layout of a set of slots, the per-tile picture pipeline
// (orientation, deinterlace, lookup table, colour correction, circular mask,
// pan-tilt-zoom, mirror, rotation and placement), the picture-in-picture box
// and the single-buffer path of screen and movie frames.
#include <atomic>
#include <cmath>
#include <cstdio>
#include <new>
#include <vector>

#include "foundation/HalvoLogger.h"
#include "video/compositor/HVRenderer.h"
#include "video/compositor/CompositorViewController.h"

namespace hv {

using image::AffineTransform;
using image::Image;
using image::Rect;

namespace {

// A call without tiles holds the last picture for up to nine calls before it
// goes black; shared by every renderer.
std::atomic<int> gEmptyLayoutCount{0};
// Stays false until some layout has drawn a tile, and nothing here clears it again. Until then an
// empty call goes straight to black instead of holding the base.
std::atomic<bool> gLayoutDrewTiles{false};

// The digital zoom is kept below 3, where the working zoom 2 / (3 - zoom)
// would become infinite.
constexpr float kMaxDigitalZoom = 2.9f;

// Gives horizontal over vertical spacing, so spacings of 4 and 3 make each pixel 1.333 times as
// wide as it is high. A missing, incomplete or non-numeric attachment and a vertical spacing of 0
// all count as square pixels.
float pixelAspectOf(const media::PixelBuffer& buffer) {
    auto par = buffer.attachment(kPixelAspectRatioAttachment);
    if (!par || !par->is_object()) return 1;
    auto h = par->find("HorizontalSpacing");
    auto v = par->find("VerticalSpacing");
    if (h == par->end() || v == par->end() || !h->is_number() || !v->is_number()) return 1;
    double vs = v->get<double>();
    return vs != 0 ? float(h->get<double>() / vs) : 1.0f;
}

// A thousandth of a pixel absorbs the rounding left by a chain of double transforms, where an
// exact comparison could fail for a picture that does fill its clip.
bool nearlyEqual(const Rect& a, const Rect& b) {
    const double e = 1e-3;
    return std::fabs(a.x - b.x) < e && std::fabs(a.y - b.y) < e && std::fabs(a.width - b.width) < e &&
           std::fabs(a.height - b.height) < e;
}

}  // namespace

// Gathers the filled slots into tiles, asks splitScreenLayout for one placement per tile and draws
// them in order, each over the result of the one before. The main picture starts from black; the
// box is drawn over the caller's base.
Image HVRenderer::writeBuffer2_(const Buffers& buffers, const Surfaces& surfaces, const Effects* effects, int count,
                                const Image& base, int width, int height, bool isPIP, bool fitToFill) {
    std::vector<Tile> tiles;
    int rotation = 0;
    for (int i = 0; i < count && i < kRendererSlotCount && int(tiles.size()) < kMaxSplitScreenTiles; ++i) {
        Tile tile;
        if (buffers[i]) {
            tile.buffer = buffers[i];
            tile.width = buffers[i]->width();
            tile.height = buffers[i]->height();
            tile.pixelAspect = pixelAspectOf(*buffers[i]);
            // One rotation serves the whole layout. The last buffer with a numeric attachment
            // decides it, and both the shapes and the drawing of every tile use it.
            if (auto r = buffers[i]->attachment(kMovieRotationAttachment); r && r->is_number())
                rotation = int(r->get<double>());
        } else if (surfaces[i]) {
            tile.surface = surfaces[i];
            tile.width = surfaces[i]->width();
            tile.height = surfaces[i]->height();
        } else {
            continue;
        }
        // Effects go by slot number, not by tile number: with slot 0 empty, slot 1 becomes the
        // first tile but still gets the effects of slot 1.
        if (effects) tile.effects = (*effects)[i];
        tiles.push_back(std::move(tile));
    }

    if (tiles.empty()) {
        // The count is compared before it is raised, so the values 0 to 8 pass and the tenth empty
        // call in a row finds 9 and goes black.
        if (gLayoutDrewTiles && gEmptyLayoutCount <= 8) {
            ++gEmptyLayoutCount;
            return base;
        }
        return blackImage();
    }
    gEmptyLayoutCount = 0;
    gLayoutDrewTiles = true;

    std::shared_ptr<HVPIPSettings> settings = pipSettings();
    std::vector<SplitScreenTile> shapes;
    for (const Tile& tile : tiles) {
        // A tile fills its cell only when the caller and its own effects both agree; without
        // effects the caller alone decides.
        const bool fill = fitToFill && (!tile.effects || tile.effects->fitToFill());
        shapes.push_back({splitScreenAspect(tile.width, tile.height, tile.pixelAspect, rotation), fill});
    }
    const bool crop = !isPIP && settings && settings->cropSplitScreen();
    const std::vector<SplitScreenPlacement> placements = splitScreenLayout(shapes, width, height, isPIP, crop);

    // The circle needs a box with exactly one tile, and automatic sizing turns it off because the
    // box then takes the shape of the incoming picture.
    const bool roundMask = isPIP && tiles.size() == 1 && settings && settings->round() && !settings->automaticSizing();
    // Only a lone main picture may grow past its clip when zoomed; with several tiles it would
    // cover its neighbours.
    const bool extendForZoom = !isPIP && tiles.size() == 1;
    const double renderW = mContextWidth, renderH = mContextHeight;
    image::Point location = settings ? settings->location() : image::Point{};

    Image result = base;
    for (size_t k = 0; k < tiles.size() && k < placements.size(); ++k) {
        SplitScreenPlacement placement = placements[k];
        if (isPIP) {
            // The location is a fraction of the context measured from the top left: 0.025 of a
            // width of 1280 moves the box 32 pixels to the right.
            placement.clip.x += renderW * location.x;
            placement.clip.y += renderH * location.y;
        } else if (k == 0) {
            result = blackImage();
        }
        result = drawTile(tiles[k], rotation, placement, result, isPIP, roundMask, extendForZoom);
    }
    return result;
}

// The steps run in a fixed order, each on the result of the last: lookup table, temperature and
// tint, brightness, gamma, saturation. A value of 0 skips its step, and an empty filter output
// leaves the picture as it was.
Image HVRenderer::applyCorrections(Image picture, const EffectsData& e) {
    if (std::shared_ptr<image::Filter> clut = e.clut()) {
        // The lookup filter is shared with the input: apply a private copy.
        if (auto own = image::Filter::filterWithName(clut->name())) {
            for (const std::string& key : clut->inputKeys()) {
                if (key != image::kCIInputImageKey) own->setValue(key, clut->valueForKey(key));
            }
            own->setValue(image::kCIInputImageKey, picture);
            Image looked = own->outputImage();
            if (!looked.isEmpty()) picture = looked;
        }
    }
    // Parameters must be set before this runs, as the output is taken at once. The input is
    // emptied afterwards so that a filter that outlives the call does not hold on to the frame.
    auto apply = [&picture](image::Filter* filter) {
        if (!filter) return;
        filter->setValue(image::kCIInputImageKey, picture);
        Image out = filter->outputImage();
        filter->setValue(image::kCIInputImageKey, Image());
        if (!out.isEmpty()) picture = out;
    };
    if (e.tint() != 0 || e.temp() != 0) {
        if (tempAndTintFilter) {
            // A temp of 1 moves the target neutral from 6000 to 5000, and a tint of 1 sets its
            // second component to 50.
            tempAndTintFilter->setValue(image::kCIInputNeutralKey, image::Vector(6000, 0));
            tempAndTintFilter->setValue(image::kCIInputTargetNeutralKey,
                                        image::Vector(6000 - 1000 * double(e.temp()), 50 * double(e.tint())));
        }
        apply(tempAndTintFilter.get());
    }
    if (e.brightness() != 0) {
        if (exposureFilter) exposureFilter->setValue(image::kCIInputEVKey, double(e.brightness()) * 0.5);
        apply(exposureFilter.get());
    }
    if (e.gamma() != 0) {
        // Maps a gamma of -1, 0 and 1 to the powers 0.5, 1 and 1.5; a power above 1 darkens the
        // mid-tones.
        if (gammaFilter) gammaFilter->setValue(image::kCIInputPowerKey, double(e.gamma()) * 0.5 + 1);
        apply(gammaFilter.get());
    }
    if (e.saturation() != 0) {
        if (saturationFilter) {
            saturationFilter->setDefaults();
            saturationFilter->setValue(image::kCIInputSaturationKey, double(e.saturation()) + 1);
        }
        apply(saturationFilter.get());
    }
    return picture;
}

// Draws the declutterer's polygons into a bitmap of the tile's size and hands it back as the mask
// image. With no size or no memory it returns early, and the declutterer's present image stays in
// place.
void HVRenderer::redrawDeclutterTexture(HVDeclutterer& declutter, int width, int height) {
    HalvoLog("needToRedrawDeclutterTexture");
    if (width <= 0 || height <= 0) {
        fprintf(stderr, "Context not created!\n");
        return;
    }
    std::vector<uint8_t> bitmap;
    try {
        // Widening to size_t before multiplying keeps large sizes from overflowing int. The zero
        // fill leaves pixels outside the polygons fully transparent.
        bitmap.assign(size_t(width) * size_t(height) * 4, 0);
    } catch (const std::bad_alloc&) {
        fprintf(stderr, "Memory not allocated!\n");
        return;
    }
    // The hulls are in the still's pixels, top row first, like the frame's
    // own rows, so the mask lines up with the picture it keys.
    declutter.drawPolygonsForDeclutter_(bitmap.data(), width, height, size_t(width) * 4);
    declutter.setDeclutterImage(Image::imageWithBitmap(width, height, bitmap.data(), size_t(width) * 4));
}

namespace {

// Returns EXIF orientation codes: 3 is a half turn, 6 a quarter turn clockwise and 8 a quarter
// turn the other way. Any other angle gives 1, which leaves the picture unturned.
int orientationForRotation(int degrees) {
    if (degrees == 180) return 3;
    if (degrees == 90) return 6;
    if (degrees == -90) return 8;
    return 1;
}

}  // namespace

// Builds the tile from the bottom up: first the key's backdrop over the base, then the oriented,
// corrected and keyed or masked picture over that. Both go through compositeImage with the same
// clip and effects, so zoom, mirror and pan move them together.
Image HVRenderer::drawTile(const Tile& tile, int rotation, const SplitScreenPlacement& placement, const Image& base,
                           bool /*isPIP*/, bool roundMask, bool extendForZoom) {
    std::shared_ptr<EffectsData> record = tile.effects ? tile.effects : std::make_shared<EffectsData>();
    EffectsData& e = *record;

    // Working zoom and pan centre of pan-tilt-zoom.
    float zoom = 1, panX = 0.5f, panY = 0.5f;
    if (e.ptz() != 0 && e.zoom() > 1) {
        const float z = std::min(e.zoom(), kMaxDigitalZoom);
        // A zoom of 2 gives 1 / (1 - 0.5) = 2, 2.5 gives 1 / (1 - 0.75) = 4, and the limit of 2.9
        // gives about 20.
        zoom = 1 / (1 + (z - 1) * -0.5f);
        panX = e.panX();
        panY = e.panY();
    }
    // Must be stored before either compositeImage call below, which reads it back as the scale for
    // zooms of 1 and more.
    e.setActualZoom(zoom);
    const float u = placement.u, v = placement.v;
    const Rect viewPort{-u, -v, 2.0 * u, 2.0 * v};

    // Chroma key: the backdrop buffer may be replaced by another thread, so it is read once.
    const media::PixelBufferRef backdrop = e.chromaKeyImage();
    // Keying needs something to show through the removed colour: a backdrop picture or permission
    // to be transparent. With neither, the tile is drawn as an ordinary picture.
    const bool keying = e.chromaKey() && (backdrop || e.transparent());
    HVDeclutterer* declutter = keying ? e.declutter() : nullptr;
    if (declutter && declutter->needToRedrawDeclutterTexture())
        redrawDeclutterTexture(*declutter, tile.width, tile.height);

    Image under = base;
    if (keying && !e.transparent() && backdrop) {
        Image back = Image::imageWithPixelBuffer(backdrop);
        if (auto r = backdrop->attachment(kMovieRotationAttachment); r && r->is_number())
            back = back.imageByApplyingOrientation(orientationForRotation(int(r->get<double>())));
        // The backdrop is cut to the circle on its own, or its corners would remain visible around
        // the round picture.
        if (roundMask && roundKernel && !back.isEmpty()) {
            const Rect extent = back.extent();
            Image masked = roundKernel->applyWithExtent(
                extent, {back, float(extent.width), float(extent.height), zoom, panX, panY});
            if (!masked.isEmpty()) back = masked;
        }
        if (!back.isEmpty()) under = compositeImage(back, placement.clip, viewPort, base, e, extendForZoom);
    }

    Image picture = tile.buffer ? Image::imageWithPixelBuffer(tile.buffer) : Image::imageWithSurface(tile.surface);
    if (picture.isEmpty()) return under;
    if (e.premultiplied()) picture = picture.imageByPremultiplyingAlpha();
    if (rotation != 0) picture = picture.imageByApplyingOrientation(orientationForRotation(rotation));
    if (e.deinterlace() && deinterlaceKernel) {
        Image deinterlaced =
            deinterlaceKernel->applyWithExtent(picture.extent(), [](int, const Rect& r) { return r; }, {picture});
        if (!deinterlaced.isEmpty()) picture = deinterlaced;
    }
    // Kept from before the corrections because the keying kernel takes both versions of the
    // picture.
    const Image plain = picture;
    picture = applyCorrections(picture, e);

    if (keying && chromaKernel) {
        Image mask = declutter ? declutter->declutterImage() : Image();
        const bool useMask = declutter && declutter->haveHulls() && !mask.isEmpty();
        // The kernel needs a mask argument in any case. useMask is worked out first, so this plain
        // colour is passed with the flag at 0.
        if (mask.isEmpty()) mask = Image::imageWithColor(image::Color{0, 0, 0, 1});
        const float threshold = e.threshold();
        Image keyed = chromaKernel->applyWithExtent(
            picture.extent(),
            {picture, plain, mask, kChromaKeyColour, image::Vector(threshold, threshold + kChromaKeyRamp),
             useMask ? 1.0f : 0.0f, roundMask ? 1.0f : 0.0f, float(tile.width), float(tile.height), zoom, panX, panY});
        if (!keyed.isEmpty()) picture = keyed;
    } else if (roundMask && roundKernel) {
        const Rect extent = picture.extent();
        Image masked = roundKernel->applyWithExtent(
            extent, {picture, float(extent.width), float(extent.height), zoom, panX, panY});
        if (!masked.isEmpty()) picture = masked;
    }

    return compositeImage(picture, placement.clip, viewPort, under, e, extendForZoom);
}

// Chains one transform: the picture's corner to the origin, mirror, rotation and zoom about its
// centre, the inset by the view port, then scaling and moving onto the clip. Concatenation order
// matters, as each step works in the coordinates the previous one left.
Image HVRenderer::compositeImage(const Image& picture, const Rect& clip, const Rect& viewPort, const Image& base,
                                 EffectsData& e, bool extendForZoom) {
    const Rect E = picture.extent();
    const double ew = E.width, eh = E.height;
    if (!(ew > 0) || !(eh > 0)) return base;
    const double u = -viewPort.x, v = -viewPort.y;
    double x = clip.x, w = clip.width, h = clip.height;
    // Clips count from the top and images from the bottom: in a context 720 high, a clip at 511.2
    // with height 180 lands at 28.8.
    double y = double(mContextHeight) - clip.y - clip.height;  // bottom-left origin
    Rect cropRect{x, y, w, h};

    AffineTransform t = AffineTransform::translation(-E.x, -E.y);
    auto turnAboutCentre = [&](double scale) {
        t = t.concat(AffineTransform::translation(-ew / 2, -eh / 2));
        if (e.mirror()) t = t.concat(AffineTransform::scale(-1, 1));
        if (e.rotate()) t = t.concat(AffineTransform::rotation(M_PI));
        if (scale != 1) t = t.concat(AffineTransform::scale(scale, scale));
        t = t.concat(AffineTransform::translation(ew / 2, eh / 2));
    };
    if (e.ptz() == 0) {
        if (e.mirror() || e.rotate()) turnAboutCentre(1);
    } else {
        double k, tx, ty;
        if (e.zoom() < 1) {
            k = std::max(double(e.zoom()), 0.05);
            // Dividing by k cancels the later multiplication, so below a zoom of 1 the pan is a
            // fraction of the full picture: panX 0.75 moves it by a quarter of its width at any
            // such zoom.
            tx = (e.panX() - 0.5) / k;
            ty = (e.panY() - 0.5) / k;
        } else {
            k = e.actualZoom() > 0 ? e.actualZoom() : 1;
            // From a zoom of 1 the pan names the point brought to the middle. With panX 0.75 and k
            // 2 that point is scaled out to 1.0 of the width, and the shift of -0.25 × 2 returns
            // it to 0.5. Mirroring and rotating flip the side it lies on, hence the sign changes.
            tx = e.mirror() ? (e.panX() - 0.5) : -(e.panX() - 0.5);
            ty = -(e.panY() - 0.5);
            if (e.rotate()) {
                ty = -ty;
                tx = -tx;
            }
            // A clip 960 wide at x 160 with k 2 widens to x -800 and width 2880.
            if (extendForZoom) {
                // The zoomed picture may cover what would be bars around the clip.
                cropRect = Rect{x - w * (k - 1), y - h * (k - 1), w + 2 * w * (k - 1), h + 2 * h * (k - 1)};
            }
        }
        turnAboutCentre(k);
        t = t.concat(AffineTransform::translation(tx * ew * k, ty * eh * k));
    }
    // Shrinks the picture to the share u by v about its centre: with u 0.5 it starts at a quarter
    // of the width and spans half of it.
    t = t.concat(AffineTransform::translation((1 - u) * ew / (2 * u), (1 - v) * eh / (2 * v)))
            .concat(AffineTransform::scale(u, v))
            .concat(AffineTransform::scale(w / ew, h / eh))
            .concat(AffineTransform::translation(x, y));

    Image placed = picture.imageByApplyingTransform(t);
    // Clamping repeats the edge pixels outwards, so a clip on fractional pixels gets no
    // half-transparent rim. It makes the extent endless, so the crop has to follow.
    if (nearlyEqual(placed.extent(), Rect{x, y, w, h})) placed = placed.imageByClampingToExtent();
    placed = placed.imageByCroppingToRect(cropRect);
    return placed.imageByCompositingOverImage(base);
}

// Returns the frame's size only when the box shows a single phone picture, and a zero size
// otherwise. In a camera split the box shows the second buffer, so that is the one examined.
image::Size HVRenderer::nativePIPSize() {
    std::shared_ptr<HVPIPSettings> settings = pipSettings();
    if (!settings || !settings->visible()) return {};
    media::PixelBufferRef buffer;
    if (localpipimageCount == 1) {
        buffer = localpipImageBuffers[0];
    } else if (localpipimageCount == 2 && mSource == 0 && settings->camPIP()) {
        buffer = localpipImageBuffers[1];
    }
    if (!buffer) return {};
    auto ios = buffer->attachment(kIOSAttachment);
    const bool isIOS =
        ios && ((ios->is_boolean() && ios->get<bool>()) || (ios->is_number() && ios->get<double>() != 0));
    if (!isIOS) return {};
    return {double(buffer->width()), double(buffer->height())};
}

// A phone picture takes over the box's aspect, and when it goes the selected aspect comes back.
// The outline is updated only when the aspect really changes, not on each frame.
void HVRenderer::sizePIPBox(HVPIPSettings& settings, int& boxWidth, int& boxHeight) {
    image::Size size = settings.size();
    const image::Size native = nativePIPSize();
    bool changed = false;
    if (native.width != 0) {
        settings.setAutomaticSizing(true);
        const float a = float(native.width) / float(native.height);
        if (settings.aspect() != a) {
            settings.setAspect(a);
            changed = true;
        }
    } else if (settings.automaticSizing()) {
        settings.setAutomaticSizing(false);
        if (settings.aspect() != settings.selectedAspect()) {
            settings.setAspect(settings.selectedAspect());
            changed = true;
        }
    }
    if (changed) {
        // The size read at the top belongs to the old aspect, so it is read again.
        size = settings.size();
        if (CompositorViewController* main = CompositorViewController::sharedController())
            main->updatePIPOutlineOnMain();
    }
    boxWidth = int(size.width);
    boxHeight = int(size.height);
}

// Keeps the zoom window inside the last buffer, whose size must be stored first. At zoom 2 and
// depth 1 a 1280 × 720 buffer allows pans from 0 down to -640 and -360; at zoom 1 only 0 remains.
void HVRenderer::clampPan() {
    // Without a screen depth the pan is taken in pixels: never divide by 0.
    const float d = mScreenDepth > 0 ? float(mScreenDepth) : 1.0f;
    const float z = mZoom >= 1 ? float(mZoom) : 1.0f;
    const float W = float(mLastBufferX), H = float(mLastBufferY);
    if (mPanX > 0) mPanX = 0;
    if (mPanY > 0) mPanY = 0;
    if (H < H / z - mPanY * d) mPanY = -(H - H / z) / d;
    if (W < W / z - mPanX * d) mPanX = -(W - W / z) / d;
}

// Draws one frame with the zoom and pan attached to it, not the renderer's current ones. A frame
// without a pan attachment leaves the base as it is.
Image HVRenderer::writeBuffer_(const media::PixelBufferRef& buffer, const Image& base, int width, int height,
                               bool isPIP) {
    if (!buffer || width <= 0 || height <= 0) return base;
    const int W = buffer->width(), H = buffer->height();
    mLastBufferX = W;
    mLastBufferY = H;
    auto number = [&](const char* key, double fallback) {
        auto v = buffer->attachment(key);
        return v && v->is_number() ? v->get<double>() : fallback;
    };
    if (!buffer->attachment(kPanXAttachment)) return base;
    const double px = number(kPanXAttachment, 0), py = number(kPanYAttachment, 0);
    double z = number(kZoomAttachment, 1);
    // Written as a negation so that a NaN also becomes 1.
    if (!(z >= 1)) z = 1;
    const double zw = std::trunc(W / z), zh = std::trunc(H / z);
    clampPan();
    const double depth = mScreenDepth > 0 ? double(mScreenDepth) : 1.0;
    const double X = px * depth, Y = py * depth;
    const double A = double(width) / height;
    const double S = zw / zh;

    // For a 1280 × 720 frame at zoom 2 with a pan of -10, -20 and depth 1 the window is 640 × 360
    // at (10, 340), counted from the bottom left.
    Rect window{-X, (H - zh) + Y, zw, zh};
    Image under = base;
    if (std::fabs(S - A) > 0.02) {
        // The frame does not have the target's aspect yet: cut a window of
        // the target's aspect out of the zoom window.
        if (S >= 1) {
            // A 2000 × 1000 window for a 16:9 target keeps 1777 columns and starts 111.5 pixels
            // in.
            const double ww = std::min(std::trunc(A * zh), zw);
            window = Rect{-X + (zw - ww) / 2, (H - zh) + Y, ww, zh};
        } else {
            // A 1080 × 1920 window for a 16:9 target keeps 607 rows from its middle.
            const double wh = std::min(std::trunc(zw / A), zh);
            window = Rect{-X, (H - zh) + Y + (zh - wh) / 2, zw, wh};
        }
        if (!isPIP) under = blackImage();
    }

    const double renderW = mContextWidth, renderH = mContextHeight;
    Rect target{0, 0, renderW, renderH};
    if (isPIP) {
        std::shared_ptr<HVPIPSettings> settings = pipSettings();
        const image::Point location = settings ? settings->location() : image::Point{};
        target = Rect{renderW * location.x, renderH - renderH * location.y - height, double(width), double(height)};
    }
    Image picture = Image::imageWithPixelBuffer(buffer);
    picture = picture.imageByApplyingTransform(transform(AffineTransform::identity(), window, target));
    // The transform also places the parts of the frame outside the window, which would spill over
    // the picture around the box.
    if (isPIP) picture = picture.imageByCroppingToRect(target);
    return picture.imageByCompositingOverImage(under);
}

}  // namespace hv
