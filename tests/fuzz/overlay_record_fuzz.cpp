// An overlay record as the settings file (or a scene bundle) holds it: JSON
// with data as {"$data": base64}, the text as RTF and its pictures as image
// files. Any record makes an overlay or none; an overlay's record, read again,
// gives the same record.
//
// Input: the record's JSON text; after an optional "#HVNEXT#", RTF bytes that
// become its "TextData" when it has none (so the fuzzer can reach the text
// without base64).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include <QGuiApplication>

#include "foundation/HalvoLogger.h"
#include "platform/foundation/UserDefaults.h"
#include "scenes/model/HVOverlay.h"
#include "scenes/model/RTFText.h"
#include "tests/fuzz/FuzzStudio.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

namespace fs = std::filesystem;
using hv::Value;
using hv::fuzz::brokenPromise;

// Lives as long as the process: Qt cannot take it apart once its own statics are gone.
constexpr std::string_view kSeparator = "#HVNEXT#";

// The record through the settings file's own reading.
Value recordFromSettingsText(std::string_view json) {
    const fs::path file = hv::fuzz::scratchFolder() / "record.json";
    std::error_code ec;
    fs::remove(file, ec);
    fs::remove(file.string() + ".bad", ec);
    std::string text = "{\"R\":";
    text.append(json);
    text += "}";
    hv::fuzz::writeFile(file, {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
    hv::UserDefaults defaults(file);
    return defaults.objectForKey("R");
}

// A record as the settings file stores it.
std::string settingsTextOf(const Value& record) {
    const fs::path file = hv::fuzz::scratchFolder() / "seed.json";
    {
        hv::UserDefaults defaults(file);
        defaults.setObject("R", record);
    }
    std::ifstream in(file, std::ios::binary);
    const Value stored = Value::parse(std::string(std::istreambuf_iterator<char>(in), {}));
    return stored["R"].dump(1, ' ');
}

// The records of a text overlay with a shadow, a background and a picture on
// its text, of a pasted picture, and of a group holding both, as written.
hv::fuzz::Seeds seeds() {
    hv::TextAttributes attributes;
    attributes.fontName = "DejaVu Sans";
    attributes.fontSize = 36;
    attributes.bold = true;
    attributes.color = {1, 1, 0, 1};
    attributes.shadowRadius = 4;
    hv::AttributedText words = hv::AttributedText::fromUtf8("On air \xef\xbf\xbc now", attributes);
    QImage dot(4, 4, QImage::Format_ARGB32);
    dot.fill(Qt::red);
    words.setAttachment(7, std::make_shared<hv::TextAttachment>(hv::TextAttachment{dot}));
    const hv::HVOverlayRef text = hv::HVOverlay::initWithText(words, hv::image::Color{0, 0, 0.5, 0.8}, 1);
    QImage picture(16, 8, QImage::Format_ARGB32);
    picture.fill(Qt::green);
    const hv::HVOverlayRef pasted = hv::HVOverlay::initWithImage(picture);
    if (!text || !pasted) brokenPromise("the seed overlays were not made");
    const Value textRecord = text->dictionary(false, false);
    const Value pastedRecord = pasted->dictionary(false, false);
    const Value group = {{"title", "Lower third"}, {"UUID", "G-1"},
                         {"Group", true},          {"Expanded", true},
                         {"Visible", true},        {"Children", Value::array({textRecord, pastedRecord})}};
    return {{"seed-text", settingsTextOf(textRecord)},
            {"seed-picture", settingsTextOf(pastedRecord)},
            {"seed-group", settingsTextOf(group)},
            {"seed-text-as-rtf", "{\"title\": \"Ticker\", \"IsText\": true, \"IsTicker\": true, \"Visible\": true}" +
                                     std::string(kSeparator) + hv::rtfFromAttributedText(words)}};
}

// A record carries "TextData" only when there is text, and that is what makes
// an overlay a text overlay ("IsText" is written for others, never read): a
// text overlay whose text is empty (or did not read) is a plain overlay once
// written and read again.
//
// Likewise a picture on the text that did not read is written as "missing",
// which reads as no picture at all.
Value withoutTextFlagOfEmptyTexts(Value record) {
    if (!record.is_object()) return record;
    if (!record.contains("TextData")) record.erase("IsText");
    if (auto pictures = record.find("Attachments");
        pictures != record.end() && pictures->is_array() &&
        std::all_of(pictures->begin(), pictures->end(), [](const Value& p) { return p == "missing"; }))
        record.erase("Attachments");
    if (auto children = record.find("Children"); children != record.end() && children->is_array()) {
        for (Value& child : *children) child = withoutTextFlagOfEmptyTexts(child);
    }
    return record;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    hv::fuzz::startQuietStudio("overlay_record_fuzz");
    // A web overlay's site icon is never fetched from outside this machine.
    hv::HVOverlay::setFavIconFetcher([](const std::string&, double) { return std::optional<QByteArray>(); });
    hv::fuzz::writeSeedsIfAsked(seeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t cut = input.find(kSeparator);
    Value record = recordFromSettingsText(input.substr(0, cut));
    if (cut != std::string_view::npos && record.is_object() && !record.contains("TextData")) {
        const std::string_view rtf = input.substr(cut + kSeparator.size());
        record["TextData"] = Value::binary(std::vector<std::uint8_t>(rtf.begin(), rtf.end()));
    }

    const hv::HVOverlayRef overlay = hv::HVOverlay::initWithDictionary(record);
    if (!overlay) {
        if (record.is_object()) brokenPromise("a record that is a dictionary made no overlay");
        return 0;
    }
    const Value first = overlay->dictionary(false, false);
    const hv::HVOverlayRef again = hv::HVOverlay::initWithDictionary(first);
    if (!again) brokenPromise("an overlay's own record made no overlay");
    const Value second = again->dictionary(false, false);
    if (Value::to_cbor(withoutTextFlagOfEmptyTexts(first)) != Value::to_cbor(withoutTextFlagOfEmptyTexts(second)))
        brokenPromise("an overlay's record changed when read again:\n%s\n%s",
                      first.dump(-1, ' ', true, Value::error_handler_t::replace).c_str(),
                      second.dump(-1, ' ', true, Value::error_handler_t::replace).c_str());
    (void)overlay->dictionary(true, true);
    return 0;
}
