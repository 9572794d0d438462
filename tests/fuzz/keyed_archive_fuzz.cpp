// A keyed archive on a binary property list, as scene bundles and any other
// writer of the format hand it over. Any bytes are read or refused; what is
// read stays within the limits (values and bytes built, nesting), and written
// again by our own writer reads back to the same value.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/foundation/BinaryPropertyList.h"
#include "platform/foundation/KeyedArchive.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

using hv::Value;
using hv::fuzz::brokenPromise;

struct Built {
    std::uint64_t values = 0;
    std::uint64_t bytes = 0;
    std::size_t depth = 0;
};

void measure(const Value& value, std::size_t depth, Built& built) {
    ++built.values;
    built.depth = std::max(built.depth, depth);
    if (value.is_string()) built.bytes += value.get_ref<const std::string&>().size();
    if (value.is_binary()) built.bytes += value.get_binary().size();
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            built.bytes += it.key().size();
            measure(it.value(), depth + 1, built);
        }
    } else if (value.is_array()) {
        for (const Value& member : value) measure(member, depth + 1, built);
    }
}

std::string text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Every type our writer stores, and the shape another writer gives a date,
// a mutable dictionary and UTF-16 text.
hv::fuzz::Seeds seeds() {
    const Value everything = {
        {"text", "plain"},
        {"wide", "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80"},
        {"numbers",
         Value::array({0, -1, 255, 65536, -9223372036854775807LL - 1, 18446744073709551615ULL, 0.5, -1e300})},
        {"flags", Value::array({true, false, nullptr})},
        {"data", Value::binary({0, 1, 2, 0xff})},
        {"nested", {{"list", Value::array({Value::object(), Value::array(), "plain"})}}},
    };
    const Value bundle = {
        {"SCENES", Value::array({{{"title", "Intro"}, {"UUID", "A-1"}, {"Children", Value::array()}}})},
        {"SETTINGS", {{"SCENE_A-1", {{"OVERLAYS", Value::array({{{"CachePath", "/x/logo.png"}, {"Scale", 1}}})}}}}},
        {"ASSETS", {{"logo.png", Value::binary({0x89, 'P', 'N', 'G'})}}},
    };
    hv::plist::BinaryPlistWriter w;
    const auto cls = [&w](const char* name) {
        return w.addDict({{w.addString("$classname"), w.addString(name)},
                          {w.addString("$classes"), w.addArray({w.addString(name), w.addString("NSObject")})}});
    };
    const std::vector<hv::plist::Ref> objects = {
        w.addString("$null"),
        w.addDict({{w.addString("NS.keys"), w.addArray({w.addUID(2), w.addUID(3)})},
                   {w.addString("NS.objects"), w.addArray({w.addUID(4), w.addUID(5)})},
                   {w.addString("$class"), w.addUID(6)}}),
        w.addString("when"),
        w.addString("name"),
        w.addDict({{w.addString("NS.time"), w.addReal(700000000.5)}, {w.addString("$class"), w.addUID(7)}}),
        w.addString("caf\xc3\xa9"),
        cls("NSMutableDictionary"),
        cls("NSDate"),
    };
    const auto other = w.finish(w.addDict({{w.addString("$archiver"), w.addString("NSKeyedArchiver")},
                                           {w.addString("$version"), w.addInteger(100000)},
                                           {w.addString("$top"), w.addDict({{w.addString("root"), w.addUID(1)}})},
                                           {w.addString("$objects"), w.addArray(objects)}}));
    return {{"seed-every-type", text(*hv::KeyedArchiver::archivedDataWithRootObject(everything))},
            {"seed-bundle", text(*hv::KeyedArchiver::archivedDataWithRootObject(bundle))},
            {"seed-another-writer", text(other)}};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    hv::fuzz::silencePlatformLog();
    hv::fuzz::writeSeedsIfAsked(seeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    hv::KeyedArchiveLimits limits;
    limits.maxObjects = 100'000;
    limits.maxValues = 100'000;
    std::string why;
    const std::optional<Value> root = hv::KeyedUnarchiver::unarchiveObjectWithData({data, size}, &why, limits);
    if (!root) {
        if (why.empty()) brokenPromise("an archive was refused without a reason");
        return 0;
    }
    Built built;
    measure(*root, 0, built);
    // A shared entry counts each time it is used; as UTF-8, text may take twice
    // its bytes in the archive (Latin-1 bytes above 127).
    if (built.values > limits.maxValues) brokenPromise("%llu values built", (unsigned long long)built.values);
    if (built.bytes > limits.maxBytesPerArchiveByte * size * 2)
        brokenPromise("%llu bytes built from an archive of %zu", (unsigned long long)built.bytes, size);
    if (built.depth > limits.maxDepth + 1) brokenPromise("values nested %zu deep", built.depth);

    std::string writeError;
    const auto again = hv::KeyedArchiver::archivedDataWithRootObject(*root, &writeError);
    if (!again) brokenPromise("a value that was read cannot be written: %s", writeError.c_str());
    const std::optional<Value> reread = hv::KeyedUnarchiver::unarchiveObjectWithData(*again, &why, limits);
    if (!reread) brokenPromise("our own archive of a value that was read is refused: %s", why.c_str());
    if (Value::to_cbor(*reread) != Value::to_cbor(*root))
        brokenPromise("a value changed on its way through our writer");
    return 0;
}
