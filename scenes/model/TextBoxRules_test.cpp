/*
 * Pins both rules with exact expected results, including breaks at either end of a text and radii
 * just off the recognised values.
 */
#include "scenes/model/TextBoxRules.h"

#include <gtest/gtest.h>

namespace {

using namespace hv::textbox;

// The emoji takes two code units, so the break after it is at index 2 and the range starts at 3.
TEST(TextBoxRules, RangeOfSecondLineTable) {
    struct Case {
        std::u16string text;
        TextRange range;
    } cases[] = {
        {u"", {kNotFound, 0}}, {u"one line", {kNotFound, 0}}, {u"Name\nthe comment", {5, 11}},
        {u"Name\n", {5, 0}},   {u"\nrest", {1, 4}},           {u"a\rb\nc", {2, 3}},
        {u"x\u2028y", {2, 1}}, {u"\U0001F600\nz", {3, 1}},  // places count UTF-16 code units
    };
    for (const Case& c : cases) EXPECT_EQ(rangeOfSecondLine(c.text), c.range) << int(c.text.size());
    EXPECT_EQ(kNotFound, 9223372036854775807LL);
}

TEST(TextBoxRules, FixShadowsTable) {
    EXPECT_EQ(fixShadows(5.0), (ShadowColour{0, 0.3}));
    EXPECT_EQ(fixShadows(10.0), (ShadowColour{1, 0.5}));
    // 4.9 shows that a radius is not rounded to 5.
    for (double other : {0.0, 4.9, 7.5, 20.0}) EXPECT_FALSE(fixShadows(other)) << other;
    EXPECT_FALSE(fixShadows(std::nullopt));
}

}  // namespace
