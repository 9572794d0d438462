#pragma once
// The small grey explanatory texts of the sheets: HTML in one span of the
// small system font in grey 6d6d6d, links allowed.
#include <string>

namespace hv::sheetText {

// `html` (already HTML) inside the span; centred when asked.
std::string stringFromHTML(const std::string& html, bool centred = false);
// Text made safe to put into HTML.
std::string escape(const std::string& text);

}  // namespace hv::sheetText
