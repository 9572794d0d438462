// The rich text of a text overlay, as a settings file or a bundle carries it
// (RTF, or the RTF part of RTFD), from our own writer or another. Any bytes are
// read or refused; a text that was read, written by our writer, reads back to
// the same characters with the same attributes.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "scenes/model/RTFText.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

using hv::AttributedText;
using hv::TextAttributes;
using hv::fuzz::brokenPromise;

bool near(double a, double b, double tolerance) { return std::fabs(a - b) <= tolerance; }

// The writer keeps sizes in half points and colour parts to five digits.
const char* differs(const TextAttributes& a, const TextAttributes& b) {
    if (a.fontName != b.fontName) return "font";
    if (a.bold != b.bold || a.italic != b.italic) return "traits";
    if (!near(a.fontSize, b.fontSize, 0.25)) return "size";
    const auto clamp01 = [](double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0; };
    const double parts[][2] = {{a.color.red, b.color.red},
                               {a.color.green, b.color.green},
                               {a.color.blue, b.color.blue},
                               {a.color.alpha, b.color.alpha}};
    for (const auto& part : parts) {
        if (!near(clamp01(part[0]), clamp01(part[1]), 1e-5)) return "colour";
    }
    if (a.shadowRadius.has_value() != b.shadowRadius.has_value()) return "shadow";
    if (a.shadowRadius && !near(*a.shadowRadius, *b.shadowRadius, 0.05)) return "shadow radius";
    return nullptr;
}

// Our writer's text with every attribute, and texts as other writers make them
// (a font table without entry groups, code page bytes, an RTFD attachment).
hv::fuzz::Seeds seeds() {
    TextAttributes big;
    big.fontName = "Helvetica";
    big.fontSize = 48;
    big.bold = true;
    TextAttributes shadowed;
    shadowed.fontName = "Avenir Next";
    shadowed.fontSize = 36.5;
    shadowed.italic = true;
    shadowed.color = {1, 0.5, 0.25, 0.5};
    shadowed.shadowRadius = 5;
    AttributedText mixed;
    mixed.append(u"Live ", big);
    mixed.append(u"now {\\}\t\u2028caf\u00e9 \U0001F600 \uFFFC!\n", shadowed);
    mixed.append(u"second line", TextAttributes{});
    return {
        {"seed-ours", hv::rtfFromAttributedText(mixed)},
        {"seed-other-writer",
         "{\\rtf1\\ansi\\ansicpg1252\\cocoartf2639\n\\cocoatextscaling0\\cocoaplatform0"
         "{\\fonttbl\\f0\\fswiss\\fcharset0 Helvetica-BoldOblique;\\f1\\fnil\\fcharset0 Menlo-Regular;}\n"
         "{\\colortbl;\\red255\\green255\\blue255;\\red0\\green0\\blue0;}\n"
         "{\\*\\expandedcolortbl;;\\csgenericrgb\\c100000\\c50000\\c0\\c50000;}\n"
         "\\pard\\tx560\\pardirnatural\\qc\\partightenfactor0\n\n\\f0\\fs72 \\cf2 "
         "\\shad\\shadx0\\shady-20\\shadr200\\shado255 \\shadc0 Hello\\\nWorld}"},
        {"seed-code-page",
         "{\\rtf1\\ansi{\\fonttbl{\\f0\\froman Times;}}{\\info{\\title ignored}}\\uc0\\f0\\fs24 "
         "caf\\'e9 \\'80\\u8212 \\emdash\\ldblquote x\\rdblquote\\uc1\\b\\i bold\\b0  \\u-4?\\plain "
         "{\\colortbl;\\red255\\green0\\blue0;}\\cf1 red}"},
        {"seed-rtfd",
         "{\\rtf1\\ansi{\\fonttbl\\f0\\fnil Helvetica;}\\f0\\fs24 before "
         "{{\\NeXTGraphic logo.png \\width640 \\height480\n}\\'ac}after}"},
    };
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    hv::fuzz::writeSeedsIfAsked(seeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::optional<AttributedText> text = hv::attributedTextFromRTF(bytes);
    if (!text) return 0;
    if (text->length() > size) brokenPromise("%zu characters from %zu bytes", text->length(), size);
    std::size_t covered = 0;
    for (const AttributedText::Run& run : text->runs()) {
        if (run.location != covered || run.length == 0) brokenPromise("runs leave a gap or overlap");
        covered += run.length;
    }
    if (covered != text->length()) brokenPromise("runs cover %zu of %zu characters", covered, text->length());

    const std::string written = hv::rtfFromAttributedText(*text);
    const std::optional<AttributedText> back = hv::attributedTextFromRTF(written);
    if (!back) brokenPromise("our own RTF of a text that was read is refused:\n%s", written.c_str());
    if (back->string() != text->string())
        brokenPromise("the characters changed through our writer:\n%s", written.c_str());
    for (std::size_t i = 0; i < text->length(); ++i) {
        if (const char* what = differs(text->attributesAt(i), back->attributesAt(i)))
            brokenPromise("the %s of character %zu changed through our writer:\n%s", what, i, written.c_str());
    }
    return 0;
}
