/*
 * Masks secrets in a line of text before it is shown or stored. redactSecrets first replaces the
 * values given to rememberSecret, wherever they stand, and then looks for secrets by their
 * surroundings: authorization headers, JSON members and name=value fields. The later passes leave
 * a value alone that is already the mask, so they can run over each other's results. The
 * remembered list is shared by all threads under a reader-writer lock; the other passes work on
 * the caller's own copy.
 */
#include "platform/foundation/Redactor.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <vector>

namespace hv {

namespace {

constexpr std::string_view kMask = "****";
// Shorter values are not remembered: they would turn up by chance in ordinary text and mask it.
constexpr size_t kShortestSecret = 4;
// A "code" of up to 6 digits, such as code=404, is taken for a status and stays readable;
// code=1234567 is masked.
constexpr size_t kLongestStatusCode = 6;
constexpr std::array<std::string_view, 9> kSecretWords = {"token",     "code",    "key",     "secret", "password",
                                                          "passwd",    "signature", "refresh", "auth"};

struct Secrets {
    std::shared_mutex lock;
    std::vector<std::string> list;  // longest first, so a secret holding another is masked whole
};

Secrets& secrets() {
    static Secrets* made = new Secrets;  // lives for the whole run: lines are logged until exit
    return *made;
}

char lower(char c) { return char(std::tolower(static_cast<unsigned char>(c))); }

// Dots and brackets count as part of a name, so user[token]=x is judged by "user[token]" as a
// whole.
bool isNameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.' || c == '[' || c == ']';
}

// Which of the words the field name holds: none, only "code", or another.
enum class Sensitivity { none, codeOnly, secret };

Sensitivity sensitivity(std::string_view name) {
    std::string lowered(name);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), lower);
    bool code = false;
    for (std::string_view word : kSecretWords) {
        if (lowered.find(word) == std::string::npos) continue;
        // "code" alone does not end the search, since a later word may weigh more: "code_key" is a
        // secret, "error_code" only a code.
        if (word != "code") return Sensitivity::secret;
        code = true;
    }
    return code ? Sensitivity::codeOnly : Sensitivity::none;
}

