/*
 * Turns attributed text into RTF and RTF back into attributed text. Writing collects fonts and
 * colours into tables while it builds the body, then puts the tables in front, since the body
 * refers to them by number. Reading is one pass over the bytes: control words change the current
 * group's state, and characters go to the text, a font name, a colour table or nowhere, as that
 * state says. Opening a brace saves the state and closing it restores it, so formatting and
 * destinations end with their group. Both directions share the same units and table numbering,
 * which is what lets written text read back equal.
 */
#include "scenes/model/RTFText.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <vector>

#include <fmt/format.h>

namespace hv {

namespace {

// ---------------------------------------------------------------------------
// Writing

int halfPoints(double size) { return int(std::lround(size * 2)); }
// Twentieths of a point: a radius of 5 is written as 100, and the reader divides by 20 again.
int twips(double points) { return int(std::lround(points * 20)); }
// Rounding loses precision here: 0.5 becomes 128, which reads back as about 0.502. The exact value
// travels through fiveDigits.
int eightBit(double v) { return int(std::lround(std::clamp(v, 0.0, 1.0) * 255)); }
// 0.3 becomes 30000, and 30000 / 100000 gives the same double back, so components of up to five
// decimals survive a round trip.
long fiveDigits(double v) { return std::lround(std::clamp(v, 0.0, 1.0) * 100000); }

// Compares exactly, alpha included, so colours that differ only in alpha get separate table
// entries.
bool sameRtfColour(const image::Color& a, const image::Color& b) {
    return a.red == b.red && a.green == b.green && a.blue == b.blue && a.alpha == b.alpha;
}

void appendEscaped(std::string& out, std::u16string_view text) {
    for (char16_t c : text) {
        if (c == u'\\' || c == u'{' || c == u'}') {
            out.push_back('\\');
            out.push_back(char(c));
        } else if (c == u'\n') {
            // The line feed ends the control word and is dropped on reading; a space would do the
            // same job, but this also breaks the file into lines.
            out += "\\par\n";
        } else if (c == u'\u2028') {
            // The trailing blank delimits the word. Without it a following letter would be read as
            // part of the word's name.
            out += "\\line ";
        } else if (c == u'\t') {
            out += "\\tab ";
        } else if (c >= 0x20 && c < 0x7f) {
            out.push_back(char(c));
        } else {
            // \u takes a signed 16-bit number; "?" is the fallback \uc1 skips.
            out += fmt::format("\\u{}?", int(std::int16_t(c)));
        }
    }
}

// Gives out table numbers while the body is written. Numbers stay valid because entries are
// appended and not moved or removed.
class TableBuilder {
public:
    int fontIndex(const std::string& name) {
        auto it = std::find(fonts.begin(), fonts.end(), name);
        if (it != fonts.end()) return int(it - fonts.begin());
        fonts.push_back(name);
        return int(fonts.size()) - 1;
    }
    // 1-based: 0 is the automatic colour.
    int colourIndex(const image::Color& colour) {
        // A linear search keeps the entries in order of first use, which is the order the header
        // lists them in.
        for (std::size_t i = 0; i < colours.size(); ++i) {
            if (sameRtfColour(colours[i], colour)) return int(i) + 1;
        }
        colours.push_back(colour);
        return int(colours.size());
    }

