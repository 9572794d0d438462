#include "platform/foundation/BinaryPropertyList.h"

#include <bit>
#include <cstring>

#include "platform/foundation/ByteOrder.h"

namespace hv::plist {

namespace {

constexpr char kMagic[] = "bplist00";
constexpr std::size_t kHeaderSize = 8;
constexpr std::size_t kTrailerSize = 32;

// Bytes needed to hold `value` among 1, 2, 4 and 8.
int widthFor(std::uint64_t value) {
    if (value <= 0xFF) return 1;
    if (value <= 0xFFFF) return 2;
    if (value <= 0xFFFFFFFFull) return 4;
    return 8;
}

void appendCodePointUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(char(c));
    } else if (c < 0x800) {
        out.push_back(char(0xC0 | (c >> 6)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(char(0xE0 | (c >> 12)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (c >> 18)));
        out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    }
}

// Decodes one UTF-8 sequence at `i`; an invalid one gives U+FFFD and moves one byte.
char32_t nextUtf8(std::string_view s, std::size_t& i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = byte(i);
    int extra = 0;
    char32_t c = 0, min = 0;
    if (lead < 0x80) {
        ++i;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        extra = 1, c = lead & 0x1F, min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2, c = lead & 0x0F, min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3, c = lead & 0x07, min = 0x10000;
    } else {
        ++i;
        return 0xFFFD;
    }
    if (i + extra >= s.size()) {
        ++i;
        return 0xFFFD;
    }
    for (int k = 1; k <= extra; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        c = (c << 6) | (byte(i + k) & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        ++i;
        return 0xFFFD;
    }
    i += extra + 1;
    return c;
}

// UTF-16 big-endian bytes of `utf8`.
std::string utf16BigEndian(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size() * 2);
    const auto unit = [&out](char16_t u) {
        out.push_back(char(u >> 8));
        out.push_back(char(u & 0xFF));
    };
    for (std::size_t i = 0; i < utf8.size();) {
        const char32_t c = nextUtf8(utf8, i);
        if (c >= 0x10000) {
            const char32_t v = c - 0x10000;
            unit(char16_t(0xD800 | (v >> 10)));
            unit(char16_t(0xDC00 | (v & 0x3FF)));
        } else {
            unit(char16_t(c));
        }
    }
    return out;
}

bool isAscii(std::string_view s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

void appendMarkerWithCount(std::vector<std::uint8_t>& out, std::uint8_t type, std::uint64_t count) {
    if (count < 15) {
        out.push_back(std::uint8_t(type << 4 | count));
        return;
    }
    out.push_back(std::uint8_t(type << 4 | 0xF));
    const int width = widthFor(count);
    out.push_back(std::uint8_t(0x10 | std::countr_zero(unsigned(width))));
    appendBigEndian(out, count, width);
}

}  // namespace

// ---- writer ---------------------------------------------------------------------

BinaryPlistWriter::Entry BinaryPlistWriter::entry(Kind kind, std::uint64_t scalar) {
    Entry e;
    e.kind = kind;
    e.scalar = scalar;
    return e;
}

Ref BinaryPlistWriter::add(Entry e) {
    mObjects.push_back(std::move(e));
    return mObjects.size() - 1;
}

Ref BinaryPlistWriter::addBool(bool value) { return add(entry(Kind::Bool, value ? 1u : 0u)); }

Ref BinaryPlistWriter::addInteger(std::int64_t value) {
    Entry e = entry(Kind::Integer, static_cast<std::uint64_t>(value));
    e.isSigned = true;
    return add(std::move(e));
}

Ref BinaryPlistWriter::addUnsigned(std::uint64_t value) { return add(entry(Kind::Integer, value)); }

Ref BinaryPlistWriter::addReal(double value) { return add(entry(Kind::Real, std::bit_cast<std::uint64_t>(value))); }

Ref BinaryPlistWriter::addDate(double secondsSince1970) {
    return add(entry(Kind::Date, std::bit_cast<std::uint64_t>(secondsSince1970 - kDateOriginSince1970)));
}

Ref BinaryPlistWriter::addData(std::span<const std::uint8_t> bytes) {
    Entry e = entry(Kind::Data);
    e.data = bytes;
    return add(std::move(e));
}

Ref BinaryPlistWriter::addString(std::string_view utf8) {
    std::string key(utf8);
    if (auto it = mStrings.find(key); it != mStrings.end()) return it->second;
    Entry e = entry(isAscii(utf8) ? Kind::AsciiString : Kind::Utf16String);
    e.text = e.kind == Kind::AsciiString ? key : utf16BigEndian(utf8);
    const Ref ref = add(std::move(e));
    mStrings.emplace(std::move(key), ref);
    return ref;
}

Ref BinaryPlistWriter::addUID(std::uint64_t uid) {
    if (auto it = mUIDs.find(uid); it != mUIDs.end()) return it->second;
    const Ref ref = add(entry(Kind::UID, uid));
    mUIDs.emplace(uid, ref);
    return ref;
}

Ref BinaryPlistWriter::addArray(std::vector<Ref> elements) {
    Entry e = entry(Kind::Array);
    e.refs = std::move(elements);
    return add(std::move(e));
}

Ref BinaryPlistWriter::addDict(std::vector<std::pair<Ref, Ref>> entries) {
    Entry e = entry(Kind::Dict);
    e.refs.reserve(entries.size() * 2);
    for (const auto& entry : entries) e.refs.push_back(entry.first);
    for (const auto& entry : entries) e.refs.push_back(entry.second);
    return add(std::move(e));
}

std::vector<std::uint8_t> BinaryPlistWriter::finish(Ref top) const {
    std::vector<std::uint8_t> out(kMagic, kMagic + kHeaderSize);
    const int refSize = widthFor(mObjects.empty() ? 0 : mObjects.size() - 1);
    std::vector<std::uint64_t> offsets;
    offsets.reserve(mObjects.size());
    for (const Entry& e : mObjects) {
        offsets.push_back(out.size());
        switch (e.kind) {
        case Kind::Null:
            out.push_back(0x00);
            break;
        case Kind::Bool:
            out.push_back(e.scalar ? 0x09 : 0x08);
            break;
        case Kind::Integer:
            if (e.isSigned && static_cast<std::int64_t>(e.scalar) < 0) {
                out.push_back(0x13);
                appendBigEndian(out, e.scalar, 8);
            } else if (!e.isSigned && e.scalar > 0x7FFFFFFFFFFFFFFFull) {
                out.push_back(0x14);  // 128-bit, upper half zero
                appendBigEndian(out, 0, 8);
                appendBigEndian(out, e.scalar, 8);
            } else {
                const int width = widthFor(e.scalar);
                out.push_back(std::uint8_t(0x10 | std::countr_zero(unsigned(width))));
                appendBigEndian(out, e.scalar, width);
            }
            break;
        case Kind::Real:
            out.push_back(0x23);
            appendBigEndian(out, e.scalar, 8);
            break;
        case Kind::Date:
            out.push_back(0x33);
            appendBigEndian(out, e.scalar, 8);
            break;
        case Kind::Data:
            appendMarkerWithCount(out, 0x4, e.data.size());
            out.insert(out.end(), e.data.begin(), e.data.end());
            break;
        case Kind::AsciiString:
            appendMarkerWithCount(out, 0x5, e.text.size());
            out.insert(out.end(), e.text.begin(), e.text.end());
            break;
        case Kind::Utf16String:
            appendMarkerWithCount(out, 0x6, e.text.size() / 2);
            out.insert(out.end(), e.text.begin(), e.text.end());
            break;
        case Kind::UID: {
            const int width = widthFor(e.scalar);
            out.push_back(std::uint8_t(0x80 | (width - 1)));
            appendBigEndian(out, e.scalar, width);
            break;
        }
        case Kind::Array:
        case Kind::Dict: {
            const bool dict = e.kind == Kind::Dict;
            appendMarkerWithCount(out, dict ? 0xD : 0xA, dict ? e.refs.size() / 2 : e.refs.size());
            for (Ref r : e.refs) appendBigEndian(out, r, refSize);
            break;
        }
        }
    }
    const std::uint64_t tableOffset = out.size();
    const int offsetSize = widthFor(tableOffset);
    for (std::uint64_t offset : offsets) appendBigEndian(out, offset, offsetSize);
    out.insert(out.end(), 6, 0);
    out.push_back(std::uint8_t(offsetSize));
    out.push_back(std::uint8_t(refSize));
    appendBigEndian(out, mObjects.size(), 8);
    appendBigEndian(out, top, 8);
    appendBigEndian(out, tableOffset, 8);
    return out;
}

// ---- reader ---------------------------------------------------------------------

namespace {

struct Parser {
    std::span<const std::uint8_t> bytes;
    std::uint64_t end = 0;  // objects lie in [kHeaderSize, end)
    int refSize = 1;
    const ReadLimits& limits;
    std::string error;

    bool fail(std::string why) {
        error = std::move(why);
        return false;
    }

    // The count of a string, data or container at `pos` (just after the marker),
    // moving `pos` past an extended count.
    bool count(std::uint8_t info, std::uint64_t& pos, std::uint64_t& out) {
        if (info != 0xF) {
            out = info;
            return true;
        }
        if (pos >= end) return fail("truncated count");
        const std::uint8_t marker = bytes[pos++];
        const int width = 1 << (marker & 0xF);
        if ((marker >> 4) != 0x1 || width > 8) return fail("malformed count");
        if (end - pos < std::uint64_t(width)) return fail("truncated count");
        out = readBigEndian(bytes.data() + pos, width);
        pos += width;
        return true;
    }

    // Takes `length` payload bytes at `pos` (false when they run past the objects).
    bool payload(Object& o, std::uint64_t pos, std::uint64_t length) {
        if (pos > end || end - pos < length) return fail("object runs past the end of the object area");
        o.payload = bytes.subspan(pos, length);
        return true;
    }

    bool parseObject(std::uint64_t offset, Object& o) {
        if (offset < kHeaderSize || offset >= end) return fail("object offset outside the file");
        std::uint64_t pos = offset + 1;
        const std::uint8_t marker = bytes[offset];
        const std::uint8_t type = marker >> 4, info = marker & 0xF;
        switch (type) {
        case 0x0:
            if (info == 0x0) return o.kind = Kind::Null, true;
            if (info == 0x8 || info == 0x9) {
                o.kind = Kind::Bool;
                o.boolean = info == 0x9;
                return true;
            }
            return fail("unknown object marker");
        case 0x1: {
            if (info > 4) return fail("integer of unsupported width");
            const std::uint64_t width = 1u << info;
            if (!payload(o, pos, width)) return false;
            o.kind = Kind::Integer;
            if (width <= 4) {
                o.integer = std::int64_t(readBigEndian(o.payload.data(), int(width)));
            } else if (width == 8) {
                o.integer = std::int64_t(readBigEndian(o.payload.data(), 8));
            } else {
                const std::uint64_t hi = readBigEndian(o.payload.data(), 8),
                                    lo = readBigEndian(o.payload.data() + 8, 8);
                if (hi == 0 && lo > 0x7FFFFFFFFFFFFFFFull) {
                    o.isUnsigned = true;
                    o.unsigned_ = lo;
                } else if ((hi == 0 && lo <= 0x7FFFFFFFFFFFFFFFull) || (hi == ~0ull && (lo >> 63))) {
                    o.integer = std::int64_t(lo);
                } else {
                    return fail("integer out of range");
                }
            }
            return true;
        }
        case 0x2:
        case 0x3: {
            if ((type == 0x2 && info != 2 && info != 3) || (type == 0x3 && info != 3))
                return fail("real or date of unsupported width");
            const int width = 1 << info;
            if (!payload(o, pos, width)) return false;
            const std::uint64_t bits = readBigEndian(o.payload.data(), width);
            o.real = width == 4 ? double(std::bit_cast<float>(std::uint32_t(bits))) : std::bit_cast<double>(bits);
            o.kind = type == 0x2 ? Kind::Real : Kind::Date;
            if (o.kind == Kind::Date) o.real += kDateOriginSince1970;
            return true;
        }
        case 0x4:
        case 0x5:
        case 0x6: {
            std::uint64_t n = 0;
            if (!count(info, pos, n)) return false;
            const std::uint64_t unit = type == 0x6 ? 2 : 1;
            if (n > limits.maxEntryBytes / unit) return fail("entry larger than allowed");
            if (!payload(o, pos, n * unit)) return false;
            o.kind = type == 0x4 ? Kind::Data : type == 0x5 ? Kind::AsciiString : Kind::Utf16String;
            o.count = n;
            return true;
        }
        case 0x8: {
            const int width = info + 1;
            if (width > 8) return fail("UID of unsupported width");
            if (!payload(o, pos, width)) return false;
            o.kind = Kind::UID;
            o.uid = readBigEndian(o.payload.data(), width);
            return true;
        }
        case 0xA:
        case 0xD: {
            std::uint64_t n = 0;
            if (!count(info, pos, n)) return false;
            const std::uint64_t refs = type == 0xD ? 2 : 1;
            if (n > (end - std::min(end, pos)) / (refs * refSize)) return fail("container runs past the object area");
            if (!payload(o, pos, n * refs * refSize)) return false;
            o.kind = type == 0xA ? Kind::Array : Kind::Dict;
            o.count = n;
            return true;
        }
        default:
            return fail("unsupported object type");
        }
    }
};

}  // namespace

std::optional<BinaryPlist> BinaryPlist::parse(std::span<const std::uint8_t> bytes, const ReadLimits& limits,
                                              std::string* error) {
    const auto failed = [error](const std::string& why) -> std::optional<BinaryPlist> {
        if (error) *error = why;
        return std::nullopt;
    };
    if (bytes.size() < kHeaderSize + 1 + kTrailerSize) return failed("too short for a binary property list");
    if (std::memcmp(bytes.data(), kMagic, kHeaderSize) != 0) return failed("not a binary property list");
    const std::uint8_t* trailer = bytes.data() + bytes.size() - kTrailerSize;
    const int offsetSize = trailer[6];
    const int refSize = trailer[7];
    const std::uint64_t numObjects = readBigEndian(trailer + 8, 8);
    const std::uint64_t top = readBigEndian(trailer + 16, 8);
    const std::uint64_t tableOffset = readBigEndian(trailer + 24, 8);
    const std::uint64_t trailerStart = bytes.size() - kTrailerSize;
    if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8) return failed("bad integer sizes in trailer");
    if (numObjects == 0) return failed("no objects");
    if (numObjects > limits.maxObjects) return failed("more objects than allowed");
    if (top >= numObjects) return failed("top object outside the table");
    if (tableOffset < kHeaderSize + 1 || tableOffset > trailerStart ||
        (trailerStart - tableOffset) / std::uint64_t(offsetSize) < numObjects)
        return failed("offset table outside the file");

    Parser parser{bytes, tableOffset, refSize, limits, {}};
    BinaryPlist list;
    list.mObjects.resize(numObjects);
    list.mTop = top;
    list.mRefSize = refSize;
    for (std::uint64_t i = 0; i < numObjects; ++i) {
        const std::uint64_t offset = readBigEndian(bytes.data() + tableOffset + i * offsetSize, offsetSize);
        if (!parser.parseObject(offset, list.mObjects[i])) return failed(parser.error);
    }
    return list;
}

std::optional<Ref> BinaryPlist::element(const Object& container, std::uint64_t index) const {
    const std::uint64_t slots = container.kind == Kind::Dict ? 2 * container.count : container.count;
    if ((container.kind != Kind::Array && container.kind != Kind::Dict) || index >= slots) return std::nullopt;
    const Ref ref = readBigEndian(container.payload.data() + index * mRefSize, mRefSize);
    if (ref >= mObjects.size()) return std::nullopt;
    return ref;
}

std::string BinaryPlist::text(const Object& string) {
    std::string out;
    if (string.kind == Kind::AsciiString) {
        out.reserve(string.payload.size());
        for (std::uint8_t c : string.payload) appendCodePointUtf8(out, c);  // bytes above 127 read as Latin-1
        return out;
    }
    if (string.kind != Kind::Utf16String) return out;
    out.reserve(string.payload.size());
    const std::uint64_t n = string.count;
    for (std::uint64_t i = 0; i < n; ++i) {
        char32_t u = char32_t(readBigEndian(string.payload.data() + 2 * i, 2));
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n) {
            const char32_t low = char32_t(readBigEndian(string.payload.data() + 2 * (i + 1), 2));
            if (low >= 0xDC00 && low <= 0xDFFF) {
                appendCodePointUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        if (u >= 0xD800 && u <= 0xDFFF) u = 0xFFFD;
        appendCodePointUtf8(out, u);
    }
    return out;
}

std::optional<Ref> BinaryPlist::lookup(const Object& dict, std::string_view key) const {
    if (dict.kind != Kind::Dict) return std::nullopt;
    for (std::uint64_t i = 0; i < dict.count; ++i) {
        const std::optional<Ref> k = element(dict, i);
        if (!k) return std::nullopt;
        const Object& ko = mObjects[*k];
        if ((ko.kind == Kind::AsciiString || ko.kind == Kind::Utf16String) && text(ko) == key) {
            return element(dict, dict.count + i);
        }
    }
    return std::nullopt;
}

}  // namespace hv::plist