bool isStatusCode(std::string_view value) {
    return !value.empty() && value.size() <= kLongestStatusCode &&
           std::all_of(value.begin(), value.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = lower(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The length of `secret` as written at `at` in `line` (each character as it
// is, percent-encoded, "+" for a space or after a backslash), or nothing.
std::optional<size_t> matchAt(std::string_view line, size_t at, std::string_view secret) {
    size_t i = at;
    for (char want : secret) {
        if (i >= line.size()) return std::nullopt;
        if (line[i] == want) {
            ++i;
        } else if (line[i] == '%' && i + 2 < line.size() + 0 && hexValue(line[i + 1]) >= 0 && hexValue(line[i + 2]) >= 0 &&
                   char(hexValue(line[i + 1]) * 16 + hexValue(line[i + 2])) == want) {
            i += 3;
        } else if (line[i] == '+' && want == ' ') {
            ++i;
        } else if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == want) {
            i += 2;
        } else {
            return std::nullopt;
        }
    }
    return i - at;
}

std::string maskRemembered(std::string_view line) {
    // The shared lock lets several threads redact at once and is held to the end, because the loop
    // walks the list itself.
    std::shared_lock hold(secrets().lock);
    if (secrets().list.empty()) return std::string(line);
    std::string out;
    out.reserve(line.size());
    size_t i = 0;
    while (i < line.size()) {
        std::optional<size_t> matched;
        for (const std::string& secret : secrets().list)
            if ((matched = matchAt(line, i, secret))) break;
        if (matched) {
            out += kMask;
            // This moves forward by at least 4, since a match is no shorter than its secret.
            i += *matched;
        } else {
            out += line[i++];
        }
    }
    return out;
}

// "Authorization: <anything>" to the end of its line.
void maskAuthorizationHeaders(std::string& text) {
    static constexpr std::string_view header = "authorization:";
    size_t from = 0;
    while (true) {
        // Only the text is lowered in the comparison, so the header constant has to stay in lower
        // case.
        auto it = std::search(text.begin() + from, text.end(), header.begin(), header.end(),
                              [](char a, char b) { return lower(a) == b; });
        if (it == text.end()) return;
        size_t start = size_t(it - text.begin()) + header.size();
        while (start < text.size() && (text[start] == ' ' || text[start] == '\t')) ++start;
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) end = text.size();
        if (end > start && text.compare(start, end - start, kMask) != 0) text.replace(start, end - start, kMask);
        // Continuing after the mask keeps the loop from finding the same header again; min guards
        // against a value shorter than the mask at the end of the text.
        from = std::min(text.size(), start + kMask.size());
    }
}

// name=value fields of queries and forms.
void maskFields(std::string& text) {
    for (size_t eq = text.find('='); eq != std::string::npos; eq = text.find('=', eq + 1)) {
        size_t begin = eq;
        while (begin > 0 && isNameChar(text[begin - 1])) --begin;
        // An "=" without a name before it, as in "==", is no field.
        if (begin == eq) continue;
        const Sensitivity kind = sensitivity(std::string_view(text).substr(begin, eq - begin));
        if (kind == Sensitivity::none) continue;
        // A quoted value (name="value") runs to its closing quote.
        size_t start = eq + 1;
        size_t end = std::string::npos;
        if (start < text.size() && (text[start] == '"' || text[start] == '\'')) {
            end = text.find(text[start], start + 1);
            ++start;
        } else {
            // An unquoted value ends at the first separator, so in "token=abc&x=1" only "abc" is
            // replaced.
            end = text.find_first_of("& \t\r\n\"'#;<>,", start);
        }
        if (end == std::string::npos) end = text.size();
        const std::string_view value = std::string_view(text).substr(start, end - start);
        if (value.empty() || value == kMask || (kind == Sensitivity::codeOnly && isStatusCode(value))) continue;
        text.replace(start, end - start, kMask);
    }
}

// The end of the JSON string that starts at `quote` (the index of its closing
// quote), or npos.
size_t jsonStringEnd(const std::string& text, size_t quote) {
    for (size_t i = quote + 1; i < text.size(); ++i) {
        // Skips the character after a backslash, so an escaped quote does not end the string.
        if (text[i] == '\\') ++i;
        else if (text[i] == '"') return i;
    }
    return std::string::npos;
}

// "name": "value" members of JSON texts.
void maskJsonMembers(std::string& text) {
    // i stands on the opening quote of a string that may be a member's name. Every step has to
    // leave it on an opening quote again, or names and values would swap roles.
    size_t i = text.find('"');
    while (i != std::string::npos) {
        const size_t nameEnd = jsonStringEnd(text, i);
        if (nameEnd == std::string::npos) return;
        size_t colon = nameEnd + 1;
        while (colon < text.size() && std::isspace(static_cast<unsigned char>(text[colon]))) ++colon;
        // Without a colon this string was a value or an array element, so the search goes on
        // behind it.
        if (colon >= text.size() || text[colon] != ':') {
            i = text.find('"', nameEnd + 1);
            continue;
        }
        size_t value = colon + 1;
        while (value < text.size() && std::isspace(static_cast<unsigned char>(text[value]))) ++value;
        if (value >= text.size() || text[value] != '"') {
            // The value is a number, an object or the like. The search resumes right after the
            // name, so members of a nested object are examined too.
            i = text.find('"', colon);
            continue;
        }
        const size_t valueEnd = jsonStringEnd(text, value);
        if (valueEnd == std::string::npos) {
            // A line cut inside the value (a reply's first 1000 bytes): the rest goes.
            if (sensitivity(std::string_view(text).substr(i + 1, nameEnd - i - 1)) != Sensitivity::none)
                text.replace(value + 1, std::string::npos, kMask);
            return;
        }
        const Sensitivity kind = sensitivity(std::string_view(text).substr(i + 1, nameEnd - i - 1));
        const std::string_view current = std::string_view(text).substr(value + 1, valueEnd - value - 1);
        size_t next = valueEnd + 1;
        if (kind != Sensitivity::none && !current.empty() && current != kMask &&
            !(kind == Sensitivity::codeOnly && isStatusCode(current))) {
            text.replace(value + 1, valueEnd - value - 1, kMask);
            // The replacement moved the closing quote. In {"token": "abcdef"} the value's quote is
            // at 10, the mask fills 11 to 14 and the search continues at 16.
            next = value + 1 + kMask.size() + 1;
        }
        i = text.find('"', next);
    }
}

}  // namespace

void rememberSecret(std::string_view secret) {
    if (secret.size() < kShortestSecret) return;
    std::unique_lock hold(secrets().lock);
    auto& list = secrets().list;
    // A secret that is already known is not stored twice, so repeated calls do not lengthen the
    // list.
    if (std::find(list.begin(), list.end(), secret) != list.end()) return;
    list.emplace_back(secret);
    // maskRemembered relies on this order: with "abcd" before "abcdef", the "ef" would stay in the
    // text.
    std::stable_sort(list.begin(), list.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
}

void forgetRememberedSecrets() {
    std::unique_lock hold(secrets().lock);
    secrets().list.clear();
}

std::string redactSecrets(std::string_view line) {
    // Goes first, while the text is still as it came: a later mask could replace part of a
    // remembered secret and leave the rest unrecognisable.
    std::string text = maskRemembered(line);
    maskAuthorizationHeaders(text);
    maskJsonMembers(text);
    // Goes last and also reaches into JSON strings, for example a link with "?token=..." under a
    // harmless member name.
    maskFields(text);
    return text;
}

}  // namespace hv
