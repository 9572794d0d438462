// The description kept for the next broadcast, filled into the field when a
// destination is picked: cut to the destination's limit in characters (as
// the field counts them), never in bytes and never inside a character; the
// field gets the same limit for what is typed or pasted later.
#include "app/controller/ViewController.h"

#include "tests/support/AppControllerFixture.h"

namespace hv::test {
namespace {

class ShortDescriptions : public AppFakeDestination {
public:
    using AppFakeDestination::AppFakeDestination;
    int descriptionMaxLength() override { return 140; }
};

class ViewControllerDetails : public AppControllerFixture {};

std::string repeated(const std::string& piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
}

TEST_F(ViewControllerDetails, APickedDestinationGetsTheDescriptionCutToItsLimitInWholeCharacters) {
    services.madeByTest = [&](DestinationKind kind, DestinationViewController* controller)
        -> std::unique_ptr<HVDestination> {
        if (kind != DestinationKind::Twitch) return nullptr;
        return std::make_unique<ShortDescriptions>(controller, *defaults, "Twitch");
    };
    services.built.push_back(DestinationKind::Twitch);
    ViewController& c = startUp();
    struct Case {
        const char* what;
        std::string kept, shown;
    };
    const Case cases[] = {
        {"200 Cyrillic letters (400 bytes)", repeated("ж", 200), repeated("ж", 140)},
        // Units 139 and 140 are one character: it is kept whole, not split.
        {"an emoji across the limit", repeated("a", 139) + "😀" + "bb", repeated("a", 139) + "😀"},
        {"a text within the limit", "Утренний эфир", "Утренний эфир"},
    };
    for (const Case& k : cases) {
        c.setCurrentDestination(DestinationKind::RecordOnly);
        c.destinationChanged();
        liveDouble.desc.clear();
        c.setVidaDesc(k.kept);
        c.setCurrentDestination(DestinationKind::Twitch);
        c.destinationChanged();
        loop.advance(0.1);
        EXPECT_EQ(liveDouble.desc, k.shown) << k.what;
        EXPECT_EQ(liveDouble.descMaxLength, 140) << k.what;
    }
}

}  // namespace
}  // namespace hv::test
