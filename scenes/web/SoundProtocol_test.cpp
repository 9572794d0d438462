// Which addresses a widget page's sound requests are caught at, and which
// extension a downloaded sound keeps.
#include "scenes/web/SoundProtocol.h"

#include <gtest/gtest.h>

namespace hv {
namespace {

// The rows pin that the extension is what follows the last dot of the last path part, query and
// fragment included: `tune.mp3?v=2` ends in `mp3?v=2`, which is no caught format. A trailing slash
// is ignored, so `tune.wav/` matches, while `mp3/` has no dot and does not.
TEST(SoundProtocol, IsSoundComparesTheExtensionOfTheWholeAddressCaseAsWritten) {
    const struct {
        const char* url;
        bool sound;
    } cases[] = {
        {"http://127.0.0.1/beep.wav", true},
        {"https://example.org/a/b/tune.ogg", true},
        {"https://example.org/tune.mp3", true},
        {"https://example.org/tune.m4a", true},
        {"https://example.org/tune.aiff", true},
        {"https://example.org/tune.MP3", false},  // capitals are not caught
        {"https://example.org/tune.Wav", false},
        {"https://example.org/tune.mp3?v=2", false},  // a query defeats it
        {"https://example.org/tune.mp3#t=3", false},
        {"https://example.org/tune.aif", false},
        {"https://example.org/tune.flac", false},
        {"https://example.org/mp3", false},
        {"https://example.org/mp3/", false},
        {"https://example.org/.wav", false},  // a hidden name has no extension
        {"https://example.org/tune.wav/", true},
        {"https://example.org/page.html", false},
        {"https://example.org/", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(SoundProtocol::isSound(c.url), c.sound) << c.url;
}

// The suggested name comes with the download, so its extension counts only when it is a sound
// format: `beep.ogg` for `beep.wav` gives `ogg`, while `evil.sh` falls back to `wav`. Only the
// extension is returned, so the folders in `../../x.desktop` leave no trace in the result.
TEST(SoundProtocol, ADownloadKeepsItsSuggestedExtensionOnlyWhenItIsASoundFormat) {
    const struct {
        const char* suggested;
        const char* url;
        const char* extension;
    } cases[] = {
        {"beep.wav", "http://h/beep.wav", "wav"},    {"beep.ogg", "http://h/beep.wav", "ogg"},
        {"evil.sh", "http://h/beep.wav", "wav"},     {"../../x.desktop", "http://h/beep.mp3", "mp3"},
        {"noextension", "http://h/beep.m4a", "m4a"}, {"", "http://h/beep.aiff", "aiff"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SoundProtocol::fileExtension(c.suggested, c.url), c.extension) << c.suggested << " " << c.url;
}

}  // namespace
}  // namespace hv
