/*
 * Checks the AMF0 writers and readers against byte sequences written out in hex. Values are
 * encoded, compared byte for byte and decoded again, and malformed or oversized input must give no
 * result at all. The inputs for the depth and count limits are otherwise well formed, so only the
 * limit under test can refuse them.
 */
#include "platform/rtmp/Amf0.h"

#include <gtest/gtest.h>

namespace hv::rtmp::amf0 {
namespace {

// Turns pairs of hex digits into bytes and skips spaces between them. A single digit left at the
// end is ignored.
Bytes hex(const std::string& text) {
    Bytes out;
    for (size_t i = 0; i + 1 < text.size();) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(uint8_t(std::stoi(text.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return out;
}

// One value and the exact bytes it must encode to; the name labels a failure.
struct EncodingCase {
    const char* name;
    Value value;
    const char* bytes;
};

TEST(RtmpAmf0, EncodesEachTypeByteExactAndReadsItBack) {
    const std::vector<EncodingCase> cases = {
        {"number 1.0", Value::makeNumber(1.0), "00 3F F0 00 00 00 00 00 00"},
        {"number -2.5", Value::makeNumber(-2.5), "00 C0 04 00 00 00 00 00 00"},
        {"true", Value::makeBoolean(true), "01 01"},
        {"false", Value::makeBoolean(false), "01 00"},
        {"string", Value::makeString("live"), "02 00 04 6C 69 76 65"},
        {"empty string", Value::makeString(""), "02 00 00"},
        {"null", Value::makeNull(), "05"},
        {"undefined", Value::makeUndefined(), "06"},
        {"object", Value::makeObject({{"a", Value::makeNumber(0)}, {"b", Value::makeBoolean(true)}}),
         "03 00 01 61 00 00 00 00 00 00 00 00 00 00 01 62 01 01 00 00 09"},
        {"empty object", Value::makeObject(), "03 00 00 09"},
        {"ECMA array", Value::makeEcmaArray({{"w", Value::makeString("x")}}),
         "08 00 00 00 01 00 01 77 02 00 01 78 00 00 09"},
        {"strict array", Value::makeStrictArray({Value::makeNumber(2), Value::makeNull()}),
         "0A 00 00 00 02 00 40 00 00 00 00 00 00 00 05"},
        {"nested", Value::makeObject({{"o", Value::makeObject({{"s", Value::makeString("")}})}}),
         "03 00 01 6F 03 00 01 73 02 00 00 00 00 09 00 00 09"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes out;
        write(out, c.value);
        EXPECT_EQ(out, hex(c.bytes));
        // The span views the buffer, so the buffer must not change while it is read.
        std::span<const uint8_t> in(out);
        auto back = read(in);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, c.value);
        EXPECT_TRUE(in.empty()) << "reading must consume exactly the encoding";
    }
}

TEST(RtmpAmf0, StringsBeyond65535BytesUseTheLongForm) {
    const std::string exact(0xFFFF, 'a');
    const std::string longer(0x10000, 'b');
    Bytes out;
    writeString(out, exact);
    EXPECT_EQ(out[0], 0x02);
    // One marker byte and two length bytes come before the text; the long form below has four
    // length bytes and so five in front.
    EXPECT_EQ(out.size(), 3u + exact.size());
    out.clear();
    writeString(out, longer);
    ASSERT_EQ(out.size(), 5u + longer.size());
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 5), hex("0C 00 01 00 00"));
    auto back = readAll(out);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ((*back)[0].string, longer);
}

TEST(RtmpAmf0, ReadsAServerReplyWithSeveralValues) {
    // _error of a refused connect: name, transaction, null, info object.
    Bytes reply;
    writeString(reply, "_error");
    writeNumber(reply, 1);
    writeNull(reply);
    write(reply, Value::makeObject({{"level", Value::makeString("error")},
                                    {"code", Value::makeString("NetConnection.Connect.Rejected")}}));
    auto values = readAll(reply);
    ASSERT_TRUE(values.has_value());
    ASSERT_EQ(values->size(), 4u);
    EXPECT_EQ((*values)[0].string, "_error");
    EXPECT_EQ((*values)[1].number, 1);
    EXPECT_EQ((*values)[2].type, Marker::Null);
    EXPECT_EQ((*values)[3].stringAt("code"), "NetConnection.Connect.Rejected");
    EXPECT_EQ((*values)[3].stringAt("missing"), "");
}

// The cases fail at different points. In the object without end, the name and its null are read,
// and then no bytes are left for another name or the end marker. The strict array claims over two
// billion elements with one byte left, so it is refused before any element is read.
TEST(RtmpAmf0, RefusesMalformedInput) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"truncated number", "00 3F F0 00"},
        {"string longer than the data", "02 00 05 61 62"},
        {"object without end", "03 00 01 61 05"},
        {"unknown marker", "0D"},
        {"bare object end", "09"},
        {"strict array count beyond the data", "0A 7F FF FF FF 05"},
        {"ECMA array without count", "08 00 00"},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(readAll(hex(bytes)).has_value());
    }
}

TEST(RtmpAmf0, RefusesNestingBeyondTheLimit) {
    Bytes deep;
    // Each round adds a strict array of one element, so the null at the end sits at depth 100.
    // Decoding stops at depth 33.
    for (int i = 0; i < 100; ++i) deep.push_back(0x0A), deep.insert(deep.end(), {0, 0, 0, 1});
    deep.push_back(0x05);
    EXPECT_FALSE(readAll(deep).has_value());
}

TEST(RtmpAmf0, RefusesMoreValuesThanAnyCommandHolds) {
    // One byte per null on the wire, far more in memory: the count is bounded.
    auto nulls = [](uint32_t count) {
        // A strict array's marker and its count, highest byte first, followed by exactly that many
        // nulls.
        Bytes bytes{0x0A, uint8_t(count >> 24), uint8_t(count >> 16), uint8_t(count >> 8), uint8_t(count)};
        bytes.insert(bytes.end(), count, 0x05);
        return bytes;
    };
    EXPECT_TRUE(readAll(nulls(1000)).has_value());
    // The count agrees with the data, so the check against the remaining bytes passes and the
    // limit on values has to stop it.
    EXPECT_FALSE(readAll(nulls(100000)).has_value());
    // The bound is on the whole message, not on each top-level value.
    EXPECT_FALSE(readAll(Bytes(100000, 0x05)).has_value());
}

}  // namespace
}  // namespace hv::rtmp::amf0
