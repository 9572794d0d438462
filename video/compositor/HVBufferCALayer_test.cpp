/*
 * Checks hit testing, point conversion, list copying and buffer caching on small hand-built layer
 * trees, without a compositor or a controller. A helper makes each node from a frame, a picture
 * and an optional change to its overlay, and the tests then ask the node or the root about chosen
 * points. Points have their origin at the lower left, so a small y means the bottom of a frame.
 * The size of the corner that always hits depends on a static backing scale shared by the whole
 * process, so the fixture puts it back to 1 around each test.
 */
#include "video/compositor/HVBufferCALayer.h"

#include <gtest/gtest.h>

namespace hv {
namespace {

// A 100 × 100 picture, opaque only in its left half.
QImage leftHalfOpaque() {
    QImage picture(100, 100, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, so the right half must be cleared, not just left alone.
    picture.fill(Qt::transparent);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 50; ++x) picture.setPixelColor(x, y, QColor(200, 30, 30));
    return picture;
}

OverlayLayerRef node(image::Rect bounds, QImage contents, std::function<void(HVOverlay&)> kind = nullptr) {
    auto overlay = std::make_shared<HVOverlay>();
    if (kind) kind(*overlay);
    auto layer = std::make_shared<OverlayLayer>();
    layer->setOverlay(overlay);
    layer->setContents(contents);
    layer->setBounds(bounds);
    return layer;
}

class OverlayLayerTreeTest : public ::testing::Test {
protected:
    void SetUp() override { OverlayLayer::setBackingScale(1); }
    void TearDown() override { OverlayLayer::setBackingScale(1); }
};

TEST_F(OverlayLayerTreeTest, ClicksOnTransparentPixelsFallThroughExceptInTheResizeCorner) {
    HVBufferCALayer root;
    auto below = node({0, 0, 400, 400}, QImage(), [](HVOverlay& o) { o.setIsMovie(true); });
    auto above = node({100, 100, 200, 200}, leftHalfOpaque());  // opaque over x 100 … 200
    root.addSublayer(below);
    root.addSublayer(above);
    // The 100 pixel picture fills a 200 wide frame: x 150 falls on column (150 - 100) / 2 = 25,
    // opaque, and x 250 on column 75, clear.
    EXPECT_EQ(root.hitTest({150, 200}), above);
    EXPECT_EQ(root.hitTest({250, 200}), below);  // transparent right half
    EXPECT_EQ(root.hitTest({295, 105}), above);  // lower right 20 × 20 corner
    // The corner spans x 280 to 300 and y 100 to 120, so x 275 is just outside it and the clear
    // pixel decides.
    EXPECT_EQ(root.hitTest({275, 105}), below);
    EXPECT_EQ(root.hitTest({500, 500}), nullptr);

    // The corner grows with the backing scale.
    OverlayLayer::setBackingScale(2);
    // At scale 2 the corner is 40 wide and starts at x 260.
    EXPECT_EQ(root.hitTest({265, 105}), above);
}

TEST_F(OverlayLayerTreeTest, TransparencyFollowsThePictureScaledToTheFrame) {
    auto layer = node({100, 100, 200, 100}, leftHalfOpaque());  // stretched 2 × wide
    EXPECT_FALSE(layer->pointIsTransparent({110, 110}));
    // Taken close to the edge of the opaque half: (195 - 100) / 2 = 47.5 is still inside the 50
    // opaque columns, while 205 gives 52.5 and is past them.
    EXPECT_FALSE(layer->pointIsTransparent({195, 190}));
    EXPECT_TRUE(layer->pointIsTransparent({205, 190}));
    EXPECT_TRUE(layer->pointIsTransparent({290, 110}));
}

TEST_F(OverlayLayerTreeTest, WholeFrameKindsAreHitAnywhereInside) {
    const QImage clear = [] {
        QImage p(10, 10, QImage::Format_ARGB32_Premultiplied);
        p.fill(Qt::transparent);
        return p;
    }();
    struct Case {
        const char* what;
        std::function<void(HVOverlay&)> kind;
        bool hit;
    } cases[] = {
        {"text without background", [](HVOverlay& o) { o.setIsText(true); }, true},
        {"text with a clear background",
         [](HVOverlay& o) {
             o.setIsText(true);
             o.setBkgndColor(image::Color{1, 1, 1, 0});
         },
         true},
        {"text with a visible background (transparent pixel)",
         [](HVOverlay& o) {
             o.setIsText(true);
             o.setBkgndColor(image::Color{1, 1, 1, 0.5});
         },
         false},
        {"movie", [](HVOverlay& o) { o.setIsMovie(true); }, true},
        {"ticker", [](HVOverlay& o) { o.setIsTicker(true); }, true},
        {"image", [](HVOverlay&) {}, false},
    };
    for (const Case& c : cases) {
        auto layer = node({0, 0, 100, 100}, clear, c.kind);
        // The point is in the upper left, away from the lower right corner, which would hit for
        // the plain image too.
        EXPECT_EQ(layer->containsPoint({10, 90}), c.hit) << c.what;
    }
}

TEST_F(OverlayLayerTreeTest, FullScreenWebOverlaysAreNeverHit) {
    HVBufferCALayer root;
    auto below = node({0, 0, 400, 400}, leftHalfOpaque(), [](HVOverlay& o) { o.setIsMovie(true); });
    auto web = node({0, 0, 400, 400}, QImage(), [](HVOverlay& o) {
        o.setIsWeb(true);
        o.setWebFullScreen(true);
    });
    root.addSublayer(below);
    root.addSublayer(web);
    // Both nodes cover the same frame and the web node is on top, so getting `below` shows that it
    // was passed over.
    EXPECT_EQ(root.hitTest({10, 10}), below);
    EXPECT_EQ(root.convertPoint({110, 120}, node({100, 100, 5, 5}, QImage())).x, 10);
    EXPECT_EQ(root.convertPoint({110, 120}, nullptr).y, 120);
}

TEST_F(OverlayLayerTreeTest, AddingANodeLeavesEarlierListsAlone) {
    HVBufferCALayer root;
    root.addSublayer(node({0, 0, 1, 1}, QImage()));
    const auto before = root.sublayers();
    root.addSublayer(node({0, 0, 1, 1}, QImage()));
    EXPECT_EQ(before.size(), 1u);
    EXPECT_EQ(root.sublayers().size(), 2u);
}

TEST_F(OverlayLayerTreeTest, CachedBufferIsTheContentsCopiedAndKeptOnceMade) {
    auto layer = node({0, 0, 100, 100}, leftHalfOpaque());
    layer->cacheImageBuffer();
    media::PixelBufferRef buffer = layer->imageBuffer();
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->width(), 100);
    EXPECT_EQ(buffer->pixelFormat(), media::kPixelFormat_32BGRA);
    buffer->lockBaseAddress(true);
    // Row 10, columns 10 and 80, at 4 bytes a pixel; rows are stepped by bytesPerRow because they
    // may be padded.
    const uint8_t* opaque = buffer->baseAddress() + 10 * buffer->bytesPerRow() + 10 * 4;
    const uint8_t* clear = buffer->baseAddress() + 10 * buffer->bytesPerRow() + 80 * 4;
    // The bytes lie in the order blue, green, red, alpha, so the colour (200, 30, 30) reads 30,
    // 30, 200, 255.
    EXPECT_EQ((std::array<int, 4>{opaque[0], opaque[1], opaque[2], opaque[3]}), (std::array<int, 4>{30, 30, 200, 255}));
    EXPECT_EQ(clear[3], 0);
    buffer->unlockBaseAddress(true);
    EXPECT_NE(layer->overlay()->poolManager(), nullptr);

    // Only being a different picture matters here, so its pixels stay unset.
    layer->setContents(QImage(8, 8, QImage::Format_ARGB32_Premultiplied));
    layer->cacheImageBuffer();
    EXPECT_EQ(layer->imageBuffer(), buffer);
}

}  // namespace
}  // namespace hv
