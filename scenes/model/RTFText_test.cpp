// Attributed texts through RTF: our own writing read back exactly, and what
// other writers produce (font tables in both forms, PostScript names, code
// page bytes, Unicode with and without fallbacks, exact colours, RTFD with
// attachment groups).
#include "scenes/model/RTFText.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace hv {
namespace {

// The defaults are opaque black with no traits and no shadow, so a case names just what it is
// about.
TextAttributes attributes(std::string font, double size, bool bold = false, bool italic = false,
                          image::Color colour = {0, 0, 0, 1}, std::optional<double> shadow = std::nullopt) {
    TextAttributes a;
    a.fontName = std::move(font);
    a.fontSize = size;
    a.bold = bold;
    a.italic = italic;
    a.color = colour;
    a.shadowRadius = shadow;
    return a;
}

// Spells out text and runs for failure messages, where a bare inequality would not show which run
// differs.
std::string describe(const AttributedText& text) {
    std::string out = "\"" + text.utf8() + "\"";
    for (const AttributedText::Run& run : text.runs()) {
        const TextAttributes& a = run.attributes;
        out += " [" + std::to_string(run.location) + "+" + std::to_string(run.length) + " " + a.fontName + " " +
               std::to_string(a.fontSize) + (a.bold ? " b" : "") + (a.italic ? " i" : "") + " rgba(" +
               std::to_string(a.color.red) + "," + std::to_string(a.color.green) + "," + std::to_string(a.color.blue) +
               "," + std::to_string(a.color.alpha) + ")" +
               (a.shadowRadius ? " shadow " + std::to_string(*a.shadowRadius) : "") + "]";
    }
    return out;
}

// Compares whole texts, runs and attributes included. Every value used must therefore be exact in
// the file's units: half points, twips and five decimals.
TEST(RTFText, OurOwnWritingReadsBackExactly) {
    struct Case {
        const char* what;
        AttributedText text;
    };
    AttributedText mixed;
    mixed.append(u"Live ", attributes("Helvetica", 48, true));
    // 36.5 pt is written as \fs73, the shadow of 5 as \shadr100 and green 0.5 as \c50000; each
    // divides back to the same number.
    mixed.append(u"now", attributes("Avenir Next", 36.5, false, true, {1, 0.5, 0.25, 1}, 5.0));
    mixed.append(u"!\n", attributes("Avenir Next", 36.5, true, true, {0.2, 0.4, 0.6, 0.5}, 10.0));
    // Repeats the first run's font and colour, so it should reuse font 0 and colour 1. It also has
    // to lose the italic and shadow of the run before it.
    mixed.append(u"second line", attributes("Helvetica", 24));
    AttributedText awkward;
    // Two blanks in a row, and a tab with a blank after it, check that just the delimiting blank
    // is eaten.
    awkward.append(u"{braces} \\back\\ \ttab \u2028line  two spaces", attributes("Menlo", 12));
    awkward.append(u"caf\u00e9 \u65e5\u672c \u0645\u0631\u062d\u0628\u0627 \U0001F600 \uFFFC end",
                   attributes("Noto Sans", 18, false, false, {0, 0, 0, 0.3}));
    // The first blank after the control words belongs to the syntax, so both of these must still
    // come back.
    AttributedText leadingSpace(u"  starts with blanks", attributes("Helvetica", 12));
    // Braces and the accent pass through the font table, where escapes are resolved by the same
    // path as in text.
    AttributedText fontWithSymbols(u"x", attributes("Fancy {Font} \u00c9", 12));
    const Case cases[] = {
        {"runs of fonts, sizes, traits, colours with alpha and shadows", mixed},
        {"characters RTF escapes, tabs, line separators, BMP and beyond", awkward},
        {"blanks right after the control words", leadingSpace},
        {"a font name with braces and an accent", fontWithSymbols},
        {"an empty text", AttributedText()},
    };
    for (const Case& c : cases) {
        const std::string rtf = rtfFromAttributedText(c.text);
        // The cast matters where char is signed: a byte such as 0xE9 would be negative and pass
        // the comparison.
        EXPECT_TRUE(std::all_of(rtf.begin(), rtf.end(), [](char ch) { return (unsigned char)ch < 0x80; }))
            << c.what << ": RTF is 7-bit text";
        std::optional<AttributedText> back = attributedTextFromRTF(rtf);
        ASSERT_TRUE(back) << c.what;
        EXPECT_EQ(*back, c.text) << c.what << "\nwrote " << rtf << "\nread " << describe(*back) << "\nwanted "
                                 << describe(c.text);
    }
}

// Checks the whole string but the attributes at index 0 only, so later changes such as \b0 and
// \plain are exercised without their resulting attributes being compared.
TEST(RTFText, ReadsWhatOtherWritersProduce) {
    struct Case {
        const char* what;
        std::string rtf;
        std::u16string text;
        TextAttributes first;
    };
    const Case cases[] = {
        {"a font table without entry groups, PostScript names giving traits, a white text on an exact colour",
         "{\\rtf1\\ansi\\ansicpg1252\\cocoartf2639\n\\cocoatextscaling0\\cocoaplatform0"
         "{\\fonttbl\\f0\\fswiss\\fcharset0 Helvetica-BoldOblique;\\f1\\fnil\\fcharset0 Menlo-Regular;}\n"
         "{\\colortbl;\\red255\\green255\\blue255;\\red0\\green0\\blue0;}\n"
         "{\\*\\expandedcolortbl;;\\csgenericrgb\\c100000\\c50000\\c0\\c50000;}\n"
         "\\pard\\tx560\\pardirnatural\\qc\\partightenfactor0\n\n\\f0\\fs72 \\cf2 \\shad\\shadx0\\shady-20\\shadr200"
         "\\shado255 \\shadc0 Hello\\\nWorld}",
         u"Hello\nWorld", attributes("Helvetica", 36, true, true, {1, 0.5, 0, 0.5}, 10.0)},
        {"code page bytes, \\uc0 Unicode, named characters and a skipped destination",
         "{\\rtf1\\ansi{\\fonttbl{\\f0\\froman Times;}}{\\info{\\title ignored}}\\uc0\\f0\\fs24 "
         "caf\\'e9 \\'80\\u8212 \\emdash\\ldblquote x\\rdblquote}",
         u"caf\u00e9 \u20ac\u2014\u2014\u201cx\u201d", attributes("Times", 12)},
        {"\\uc1 fallbacks skipped, \\b0 and \\plain ending traits",
         "{\\rtf1{\\fonttbl{\\f0 Arial;}}\\f0\\b\\i bold\\b0  \\u-4?\\plain\\f0  plain}", u"bold \uFFFC plain",
         attributes("Arial", 12, true, true)},
        {"colours from the plain colour table", "{\\rtf1{\\colortbl;\\red255\\green0\\blue0;}\\cf1 red}", u"red",
         attributes("Helvetica", 12, false, false, {1, 0, 0, 1})},
    };
    for (const Case& c : cases) {
        std::optional<AttributedText> text = attributedTextFromRTF(c.rtf);
        ASSERT_TRUE(text) << c.what;
        EXPECT_EQ(text->string(), c.text) << c.what << ": " << describe(*text);
        EXPECT_EQ(text->attributesAt(0), c.first) << c.what << ": " << describe(*text);
    }
}

TEST(RTFText, RTFDIsReadThroughItsRTFPartWithOneAttachmentPlacePerGraphic) {
    // A flattened RTFD: a small container whose text part holds two graphics,
    // each followed by the stand-in character the writer puts after the group.
    std::string rtfd("rtfd\0\0\0\0\3\0\0\0TXT.rtf\0", 20);
    // The container bytes before this point hold NULs, so that literal is given an explicit
    // length. Each \'ac must vanish, while the blank before "Ann" stays.
    rtfd +=
        "{\\rtf1\\ansi{\\fonttbl\\f0\\fnil Helvetica;}\\f0\\fs24 "
        "{{\\NeXTGraphic avatar.tiff \\width640 \\height640 \\noorient\n}\\'ac} Ann\\\n"
        "{{\\NeXTGraphic heart.png \\width20 \\height20\n}\\'ac}nice}";
    // The second "{\rtf" lies past the closing brace of the first group and must not be read.
    rtfd += std::string("\0\0\x89PNG trailing file data {\\rtf not this", 40);
    std::optional<AttributedText> text = attributedTextFromRTF(rtfd);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->string(), u"\uFFFC Ann\n\uFFFCnice");
    // The places themselves carry no picture: the record's "Attachments" does.
    EXPECT_TRUE(text->attachmentPlaces().empty());

