/*
 * Turns raw source-name bytes into clean text, splits guest feed names, and decides whether a
 * source is the studio's own by its name ending and its URL's host. decodeSourceName picks the
 * encoding and leaves the cleaning to cleanUTF8, which walks the text with the same decoder as the
 * validity check. The functions keep no changing state: the label list is built once, and
 * localAddresses asks the system anew at each call.
 */
#include "helpers/ndi/NDISourceNames.h"

#include <arpa/inet.h>
#include <iconv.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

namespace hv::ndi_names {

namespace {

// Length of the UTF-8 sequence starting at `at` and its code point; 0 when invalid.
std::size_t sequence(const std::string& text, std::size_t at, char32_t& point) {
    // Plain char may be signed, and then bytes from 0x80 up would be negative and break the shifts
    // and comparisons below.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    // The lead byte's high bits give the length: 0xE8 >> 4 is 14, so three bytes. A continuation
    // byte (0x80 to 0xBF) fits no case and gives 0.
    std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
    if (length == 0 || at + length > text.size()) return 0;
    // Drops the length bits of the lead byte. For E8 AA 9E the mask is 0x0F, leaving 8; the two
    // following bytes add six bits each, giving 0x22A and then 0x8A9E.
    point = length == 1 ? lead : lead & (0x7f >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xc0) != 0x80) return 0;
        point = point << 6 | (byte(at + i) & 0x3f);
    }
    static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    // Refuses overlong forms, surrogates and values past the Unicode range: C0 AF decodes to 0x2F,
    // which is below the 0x80 that two bytes must reach.
    if (point < kSmallest[length] || point > 0x10ffff || (point >= 0xd800 && point <= 0xdfff)) return 0;
    return length;
}

// Covers the C0 and C1 ranges and DEL. The right-to-left mark U+200F is outside them, so cleaning
// keeps it in a label.
bool isControl(char32_t point) { return point < 0x20 || (point >= 0x7f && point <= 0x9f); }

std::optional<std::string> fromMacRoman(const std::string& bytes) {
    iconv_t convert = iconv_open("UTF-8", "MACINTOSH");
    if (convert == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    // A Mac Roman byte becomes at most three UTF-8 bytes, so four per byte leaves enough room for
    // the whole conversion.
    std::string in = bytes, out(bytes.size() * 4 + 4, '\0');
    char* from = in.data();
    char* to = out.data();
    std::size_t left = in.size(), room = out.size();
    const bool done = iconv(convert, &from, &left, &to, &room) != std::size_t(-1);
    iconv_close(convert);
    if (!done) return std::nullopt;
    // iconv lowers room by what it writes, so the difference is the length of the converted text.
    out.resize(out.size() - room);
    return out;
}

bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Splits `text` at every `separator`.
std::vector<std::string> split(const std::string& text, const std::string& separator) {
    std::vector<std::string> parts;
    std::size_t start = 0, found;
    while ((found = text.find(separator, start)) != std::string::npos) {
        parts.push_back(text.substr(start, found - start));
        start = found + separator.size();
    }
    // The rest is added even when empty, so the result has at least one part, and fewer than two
    // parts means the separator was not found.
    parts.push_back(text.substr(start));
    return parts;
}

std::string trimParentheses(const std::string& text) {
    const std::size_t first = text.find_first_not_of(')');
    if (first == std::string::npos) return "";
    const std::size_t last = text.find_last_not_of(')');
    return text.substr(first, last - first + 1);
}

}  // namespace

bool isValidUTF8(const std::string& text) {
    char32_t point = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = sequence(text, at, point);
        if (length == 0) return false;
        at += length;
    }
    return true;
}

std::optional<std::string> cleanUTF8(const std::string& text) {
    // Checked up front because the loop below advances by the sequence length; an invalid byte
    // would give 0 and the loop would never end.
    if (!isValidUTF8(text)) return std::nullopt;
    std::string kept;
    char32_t point = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = sequence(text, at, point);
        if (!isControl(point)) {
            // Stops at the first character that does not fit instead of skipping it, so the result
            // has no gap with shorter characters after it.
            if (kept.size() + length > kMaxNameBytes) break;
            kept.append(text, at, length);
        }
        at += length;
    }
    if (kept.empty()) return std::nullopt;
    return kept;
}

std::optional<std::string> decodeSourceName(const std::string& bytes) {
    // UTF-8 is tried first because Mac Roman gives a meaning to bytes from 0x80 up and would turn
    // a valid "é" into two wrong characters. Valid text made up of control characters ends here
    // with nothing.
    if (isValidUTF8(bytes)) return cleanUTF8(bytes);
    if (std::optional<std::string> roman = fromMacRoman(bytes)) return cleanUTF8(*roman);
    std::string ascii;
    for (char c : bytes)
        if (static_cast<unsigned char>(c) < 0x80) ascii.push_back(c);
    return cleanUTF8(ascii);
}