    // Must be called after the whole body is built, or fonts and colours used later would be
    // missing from the tables.
    std::string header() const {
        std::string out = "{\\rtf1\\ansi\\ansicpg1252\\uc1\\deff0\n{\\fonttbl";
        for (std::size_t i = 0; i < fonts.size(); ++i) {
            out += fmt::format("{{\\f{}\\fnil\\fcharset0 ", i);
            std::string name = fonts[i];
            // A semicolon ends a font entry, so one inside the name would cut it short. Such a
            // name reads back without its semicolons.
            name.erase(std::remove(name.begin(), name.end(), ';'), name.end());
            appendEscaped(out, utf16FromUtf8(name));
            out += ";}";
        }
        // The bare semicolon is entry 0, the automatic colour, which makes the first stored colour
        // number 1. The expanded table opens the same way, so both share one numbering.
        out += "}\n{\\colortbl;";
        for (const image::Color& c : colours)
            out += fmt::format("\\red{}\\green{}\\blue{};", eightBit(c.red), eightBit(c.green), eightBit(c.blue));
        out += "}\n{\\*\\expandedcolortbl;";
        for (const image::Color& c : colours) {
            out += fmt::format("\\csgenericrgb\\c{}\\c{}\\c{}", fiveDigits(c.red), fiveDigits(c.green),
                               fiveDigits(c.blue));
            // Alpha is left out when opaque; finishExpandedColour takes three values as alpha 1.
            if (c.alpha != 1) out += fmt::format("\\c{}", fiveDigits(c.alpha));
            out += ";";
        }
        out += "}\n\\pard\n";
        return out;
    }

private:
    std::vector<std::string> fonts;
    std::vector<image::Color> colours;
};

// ---------------------------------------------------------------------------
// Reading

// Windows-1252 bytes 0x80 … 0x9F; the rest are Latin-1.
char16_t fromWindows1252(unsigned char byte) {
    // Codes that Windows-1252 leaves unassigned, such as 0x81, keep their own value.
    static const char16_t high[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                                      0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
    return byte >= 0x80 && byte < 0xa0 ? high[byte - 0x80] : char16_t(byte);
}

// Where the current group's characters go. Attachment and Skip both drop them, but a closing
// Attachment group leaves a U+FFFC in the text.
enum class Destination { Text, FontTable, ColourTable, ExpandedColours, Attachment, Skip };

// Everything a closing brace must undo. The defaults for font size, traits, colour and shadow
// match what \plain sets.
struct GroupState {
    Destination destination = Destination::Text;
    int font = 0;
    double fontSize = 12;
    bool bold = false;
    bool italic = false;
    int colour = 0;
    // Empty means no shadow, while 0 is a shadow without blur.
    std::optional<double> shadowRadius;
    int fallbackLength = 1;
};

// Destinations whose text is not part of the document.
bool skippedDestination(const std::string& word) {
    // Matched by exact name. Unlisted words are ignored without dropping their group's text,
    // unless \* precedes them.
    static const char* const words[] = {"info",
                                        "stylesheet",
                                        "pict",
                                        "header",
                                        "headerl",
                                        "headerr",
                                        "headerf",
                                        "footer",
                                        "footerl",
                                        "footerr",
                                        "footerf",
                                        "footnote",
                                        "listtable",
                                        "listoverridetable",
                                        "rsidtbl",
                                        "generator",
                                        "xmlnstbl",
                                        "themedata",
                                        "colorschememapping",
                                        "latentstyles",
                                        "datastore",
                                        "object",
                                        "fldinst",
                                        "revtbl",
                                        "filetbl",
                                        "nonshppict",
                                        "annotation",
                                        "atnid",
                                        "atnauthor"};
    return std::any_of(std::begin(words), std::end(words), [&](const char* w) { return word == w; });
}

// Used once per text: the position, tables and output accumulate and are not reset. Tables must
// come before the text that uses them, because each character gets its attributes as it is read.
class RTFReader {
public:
    explicit RTFReader(std::string_view rtf) : in(rtf) {}

    AttributedText read() {
        // Stops at the outermost closing brace, so bytes after it are ignored. Truncated data
        // yields the text read so far.
        while (pos < in.size()) {
            const char c = in[pos++];
            if (c == '{') {
                openGroup();
            } else if (c == '}') {
                if (!closeGroup()) break;
            } else if (c == '\\') {
                controlSequence();
            } else if (c == '\r' || c == '\n') {
                // Line breaks of the file are not text.
            } else {
                character(fromWindows1252(static_cast<unsigned char>(c)));
            }
        }
        return out;
    }

private:
    void openGroup() {
        stack.push_back(state);
        // A fallback does not reach across a brace, so a count left over must not eat characters
        // of the new group.
        fallbackLeft = 0;
    }

    // False when the outermost group has closed (the reader starts inside it).
    bool closeGroup() {
        fallbackLeft = 0;
        // The outermost opening brace was consumed before reading began and was not pushed, so an
        // empty stack means its partner has been reached.
        if (stack.empty()) return false;
        const GroupState closing = state;
        state = stack.back();
        stack.pop_back();
        // True when the table itself closes, not an entry group inside it, which inherits the
        // destination. It completes a last entry that had no semicolon.
        if (closing.destination == Destination::FontTable && state.destination != Destination::FontTable) {
            finishFont();
        }
        if (closing.destination == Destination::Attachment && state.destination != Destination::Attachment) {
            // The attachment's place; RTFD writes a stand-in character after the group.
            emitText(kAttachmentCharacter);
            // Has to follow emitText, which clears this flag on every call.
            swallowStandIn = true;
        }
        return true;
    }

    void controlSequence() {
        if (pos >= in.size()) return;
        const char c = in[pos];
        // A backslash before a non-letter is a one-character symbol, with no parameter and no
        // delimiting blank.
        if (!std::isalpha(static_cast<unsigned char>(c))) {
            ++pos;
            controlSymbol(c);
            return;
        }
        std::string word;
        while (pos < in.size() && std::isalpha(static_cast<unsigned char>(in[pos]))) word.push_back(in[pos++]);
        std::optional<long> parameter;
        if (pos < in.size() && (in[pos] == '-' || std::isdigit(static_cast<unsigned char>(in[pos])))) {
            const bool negative = in[pos] == '-';
            if (negative) ++pos;
            long value = 0;
            while (pos < in.size() && std::isdigit(static_cast<unsigned char>(in[pos]))) {
                // The cap keeps a long run of digits from overflowing: even at the cap, value * 10
                // + 9 is 1000000009, which fits a 32-bit long.
                value = std::min(value * 10 + (in[pos++] - '0'), 100000000L);
            }
            parameter = negative ? -value : value;
        }
        // Takes one blank as the delimiter. A second blank is text, so "\b0  x" gives " x".
        if (pos < in.size() && in[pos] == ' ') ++pos;
        // A whole control word counts as one fallback character and has no other effect.
        if (fallbackLeft > 0) {
            --fallbackLeft;
            return;
        }
        // The \* mark applies to one word, so it is cleared before that word is handled.
        const bool ignorable = ignorableNext;
        ignorableNext = false;
        controlWord(word, parameter, ignorable);
    }

    void controlSymbol(char c) {
        switch (c) {
        case '\\':
        case '{':
        case '}':
            character(char16_t(c));
            break;
        case '\'': {
            // Two digits must remain; \'e9 gives byte 0xE9, an e with an acute accent.
            if (pos + 2 <= in.size()) {
                const std::string hex(in.substr(pos, 2));
                pos += 2;
                character(fromWindows1252(static_cast<unsigned char>(std::strtoul(hex.c_str(), nullptr, 16))));
            }
            break;
        }
        case '*':
            ignorableNext = true;
            break;
        case '~':
            character(u'\u00A0');
            break;
        case '_':
            character(u'\u2011');
            break;
        case '\n':
        case '\r':
            // A backslash before a line end is a paragraph break. For "\r\n" the '\r' gives the
            // break and read() drops the '\n', so there is one break.
            character(u'\n');
            break;
        default:
            break;  // \- and other symbols carry no text
        }
    }

    void controlWord(const std::string& word, std::optional<long> parameter, bool ignorable) {
        const long n = parameter.value_or(0);
        // A toggle without a parameter switches on, as does any non-zero one: \b and \b1 start
        // bold, \b0 ends it.
        const bool on = !parameter || n != 0;
        // The known destinations are tested before the ignorable check, because \expandedcolortbl
        // arrives behind \* and would otherwise be skipped.
        if (word == "fonttbl") {
            state.destination = Destination::FontTable;
        } else if (word == "colortbl") {
            state.destination = Destination::ColourTable;
        } else if (word == "expandedcolortbl") {
            state.destination = Destination::ExpandedColours;
        } else if (word == "NeXTGraphic") {
            state.destination = Destination::Attachment;
        } else if (ignorable || skippedDestination(word)) {
            state.destination = Destination::Skip;
        } else if (word == "par") {
            character(u'\n');
        } else if (word == "line") {
            character(u'\u2028');
        } else if (word == "tab") {
            character(u'\t');
        } else if (word == "u") {
            // Undoes the signed form: -4 becomes 65532, which is U+FFFC.
            character(char16_t(n < 0 ? n + 65536 : n));
            // Set after the character is passed on; set earlier, character() would take the
            // character itself for its own fallback.
            fallbackLeft = state.fallbackLength;
        } else if (word == "uc") {
            state.fallbackLength = int(std::max(0L, n));
        } else if (word == "deff") {
            defaultFont = int(n);
            state.font = defaultFont;
        } else if (word == "f") {
            if (state.destination == Destination::FontTable) {
                // A new number also ends the entry before it, which covers tables whose entries
                // lack a semicolon.
                finishFont();
                tableFont = int(n);
            } else {
                state.font = int(n);
            }
        } else if (word == "plain") {
            state.font = defaultFont;
            state.fontSize = 12;
            state.bold = state.italic = false;
            state.colour = 0;
            state.shadowRadius.reset();
        } else if (word == "fs") {
            // Half points: 72 is 36 pt. A missing or non-positive size keeps the current one.
            if (n > 0) state.fontSize = double(n) / 2;
        } else if (word == "b") {
            state.bold = on;
        } else if (word == "i") {
            state.italic = on;
        } else if (word == "cf") {
            state.colour = int(n);
        } else if (word == "shad") {
            if (on) {
                // Keeps a radius already given, so \shad may come before or after \shadr.
                if (!state.shadowRadius) state.shadowRadius = 0;
            } else {
                state.shadowRadius.reset();
            }
        } else if (word == "shadr") {
            state.shadowRadius = double(n) / 20;
        } else if (word == "red" || word == "green" || word == "blue") {
            const double v = double(std::clamp(n, 0L, 255L)) / 255;
            (word == "red" ? tableColour.red : word == "green" ? tableColour.green : tableColour.blue) = v;
            // Tells an entry that names black from an empty one, which means automatic.
            tableColourSet = true;
        } else if (word == "c" && state.destination == Destination::ExpandedColours) {
            // Up to five digits of precision: 50000 is 0.5. Values pile up until the semicolon
            // ends the entry.
            expandedValues.push_back(double(std::clamp(n, 0L, 100000L)) / 100000);
        } else if (word == "csgray") {
            expandedGray = true;
        } else if (word == "emdash") {
            character(u'\u2014');
        } else if (word == "endash") {
            character(u'\u2013');
        } else if (word == "bullet") {
            character(u'\u2022');
        } else if (word == "lquote") {
            character(u'\u2018');
        } else if (word == "rquote") {
            character(u'\u2019');
        } else if (word == "ldblquote") {
            character(u'\u201C');
        } else if (word == "rdblquote") {
            character(u'\u201D');
        }
    }

    void character(char16_t c) {
        if (fallbackLeft > 0) {
            --fallbackLeft;
            return;
        }
        switch (state.destination) {
        case Destination::Text:
            emitText(c);
            break;
        case Destination::FontTable:
            if (c == u';') {
                finishFont();
            } else {
                fontName.push_back(c);
            }
            break;
        case Destination::ColourTable:
            if (c == u';') {
                // Each semicolon makes one entry, empty or not, so an entry's position equals the
                // number \cf uses.
                colours.push_back(tableColourSet ? std::optional<image::Color>(tableColour) : std::nullopt);
                tableColour = image::Color{0, 0, 0, 1};
                tableColourSet = false;
            }
            break;
        case Destination::ExpandedColours:
            if (c == u';') finishExpandedColour();
            break;
        case Destination::Attachment:
        case Destination::Skip:
            break;
        }
    }

    void emitText(char16_t c) {
        // The flag lasts for one character, so a U+00AC later in the text is kept.
        const bool standIn = swallowStandIn;
        swallowStandIn = false;
        if (standIn && c == u'\u00AC') return;
        out.append(std::u16string_view(&c, 1), attributes());
    }

    void finishFont() {
        // -1 means no entry is open. That makes a second call harmless, as when a semicolon has
        // ended the entry and the table then closes.
        if (tableFont >= 0) {
            std::string name = utf8FromUtf16(fontName);
            const auto first = name.find_first_not_of(" \t");
            const auto last = name.find_last_not_of(" \t");
            fonts[tableFont] = first == std::string::npos ? std::string() : name.substr(first, last - first + 1);
        }
        tableFont = -1;
        fontName.clear();
    }

    void finishExpandedColour() {
        const std::vector<double>& v = expandedValues;
        std::optional<image::Color> colour;
        // Gray takes one value for all three components and an optional second as alpha.
        if (expandedGray && !v.empty()) {
            colour = image::Color{v[0], v[0], v[0], v.size() > 1 ? v[1] : 1.0};
        } else if (v.size() >= 3) {
            colour = image::Color{v[0], v[1], v[2], v.size() > 3 ? v[3] : 1.0};
        }
        // An entry without enough values stores nothing, and attributes() falls back to the plain
        // table for that number.
        if (colour) expanded[int(expandedIndex)] = *colour;
        // Advances for empty entries too, or later ones would no longer line up with the colour
        // table.
        ++expandedIndex;
        expandedValues.clear();
        expandedGray = false;
    }

    // Resolves the state's numbers through the tables. An unknown or nameless font, or an
    // automatic or out-of-range colour, leaves the TextAttributes default.
    TextAttributes attributes() const {
        TextAttributes a;
        a.fontSize = state.fontSize;
        a.bold = state.bold;
        a.italic = state.italic;
        a.shadowRadius = state.shadowRadius;
        auto font = fonts.find(state.font);
        // Comes after the state's traits are set, as a suffix only adds to them: with
        // "Helvetica-Bold", \b0 does not remove bold.
        if (font != fonts.end() && !font->second.empty()) applyFontName(font->second, a);
        auto exact = expanded.find(state.colour);
        // The exact colour wins over the plain one, which has 8 bits a component and no alpha.
        if (exact != expanded.end()) {
            a.color = exact->second;
        } else if (state.colour > 0 && std::size_t(state.colour) < colours.size() && colours[state.colour]) {
            a.color = *colours[state.colour];
        }
        return a;
    }

    // "Helvetica-BoldOblique" is Helvetica, bold and italic. Every such suffix
    // is taken off ("A-Oblique-Bold" is A), with the blanks before it, so that
    // no name read ends in one and a name written reads back as itself.
    static void applyFontName(const std::string& name, TextAttributes& a) {
        static const struct {
            const char* suffix;
            bool bold, italic;
        } suffixes[] = {{"-BoldItalic", true, true},
                        {"-BoldOblique", true, true},
                        {"-Bold", true, false},
                        {"-Italic", false, true},
                        {"-Oblique", false, true}};
        std::string family = name;
        for (bool found = true; found;) {
            found = false;
            for (const auto& s : suffixes) {
                const std::string_view suffix = s.suffix;
                // Must be longer than the suffix, so a name that is just a suffix is not stripped.
                if (family.size() > suffix.size() && std::string_view(family).ends_with(suffix)) {
                    family.resize(family.size() - suffix.size());
                    // Blanks before the suffix go too, as they go around a name in the table.
                    family.resize(family.find_last_not_of(" \t") + 1);
                    a.bold = a.bold || s.bold;
                    a.italic = a.italic || s.italic;
                    found = true;
                    // Starts over at the first suffix, since what remains may end in one listed
                    // earlier.
                    break;
                }
            }
        }
        if (!family.empty()) a.fontName = family;  // a bare suffix names no font
    }

    // A view, so the caller's bytes must outlive the reader.
    std::string_view in;
    std::size_t pos = 0;
    std::vector<GroupState> stack;
    GroupState state;
    AttributedText out;
    int fallbackLeft = 0;
    bool ignorableNext = false;
    bool swallowStandIn = false;
    int defaultFont = 0;

    // A map because a file chooses its own font numbers, with gaps or in any order.
    std::map<int, std::string> fonts;
    int tableFont = -1;
    std::u16string fontName;

    std::vector<std::optional<image::Color>> colours;
    image::Color tableColour{0, 0, 0, 1};
    bool tableColourSet = false;

    std::map<int, image::Color> expanded;
    std::vector<double> expandedValues;
    bool expandedGray = false;
    std::size_t expandedIndex = 0;
};

}  // namespace

std::string rtfFromAttributedText(const AttributedText& text) {
    TableBuilder tables;
    std::string body;
    // Attachments are not written, so runs that differ only by one are one run here.
    std::vector<AttributedText::Run> runs;
    // Copies each run, so clearing the attachment does not touch the caller's text.
    for (AttributedText::Run run : text.runs()) {
        run.attributes.attachment.reset();
        if (!runs.empty() && runs.back().attributes == run.attributes) {
            runs.back().length += run.length;
        } else {
            runs.push_back(std::move(run));
        }
    }
    for (const AttributedText::Run& run : runs) {
        const TextAttributes& a = run.attributes;
        // \plain clears the previous run's state, so traits and shadow need writing only when
        // present.
        body += fmt::format("\\plain\\f{}\\fs{}", tables.fontIndex(a.fontName), halfPoints(a.fontSize));
        if (a.bold) body += "\\b";
        if (a.italic) body += "\\i";
        body += fmt::format("\\cf{}", tables.colourIndex(a.color));
        if (a.shadowRadius) body += fmt::format("\\shad\\shadx0\\shady0\\shadr{}", twips(*a.shadowRadius));
        // Ends the last control word. The reader takes exactly this blank, so a run's own leading
        // blanks survive.
        body += ' ';
        appendEscaped(body, std::u16string_view(text.string()).substr(run.location, run.length));
    }
    // The header is made here, once the loop has filled the tables; its opening brace is closed by
    // the last character.
    return tables.header() + body + "}";
}

std::optional<AttributedText> attributedTextFromRTF(std::string_view data) {
    // Skips whatever precedes the group, such as the container bytes of RTFD. From here on a
    // result is returned, even if its text is empty.
    const std::size_t start = data.find("{\\rtf");
    if (start == std::string_view::npos) return std::nullopt;
    // The reader starts inside the outermost group.
    RTFReader reader(data.substr(start + 1));
    return reader.read();
}

}  // namespace hv
