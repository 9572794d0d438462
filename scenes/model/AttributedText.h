#pragma once
// A text with attributes per character, as text, ticker, countdown and comment
// overlays keep it: font name, size, bold and italic, colour, the blur radius
// of the text's shadow, and pictures attached to object replacement
// characters (U+FFFC). Characters are UTF-16 code units, so places and lengths
// count as the text editors count them.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QByteArray>
#include <QImage>

#include "platform/image/Geometry.h"

namespace hv {

// The character an attachment sits on.
inline constexpr char16_t kAttachmentCharacter = u'\uFFFC';

// A picture attached to one character. A null picture is an attachment whose
// picture went missing.
struct TextAttachment {
    QImage image{};
    // The size it is drawn at; zero: the picture's own.
    image::Size bounds{};
    // The TIFF file `image` was read from, stored again as it is; empty for a
    // picture made or changed here (stored as a new TIFF).
    QByteArray tiff{};
};
using TextAttachmentRef = std::shared_ptr<const TextAttachment>;

struct TextAttributes {
    std::string fontName = "Helvetica";
    double fontSize = 12;  // points
    bool bold = false;
    bool italic = false;
    image::Color color{0, 0, 0, 1};
    std::optional<double> shadowRadius{};  // blur radius in points; none: no shadow
    TextAttachmentRef attachment{};

    // Same font, size, traits, colour and shadow, and the same attachment object.
    bool operator==(const TextAttributes& other) const;
    bool operator!=(const TextAttributes& other) const { return !(*this == other); }
};

class AttributedText {
public:
    struct Run {
        std::size_t location = 0;
        std::size_t length = 0;
        TextAttributes attributes;
    };

    AttributedText() = default;
    AttributedText(std::u16string text, const TextAttributes& attributes);
    static AttributedText fromUtf8(std::string_view text, const TextAttributes& attributes = {});

    const std::u16string& string() const { return mText; }
    std::string utf8() const;
    std::size_t length() const { return mText.size(); }
    bool empty() const { return mText.empty(); }

    void append(std::u16string_view text, const TextAttributes& attributes);
    void append(const AttributedText& other);

    // Runs of equal attributes covering the text, in order; neighbours differ.
    const std::vector<Run>& runs() const { return mRuns; }
    // The attributes of the character at `index` (of the last one past the end;
    // defaults for an empty text).
    const TextAttributes& attributesAt(std::size_t index) const;
    // Gives the characters in [location, location + length) the attributes.
    void setAttributes(std::size_t location, std::size_t length, const TextAttributes& attributes);
    // Puts `attachment` on the character at `index`, keeping its other attributes.
    void setAttachment(std::size_t index, TextAttachmentRef attachment);

    // The places of the characters that carry an attachment, in text order.
    std::vector<std::size_t> attachmentPlaces() const;

    // Same characters, and the same attributes on each.
    bool operator==(const AttributedText& other) const;
    bool operator!=(const AttributedText& other) const { return !(*this == other); }

private:
    void mergeRuns();

    std::u16string mText;
    std::vector<Run> mRuns;
};

std::u16string utf16FromUtf8(std::string_view text);
std::string utf8FromUtf16(std::u16string_view text);

}  // namespace hv
