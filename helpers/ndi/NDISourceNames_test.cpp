// The helper's naming rules, as tables: names as text, guest feeds, the
// active-speaker labels, and which source is the studio's own output.
#include "helpers/ndi/NDISourceNames.h"

#include <gtest/gtest.h>

#include <set>

namespace hv::ndi_names {
namespace {

// Sends each label through splitGuestName as well, so a label that the marker split or the
// parenthesis trimming would damage fails here, not just one missing from the list.
TEST(NDISourceNames, EveryActiveSpeakerLabelIsKnownAndNothingElse) {
    const std::vector<std::string>& labels = activeSpeakerLabels();
    EXPECT_EQ(labels.size(), 41u);
    // A set drops duplicates, so an equal size shows that no label is listed twice.
    EXPECT_EQ(std::set<std::string>(labels.begin(), labels.end()).size(), 41u);
    int withMarks = 0;
    for (const std::string& label : labels) {
        EXPECT_TRUE(isActiveSpeaker(label)) << label;
        EXPECT_TRUE(isValidUTF8(label)) << label;
        // rfind with position 0 tests for a prefix: the label must still begin with both marks.
        if (label.rfind("\u200F\u200F", 0) == 0) ++withMarks;
        // Each label names a guest's feed "HOST (Skype - <label>)".
        const GuestName feed = splitGuestName("MACBOOK (Skype - " + label + ")");
        EXPECT_TRUE(feed.guest);
        EXPECT_TRUE(isActiveSpeaker(feed.name)) << label;
    }
    EXPECT_EQ(withMarks, 1);
    // Labels are compared byte for byte, so a change of case or one trailing space is enough to
    // miss.
    for (const char* other : {"active speaker", "Active Speaker ", "Guest One", ""}) EXPECT_FALSE(isActiveSpeaker(other));
}

TEST(NDISourceNames, GuestFeedsAreSplitAtEachMarker) {
    struct Case {
        const char* ndiName;
        bool guest, refused;
        const char* name;
    };
    // "live " takes its own space with it, while "[live]" and "live]" leave the space in front of
    // the guest's name. The refused preview keeps its full name and is not a guest.
    const Case cases[] = {
        {"MACBOOK (Skype - live Guest One)", true, false, "Guest One"},
        {"MACBOOK (Skype - Active Speaker)", true, false, "Active Speaker"},
        {"MACBOOK ([Skype - [live] Guest Two)", true, false, " Guest Two"},
        {"MACBOOK ([Skype - live] Guest Three)", true, false, " Guest Three"},
        {"MACBOOK ([Skype - Guest Four])", true, false, "Guest Four]"},
        {"MACBOOK (Skype - (Local))", false, true, "MACBOOK (Skype - (Local))"},
        {"STUDIO-PC (Camera One)", false, false, "STUDIO-PC (Camera One)"},
    };
    for (const Case& c : cases) {
        const GuestName result = splitGuestName(c.ndiName);
        EXPECT_EQ(result.guest, c.guest) << c.ndiName;
        EXPECT_EQ(result.refused, c.refused) << c.ndiName;
        EXPECT_EQ(result.name, c.name) << c.ndiName;
    }
}

TEST(NDISourceNames, NamesBecomeCleanTextOrNothing) {
    // "Café" in Mac Roman: é is 0x8E.
    EXPECT_EQ(decodeSourceName("HOST (Caf\x8E)"), "HOST (Café)");
    EXPECT_EQ(decodeSourceName("HOST (Café)"), "HOST (Café)");
    // The literal is broken before C because C is a hex digit and would otherwise be read as part
    // of the \x1b escape.
    EXPECT_EQ(decodeSourceName("A\tB\x1b" "C\x7f"), "ABC");
    // Valid UTF-8 with nothing left after cleaning, so there is no second try as Mac Roman.
    EXPECT_EQ(decodeSourceName("\x01\x02"), std::nullopt);
    EXPECT_EQ(decodeSourceName(""), std::nullopt);
    // Cut at 256 bytes, never inside a character: 200 ASCII letters and 30 three-byte ones.
    std::string longName(200, 'a');
    for (int i = 0; i < 30; ++i) longName += "語";
    const std::optional<std::string> cut = decodeSourceName(longName);
    ASSERT_TRUE(cut);
    // Eighteen three-byte characters bring the text to 254 bytes; a nineteenth would make 257,
    // over the limit of 256.
    EXPECT_EQ(cut->size(), 200u + 18 * 3);
    EXPECT_TRUE(isValidUTF8(*cut));
    // The byte 0xFF occurs nowhere in UTF-8. Unlike decodeSourceName, cleanUTF8 has no fallback
    // encoding and refuses the whole text.
    EXPECT_EQ(cleanUTF8("bad \xff"), std::nullopt);
    EXPECT_EQ(cleanUTF8("\xc0\xaf"), std::nullopt);  // an overlong '/'
}

TEST(NDISourceNames, OurOutputIsOurAddressExactlyAndOurName) {
    const std::vector<std::string> local = {"127.0.0.1", "192.168.1.5", "fe80::1"};
    struct Case {
        const char* name;
        const char* url;
        bool ours;
    };
    // The hosts ending in .50 and ::12 begin with a local address, so they would pass if hosts
    // were compared by prefix. The "Halvo Vida 2" row does the same for the name's ending.
    const Case cases[] = {
        {"HOST (Halvo Vida)", "192.168.1.5:5961", true},
        {"HOST (Halvo Vida)", "192.168.1.50:5961", false},
        {"HOST (Halvo Vida)", "[fe80::1]:5961", true},
        {"HOST (Halvo Vida)", "[fe80::12]:5961", false},
        {"HOST (Halvo Vida)", "127.0.0.1:5962", true},
        {"HOST (Halvo Vida 2)", "127.0.0.1:5962", false},
        {"HOST (Camera)", "127.0.0.1:5962", false},
        {"HOST (Halvo Vida)", "10.0.0.9:5961", false},
        {"HOST (Halvo Vida)", "", false},
    };
    for (const Case& c : cases) EXPECT_EQ(isOurOutput(c.name, c.url, local), c.ours) << c.name << " " << c.url;
    const std::vector<std::string> mine = localAddresses();
    // Needs a machine whose IPv4 loopback interface is up.
    EXPECT_NE(std::find(mine.begin(), mine.end(), "127.0.0.1"), mine.end());
}

}  // namespace
}  // namespace hv::ndi_names