const std::vector<std::string>& activeSpeakerLabels() {
    // Adjacent literals without a comma join into one entry, as in the label with the two marks;
    // losing a comma elsewhere would silently merge two labels.
    static const std::vector<std::string> labels = {
        "Active speaker", "Active Speaker", "Altavoz activo", "السماعة نشطة", "Активен високоговорител",
        "Participant actiu", "Aktivní mluvčí", "Aktiv taler", "Aktiver Sprecher", "Ενεργός ομιλητής",
        "Aktiivne kõlar", "Aktiivinen puhuja", "Haut-parleur actif", "רמקול פעיל", "सक्रिय स्पीकर",
        "Aktivni govornik", "Aktív beszélgetőpartner", "Pembicara Aktif", "Interlocutore attivo",
        "アクティブなスピーカー", "현재 발표자", "Aktyvus kalbėtojas", "Aktīvais runātājs", "Penutur Aktif",
        "Actieve spreker", "W tej chwili mówi", "Participante Ativo", "Orador ativo",
        "[Áčţĩvȇ Šƿēåƙęřॆț ำŠक僜ᦲŠソคॆЍ]", "W!!Ǻċťıvę Şƿȇȃƙěŕț僜ᦲ僜ソᥘ ᦲソשำ 乢!!W",
        // The right-to-left pseudo-language's label begins with two RIGHT-TO-LEFT MARKs.
        "\u200F\u200Fأبع" "Åčťĭvȇ ŚƥȅàƙȅŕשདЍᦲคソ 乢́དÂདᠯלף", "Vorbitor activ", "Активный выступающий",
        "Aktívny rečník", "Aktiv talare", "ลำโพงที่ใช้งานอยู่", "Aktif Konuşmacı", "Активний промовець",
        "Loa hoạt động", "处于活动状态的发言人", "發言者"};
    return labels;
}

bool isActiveSpeaker(const std::string& name) {
    const std::vector<std::string>& labels = activeSpeakerLabels();
    return std::find(labels.begin(), labels.end(), name) != labels.end();
}

GuestName splitGuestName(const std::string& name) {
    GuestName result;
    result.name = name;
    // Must come before the guest test, since such a name also contains "(Skype - ". The name is
    // left whole and guest stays false.
    if (name.find(" (Skype - (") != std::string::npos) {
        result.refused = true;
        return result;
    }
    std::vector<std::string> parts = split(name, "(Skype - ");
    if (parts.size() < 2) parts = split(name, "([Skype - ");
    if (parts.size() < 2) return result;
    result.guest = true;
    // The first marker present wins and splits the whole name again: "MACBOOK (Skype - live Guest
    // One)" gives "Guest One)" as its second part. Names that are not guest feeds have returned
    // already, so "live " in a camera's name has no effect.
    for (const char* marker : {"live ", "[live]", "live]"}) {
        const std::vector<std::string> byMarker = split(name, marker);
        if (byMarker.size() >= 2) {
            parts = byMarker;
            break;
        }
    }
    // Trims closing parentheses at the ends, but no spaces or brackets; "Guest Four])" becomes
    // "Guest Four]".
    result.name = trimParentheses(parts[1]);
    return result;
}

std::string hostOfURL(const std::string& url) {
    if (!url.empty() && url.front() == '[') {
        const std::size_t close = url.find(']');
        // In "[fe80::1]:5961" the bracket closes at 8, so seven characters are taken from 1. An
        // unclosed bracket gives an empty host, which isOurOutput refuses.
        return close == std::string::npos ? "" : url.substr(1, close - 1);
    }
    const std::size_t colons = std::count(url.begin(), url.end(), ':');
    if (colons > 1) return url;  // a bare IPv6 address
    return url.substr(0, url.find(':'));
}

bool isOurOutput(const std::string& name, const std::string& url, const std::vector<std::string>& localAddresses) {
    if (!endsWith(name, "(Halvo Vida)")) return false;
    const std::string host = hostOfURL(url);
    return !host.empty() && std::find(localAddresses.begin(), localAddresses.end(), host) != localAddresses.end();
}

std::vector<std::string> localAddresses() {
    std::vector<std::string> addresses;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return addresses;
    for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        // getifaddrs can list an interface that has no address.
        if (!entry->ifa_addr) continue;
        char text[INET6_ADDRSTRLEN] = {};
        const int family = entry->ifa_addr->sa_family;
        if (family == AF_INET) {
            inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(entry->ifa_addr)->sin_addr, text, sizeof text);
        } else if (family == AF_INET6) {
            // Formats the bare address without a scope such as "%en0", so a link-local URL host
            // matches when it carries none either.
            inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(entry->ifa_addr)->sin6_addr, text, sizeof text);
        } else {
            continue;
        }
        addresses.emplace_back(text);
    }
    freeifaddrs(list);
    return addresses;
}

}  // namespace hv::ndi_names
