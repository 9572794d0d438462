/*
 * Checks the drawn pictures by their pixels, not against stored images. Counting the inked pixels
 * shows that a picture is not blank, and comparing whole images shows that paired states differ.
 */
#include "ui/controls/ListIcons.h"

#include <QImage>

#include <gtest/gtest.h>

#include "tests/support/DestinationQtApp.h"

namespace hv {
namespace {

// Counts pixels more than half opaque, so faint antialiased edges do not pass for ink.
int inkedPixels(const QPixmap& picture) {
    const QImage image = picture.toImage();
    int inked = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) inked += qAlpha(image.pixel(x, y)) > 128;
    return inked;
}

// Each button's picture has something drawn at every size a row asks for,
// and the two states a button switches between look apart.
TEST(ListIcons, EveryNameIsDrawnAndEachPairOfStatesLooksApart) {
    // Pixmaps need a running Qt application, so this comes before the first picture.
    test::destinationQtApp();
    for (const char* name :
         {"lockbutton", "unlockbutton", "visible", "hidden", "outline", "playscene", "playsceneoutline", "smallplay",
          "smallpause", "speaker3", "trashicon", "opentrashicon", "upload"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(listIcon(name).isNull());
        // Integer division sets the bar: more than 12 inked pixels at size 16 and more than 51 at
        // size 32.
        for (int size : {16, 32}) EXPECT_GT(inkedPixels(listIconPixmap(name, size)), size * size / 20);
    }
    const std::pair<const char*, const char*> states[] = {{"lockbutton", "unlockbutton"},
                                                          {"visible", "hidden"},
                                                          {"smallplay", "smallpause"},
                                                          {"outline", "playsceneoutline"},
                                                          {"trashicon", "opentrashicon"}};
    for (const auto& [one, other] : states)
        EXPECT_NE(listIconPixmap(one).toImage(), listIconPixmap(other).toImage()) << one << " and " << other;
    EXPECT_TRUE(listIcon("").isNull()) << "a row with no picture shows none";
    EXPECT_TRUE(listIconPixmap("no such picture").isNull());
}

}  // namespace
}  // namespace hv
