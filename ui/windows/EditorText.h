#pragma once
// The editors' text views hold an overlay's attributed text as a Qt rich-text
// document: these convert between the two, and keep the styles the editor
// remembers (fonts and colours) as plain text in the user defaults.
#include <cstdint>
#include <optional>
#include <string>

#include <QColor>
#include <QFont>

#include "platform/foundation/Value.h"
#include "platform/image/Geometry.h"
#include "scenes/model/AttributedText.h"

class QTextDocument;
class QTextCharFormat;

namespace hv::editor {

// The character-format property holding the blur radius of a character's shadow.
int shadowProperty();

QColor qColor(const image::Color& c);
image::Color color(const QColor& c);
QFont qFont(const TextAttributes& attributes);
TextAttributes attributes(const QTextCharFormat& format);
QTextCharFormat charFormat(const TextAttributes& attributes);

// The document's text with its characters' attributes; blocks are joined by "\n".
AttributedText attributedText(const QTextDocument& document);
// Replaces the document's content by the text (attachment pictures become images).
void setAttributedText(QTextDocument& document, const AttributedText& text);

// Paragraph alignment of the block holding `position`: 0 left (also natural),
// 1 right, 2 centre; and the whole document set to one.
std::uint64_t alignmentAt(const QTextDocument& document, int position);
void setAlignment(QTextDocument& document, std::uint64_t alignment);

// Plain-text forms of a font ("family,size,…" as Qt writes a font) and a
// colour ("#aarrggbb"). A colour also reads from four native floats (the
// stored default of the first run).
Value fontValue(const QFont& font);
std::optional<QFont> fontFromValue(const Value& value);
Value colorValue(const QColor& colour);
std::optional<QColor> colorFromValue(const Value& value);

}  // namespace hv::editor
