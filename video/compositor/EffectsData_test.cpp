/*
 * Exercises the effects record: its defaults, its copy and its hold on the backdrop buffer.
 * Buffers and filters are compared by pointer, so equality means the object is shared, not merely
 * alike. Ownership is read off the use count, and the last test has a second thread swap the
 * backdrop while the first copies the record.
 */
#include "video/compositor/EffectsData.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/media/PixelFormat.h"

namespace hv {
namespace {

// Makes a new buffer on each call, so the writer thread below doesn't hit the setter's early
// return for an unchanged buffer.
media::PixelBufferRef smallBuffer() { return media::PixelBuffer::create(8, 8, media::kPixelFormat_32BGRA); }

TEST(EffectsData, FreshRecordIsNeutralAndFills) {
    EffectsData e;
    EXPECT_TRUE(e.fitToFill());
    EXPECT_FALSE(e.chromaKey() || e.deinterlace() || e.transparent() || e.mirror() || e.rotate() || e.premultiplied());
    EXPECT_EQ(e.zoom(), 0);
    EXPECT_EQ(e.ptz(), 0);
    EXPECT_EQ(e.brightness() + e.tint() + e.gamma() + e.saturation() + e.temp(), 0);
    EXPECT_EQ(e.chromaKeyImage(), nullptr);
    EXPECT_EQ(e.clut(), nullptr);
    EXPECT_EQ(e.declutter(), nullptr);
}

TEST(EffectsData, CopyCarriesEveryFieldAndSharesTheBackdropAndLookup) {
    // Each value set below differs from its default (`fitToFill` starts true), so a field left out
    // of copy() fails its check.
    EffectsData e;
    auto backdrop = smallBuffer();
    auto lookup = image::Filter::filterWithName("CIColorCube");
    auto* declutter = reinterpret_cast<HVDeclutterer*>(&e);  // any address: the record never dereferences it
    e.setChromaKeyImage(backdrop);
    e.setChromaKey(true);
    e.setDeinterlace(true);
    e.setTransparent(true);
    e.setFitToFill(false);
    e.setMirror(true);
    e.setRotate(true);
    e.setPremultiplied(true);
    e.setThreshold(0.4f);
    e.setDespill(0.2f);
    e.setZoom(2);
    e.setPanX(0.25f);
    e.setPanY(0.75f);
    e.setPtz(1);
    e.setActualZoom(2);
    e.setBrightness(0.1f);
    e.setTint(0.2f);
    e.setGamma(0.3f);
    e.setSaturation(0.4f);
    e.setTemp(0.5f);
    e.setDeclutter(declutter);
    e.setClut(lookup);

    auto c = e.copy();
    EXPECT_EQ(c->chromaKeyImage(), backdrop);
    EXPECT_EQ(c->clut(), lookup);
    EXPECT_EQ(c->declutter(), declutter);
    EXPECT_TRUE(c->chromaKey() && c->deinterlace() && c->transparent() && c->mirror() && c->rotate() &&
                c->premultiplied());
    EXPECT_FALSE(c->fitToFill());
    EXPECT_FLOAT_EQ(c->threshold(), 0.4f);
    EXPECT_FLOAT_EQ(c->despill(), 0.2f);
    EXPECT_FLOAT_EQ(c->zoom(), 2);
    EXPECT_FLOAT_EQ(c->panX(), 0.25f);
    EXPECT_FLOAT_EQ(c->panY(), 0.75f);
    EXPECT_FLOAT_EQ(c->ptz(), 1);
    EXPECT_FLOAT_EQ(c->actualZoom(), 2);
    EXPECT_FLOAT_EQ(c->brightness(), 0.1f);
    EXPECT_FLOAT_EQ(c->tint(), 0.2f);
    EXPECT_FLOAT_EQ(c->gamma(), 0.3f);
    EXPECT_FLOAT_EQ(c->saturation(), 0.4f);
    EXPECT_FLOAT_EQ(c->temp(), 0.5f);
}

TEST(EffectsData, SameBackdropTwiceKeepsOneReferenceAndRecordReleasesItsOwn) {
    auto backdrop = smallBuffer();
    {
        EffectsData e;
        e.setChromaKeyImage(backdrop);
        e.setChromaKeyImage(backdrop);
        // The setter's by-value parameter is gone once the call ends, so it doesn't count.
        EXPECT_EQ(backdrop.use_count(), 2);  // ours and the record's
    }
    EXPECT_EQ(backdrop.use_count(), 1);
}

TEST(EffectsData, CopyWhileAnotherThreadReplacesTheBackdropHoldsALiveBuffer) {
    EffectsData e;
    // Filled before the writer starts, so the null check in the loop holds from the first copy on.
    e.setChromaKeyImage(smallBuffer());
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        while (!stop) e.setChromaKeyImage(smallBuffer());
    });
    for (int i = 0; i < 2000; ++i) {
        auto c = e.copy();
        media::PixelBufferRef held = c->chromaKeyImage();
        ASSERT_NE(held, nullptr);
        EXPECT_EQ(held->width(), 8);  // still a whole buffer after the writer replaced it
    }
    // Raised before the join, which would otherwise wait for ever; the join in turn must come
    // before `e` and `stop`, captured by reference, go out of scope.
    stop = true;
    writer.join();
}

}  // namespace
}  // namespace hv
