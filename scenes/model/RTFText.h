#pragma once
// Rich Text Format for attributed texts: a writer, and a reader of RTF and of
// the RTF part of RTFD data.
//
// The writer puts each run's whole state after \plain: font (\f into the font
// table, traits as \b and \i), size (\fs, half points), colour (\cf into the
// colour table, with the exact calibrated RGB and alpha in an
// \expandedcolortbl beside it), and the shadow's blur radius (\shad\shadr, in
// twips). Characters outside ASCII are written as \u (with a "?" fallback);
// line feeds as \par, U+2028 as \line, tabs as \tab. Attachments are not
// written: the character U+FFFC stays in the text and the pictures travel
// beside it.
//
// The reader takes what other writers produce as well: font tables with and
// without entry groups, PostScript font names whose "-Bold"/"-Italic"/"-Oblique"
// suffix gives the traits, \'hh bytes in Windows-1252, \uc fallbacks, and the
// attachment groups of RTFD (\NeXTGraphic), each of which becomes one U+FFFC.
// Unknown destinations are skipped.
#include <optional>
#include <string>
#include <string_view>

#include "scenes/model/AttributedText.h"

namespace hv {

std::string rtfFromAttributedText(const AttributedText& text);
// Nothing when the data holds no "{\rtf" group.
std::optional<AttributedText> attributedTextFromRTF(std::string_view data);

}  // namespace hv