    EXPECT_FALSE(attributedTextFromRTF("plain words, no rich text"));
    EXPECT_FALSE(attributedTextFromRTF(""));
}

TEST(AttributedText, AttributesChangeOverRangesAndNeighbouringEqualRunsMerge) {
    AttributedText text = AttributedText::fromUtf8("abcdef", attributes("Helvetica", 12));
    // Changing the middle splits one run in three: 0+2, 2+2 and 4+2.
    text.setAttributes(2, 2, attributes("Helvetica", 20));
    ASSERT_EQ(text.runs().size(), 3u);
    EXPECT_EQ(text.runs()[1].location, 2u);
    EXPECT_EQ(text.runs()[1].length, 2u);
    EXPECT_EQ(text.attributesAt(3).fontSize, 20);
    EXPECT_EQ(text.attributesAt(4).fontSize, 12);
    // Giving the whole range equal attributes must collapse the three runs into one.
    text.setAttributes(0, 6, attributes("Helvetica", 12));
    EXPECT_EQ(text.runs().size(), 1u);

    auto picture = std::make_shared<TextAttachment>(TextAttachment{QImage(4, 4, QImage::Format_ARGB32)});
    // The three bytes EF BF BC are one U+FFFC, and positions count UTF-16 units, so the places are
    // 1 and 4.
    AttributedText withPicture = AttributedText::fromUtf8("a\xEF\xBF\xBC b\xEF\xBF\xBC");
    withPicture.setAttachment(1, picture);
    withPicture.setAttachment(4, picture);
    EXPECT_EQ(withPicture.attachmentPlaces(), (std::vector<std::size_t>{1, 4}));
    // Compares pointers: both places share one attachment object, and the character next to a
    // place has none.
    EXPECT_EQ(withPicture.attributesAt(1).attachment, picture);
    EXPECT_EQ(withPicture.attributesAt(2).attachment, nullptr);
}

}  // namespace
}  // namespace hv
