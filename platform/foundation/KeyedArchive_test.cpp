// Keyed archives: what we write is read back the same and by an independent
// reader (python3's plistlib), what another writer makes is read, and crafted or
// damaged archives are refused without building anything large.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include <fmt/format.h>

#include "platform/foundation/BinaryPropertyList.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/Process.h"
#include "tests/support/TestEnv.h"

namespace hv {
namespace {

using plist::BinaryPlistWriter;
using plist::Ref;

// Each entry is here for a case the format treats differently. "Ünïcode 🎬 Gruppe" leaves ASCII and
// needs UTF-16, 18000000000000000000 is above INT64_MAX and fits only an unsigned 64-bit integer,
// INT64_MIN is the other end, and 40 bytes of data need a separate length field because the marker
// byte counts only up to 14. "repeated" also uses a string that appears elsewhere as a key, so
// shared entries are read back from both positions. A key added at the top level must also go into
// the sorted key list of the plistlib test.
Value sampleRecord() {
    Value record = {
        {"SCENES", Value::array({{{"title", "Intro"},
                                  {"UUID", "A-1"},
                                  {"Locked", false},
                                  {"LastAspect", 1.7777778},
                                  {"Children", Value::array()}},
                                 {{"title", "Ünïcode 🎬 Gruppe"},
                                  {"Group", true},
                                  {"Expanded", true},
                                  {"Children", Value::array({{{"title", "inner"}, {"Children", Value::array()}}})}}})},
        {"SETTINGS",
         {{"SCENE_A-1",
           {{"source", -1},
            {"pip_x", 0.025},
            {"big", 5000000000LL},
            {"huge", std::uint64_t(18000000000000000000ull)},
            {"min", INT64_MIN}}}}},
        {"ASSETS",
         {{"a.png", Value::binary(std::vector<std::uint8_t>(40, 0xAB))},
          {"empty", Value::binary(std::vector<std::uint8_t>())}}},
        {"nothing", nullptr},
        {"empty dict", Value::object()},
        {"repeated", Value::array({"title", "title", "title"})},
    };
    return record;
}

// A failed write is reported with EXPECT and yields an empty vector, because gtest's ASSERT macros
// cannot be used in a function that returns a value. Callers therefore go on with no bytes and
// must check the size before they index.
std::vector<std::uint8_t> archive(const Value& v) {
    auto bytes = KeyedArchiver::archivedDataWithRootObject(v);
    EXPECT_TRUE(bytes);
    return bytes ? *bytes : std::vector<std::uint8_t>();
}

TEST(KeyedArchive, RoundTripKeepsEveryPropertyListType) {
    const Value record = sampleRecord();
    const auto bytes = archive(record);
    // Must stop the test on failure: the next line builds a string from the first 8 bytes.
    ASSERT_GE(bytes.size(), 8u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "bplist00");
    std::string error;
    const auto back = KeyedUnarchiver::unarchiveObjectWithData(bytes, &error);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(*back, record);
    // Roots that are not dictionaries: a bare string, a number and an empty container each have to
    // work as the "root" entry itself.
    for (const Value& root : {Value("just text"), Value(42), Value::array()}) {
        // Compares an optional with a value, so a refused archive counts as unequal and fails here
        // without a separate check.
        EXPECT_EQ(KeyedUnarchiver::unarchiveObjectWithData(archive(root)), root);
    }
}

TEST(KeyedArchive, FileWriteReplacesAtomically) {
    test::TempDir dir;
    const auto file = dir / "x.halvolive";
    // The stream is a temporary that closes at the end of this statement, so the old contents are
    // on disk before the archive replaces them.
    std::ofstream(file) << "old contents";
    ASSERT_TRUE(KeyedArchiver::archiveRootObject(sampleRecord(), file));
    EXPECT_EQ(KeyedUnarchiver::unarchiveObjectWithFile(file), sampleRecord());
    // Counting the folder's entries shows both halves of the replacement: the archive took over
    // the old file's name, and the temporary file written beside it is gone.
    int entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 1);  // no temporary left behind
    std::string error;
    // The parent folder does not exist, so no temporary file can be created there; the call has to
    // report that through its result and `error`.
    EXPECT_FALSE(KeyedArchiver::archiveRootObject(sampleRecord(), dir / "missing" / "x.halvolive", &error));
    EXPECT_FALSE(error.empty());
}

ProcessResult python(const std::string& script, const std::vector<std::string>& args) {
    // Debian's interpreter (tools/install-deps) when it is there: it starts quickest.
    const std::string interpreter = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    // With -c, Python puts the arguments after the script into sys.argv from index 1, which is
    // where both scripts look for their file path.
    std::vector<std::string> argv = {interpreter, "-c", script};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessOptions options;
    // Bounds a hanging interpreter, so that it ends in a failed test and not in a stuck run.
    options.timeoutSeconds = 60;
    return runProcess(argv, options);
}

// Decodes a keyed archive with plistlib and prints the root as JSON (data as
// {"hex": …}), so that the independent reader's view can be compared with ours.
constexpr const char* kPythonDecode = R"PY(
import json, plistlib, sys
with open(sys.argv[1], 'rb') as f:
    top = plistlib.load(f)
assert top['$archiver'] == 'NSKeyedArchiver', top['$archiver']
assert top['$version'] == 100000
assert set(top['$top']) == {'root'}
objs = top['$objects']
assert objs[0] == '$null'
def dec(uid):
    o = objs[uid.data if isinstance(uid, plistlib.UID) else uid]
    if uid == plistlib.UID(0): return None
    if isinstance(o, dict):
        cls = objs[o['$class'].data]['$classname']
        if cls == 'NSDictionary':
            return {dec(k): dec(v) for k, v in zip(o['NS.keys'], o['NS.objects'])}
        assert cls == 'NSArray', cls
        return [dec(v) for v in o['NS.objects']]
    if isinstance(o, bytes): return {'hex': o.hex()}
    return o
root = dec(top['$top']['root'])
print(json.dumps({'root': root, 'rootKeys': sorted(root) if isinstance(root, dict) else []}))
)PY";

// Rewrites a value the way kPythonDecode prints it, since JSON has no type for raw bytes. It
// rebuilds objects and arrays recursively and returns other values unchanged. The 40 bytes of 0xAB
// in "a.png" become {"hex": "abab…"} with 80 digits, and the empty data becomes {"hex": ""}. The
// digits must stay lower case with two per byte, because Python's bytes.hex() writes them so.
Value hexForBinary(const Value& v) {
    if (v.is_binary()) {
        std::string hex;
        for (std::uint8_t b : v.get_binary()) hex += fmt::format("{:02x}", b);
        return {{"hex", hex}};
    }
    if (v.is_object()) {
        Value out = Value::object();
        for (auto it = v.begin(); it != v.end(); ++it) out[it.key()] = hexForBinary(it.value());
        return out;
    }
    if (v.is_array()) {
        Value out = Value::array();
        for (const auto& e : v) out.push_back(hexForBinary(e));
        return out;
    }
    return v;
}

TEST(KeyedArchive, PythonPlistlibReadsWhatWeWrite) {
    test::TempDir dir;
    const auto file = dir / "bundle.halvolive";
    ASSERT_TRUE(KeyedArchiver::archiveRootObject(sampleRecord(), file));
    const ProcessResult result = python(kPythonDecode, {file.string()});
    // Checks the exit status before parsing: a failed assert in the script ends Python with a
    // nonzero status and its traceback on standard error, which is shown here.
    ASSERT_EQ(result.exitStatus, 0) << result.standardError;
    const Value seen = Value::parse(result.standardOutput);
    EXPECT_EQ(seen["root"], hexForBinary(sampleRecord()));
    // Python sorts by code point, so upper-case names come before lower-case ones. "nothing" must
    // be listed too: a null member keeps its key and refers to "$null".
    EXPECT_EQ(seen["rootKeys"], Value::array({"ASSETS", "SCENES", "SETTINGS", "empty dict", "nothing", "repeated"}));
}

// An archive made by another writer (plistlib) in the mutable classes, with an
// NSDate, an NSMutableString and an NSMutableData, and UTF-16 text.
constexpr const char* kPythonWrite = R"PY(
import plistlib, sys
U = plistlib.UID
objs = ['$null',
  {'NS.keys': [U(2), U(3), U(4), U(5), U(6)], 'NS.objects': [U(7), U(8), U(9), U(10), U(11)], '$class': U(12)},
  'when', 'name', 'blob', 'list', 'flag',
  {'NS.time': 0.5, '$class': U(13)},
  {'NS.string': 'Grüße', '$class': U(14)},
  {'NS.data': b'\x00\x01\x02', '$class': U(15)},
  {'NS.objects': [U(16), U(17)], '$class': U(18)},
  True,
  {'$classname': 'NSMutableDictionary', '$classes': ['NSMutableDictionary', 'NSDictionary', 'NSObject']},
  {'$classname': 'NSDate', '$classes': ['NSDate', 'NSObject']},
  {'$classname': 'NSMutableString', '$classes': ['NSMutableString', 'NSString', 'NSObject']},
  {'$classname': 'NSMutableData', '$classes': ['NSMutableData', 'NSData', 'NSObject']},
  -7, 2.25,
  {'$classname': 'NSMutableArray', '$classes': ['NSMutableArray', 'NSArray', 'NSObject']},
]
top = {'$archiver': 'NSKeyedArchiver', '$version': 100000, '$top': {'root': U(1)}, '$objects': objs}
with open(sys.argv[1], 'wb') as f:
    plistlib.dump(top, f, fmt=plistlib.FMT_BINARY)
)PY";

TEST(KeyedArchive, ReadsAnArchiveOfAnotherWriter) {
    test::TempDir dir;
    const auto file = dir / "other.plist";
    const ProcessResult result = python(kPythonWrite, {file.string()});
    ASSERT_EQ(result.exitStatus, 0) << result.standardError;
    std::string error;
    const auto value = KeyedUnarchiver::unarchiveObjectWithFile(file, &error);
    ASSERT_TRUE(value) << error;
    // NSDate counts from the start of 2001 and the result from 1970. The two are 978307200 seconds
    // apart, so the stored 0.5 becomes 978307200.5.
    const Value expected = {{"when", 978307200.5},
                            {"name", "Grüße"},
                            {"blob", Value::binary({0, 1, 2})},
                            {"list", Value::array({-7, 2.25})},
                            {"flag", true}};
    EXPECT_EQ(*value, expected);
}

// Keyed-archive scaffolding around hand-made "$objects", for crafted archives.
std::vector<std::uint8_t> craft(BinaryPlistWriter& w, std::vector<Ref> objects, std::uint64_t rootUID = 1) {
    // The root is named by UID, an index into `objects`. It defaults to 1 because the cases put
    // "$null" at index 0, so their first real object follows it.
    const Ref top = w.addDict({{w.addString("root"), w.addUID(rootUID)}});
    const Ref objs = w.addArray(std::move(objects));
    return w.finish(w.addDict({{w.addString("$archiver"), w.addString("NSKeyedArchiver")},
                               {w.addString("$version"), w.addInteger(100000)},
                               {w.addString("$top"), top},
                               {w.addString("$objects"), objs}}));
}

// Builds the entry that "$class" points to. Despite the function's name, `name` can be another
// class: the cases below also pass "NSURL" and "NSDictionary".
Ref arrayClass(BinaryPlistWriter& w, const char* name = "NSArray") {
    return w.addDict({{w.addString("$classname"), w.addString(name)},
                      {w.addString("$classes"), w.addArray({w.addString(name), w.addString("NSObject")})}});
}

// Two kinds of reference meet here. A Ref is the writer's handle for something already added to
// `w`; a UID is a position in the "$objects" vector later given to craft(). UIDs are plain numbers
// that nothing checks, so an array can name itself, a later entry or one that does not exist.
Ref arrayOf(BinaryPlistWriter& w, const std::vector<std::uint64_t>& uids, std::uint64_t classUID) {
    std::vector<Ref> refs;
    for (auto u : uids) refs.push_back(w.addUID(u));
    return w.addDict({{w.addString("NS.objects"), w.addArray(refs)}, {w.addString("$class"), w.addUID(classUID)}});
}

// One archive that must be refused. `reason` is a piece of text the error has to contain, which
// ties each case to the check it is meant to reach; `limits` left as {} means the defaults.
struct Crafted {
    const char* name;
    const char* reason;
    std::vector<std::uint8_t> bytes;
    KeyedArchiveLimits limits;
};

std::vector<Crafted> craftedArchives() {
    std::vector<Crafted> out;
    {  // an array that holds itself
        BinaryPlistWriter w;
        // The class is added first but stands last in the vector, and only that position sets its
        // UID. The entries are 0 "$null", 1 the array, 2 "x" and 3 the class, so the array's
        // members {2, 1} are "x" and the array itself.
        const Ref cls = arrayClass(w);
        out.push_back(
            {"cycle", "cycle", craft(w, {w.addString("$null"), arrayOf(w, {2, 1}, 3), w.addString("x"), cls}), {}});
    }
    {  // a cycle through two arrays
        BinaryPlistWriter w;
        const Ref cls = arrayClass(w);
        // Entry 1 holds entry 2 and entry 2 holds entry 1, so neither refers to itself directly;
        // the reader has to remember the whole chain of open containers to notice.
        out.push_back({"cycle of two",
                       "cycle",
                       craft(w, {w.addString("$null"), arrayOf(w, {2}, 3), arrayOf(w, {1}, 3), cls}),
                       {}});
    }
    {  // 48 levels, each holding the level below twice: 2^48 values once expanded
        BinaryPlistWriter w;
        std::vector<Ref> objs = {w.addString("$null"), arrayClass(w), arrayOf(w, {}, 1)};
        // Entry 2 is an empty array, and each entry from 3 to 50 names its predecessor twice.
        // Entry 3 stands for 2 copies of it, entry 4 for 4, and entry 50 for 2^48, all from 51
        // entries.
        for (std::uint64_t level = 3; level < 51; ++level) objs.push_back(arrayOf(w, {level - 1, level - 1}, 1));
        KeyedArchiveLimits limits;
        // The nesting is 49 containers, well under this, so the refusal has to come from the
        // number of values and not from the depth.
        limits.maxDepth = 100;
        out.push_back({"object bomb", "expands", craft(w, objs, 50), limits});
    }
    {  // one big data entry used many times
        BinaryPlistWriter w;
        static const std::vector<std::uint8_t> blob(1 << 20, 7);
        std::vector<Ref> objs = {w.addString("$null"), arrayClass(w), w.addData(blob)};
        // 2000 uses of the 1 MiB entry would build about 2 GiB, although the archive is little
        // more than 1 MiB. That passes both the 1 GiB total and the four bytes allowed per archive
        // byte, while about 2000 values stay far below the value limit.
        objs.push_back(arrayOf(w, std::vector<std::uint64_t>(2000, 2), 1));
        out.push_back({"byte bomb", "expands", craft(w, objs, 3), {}});
    }
    {  // nested deeper than allowed
        BinaryPlistWriter w;
        std::vector<Ref> objs = {w.addString("$null"), arrayClass(w), w.addString("leaf")};
        // Entries 3 to 82 are 80 arrays around "leaf", against a default limit of 64. Each has a
        // single member, so the value count stays small and depth alone is tested.
        for (std::uint64_t level = 3; level < 3 + 80; ++level) objs.push_back(arrayOf(w, {level - 1}, 1));
        out.push_back({"too deep", "deeper", craft(w, objs, 82), {}});
    }
    {  // a class outside the property-list types
        BinaryPlistWriter w;
        const Ref cls = arrayClass(w, "NSURL");
        // The object has the shape of a valid empty array, so its class name is the one thing
        // wrong with it, and the error must mention that name.
        out.push_back({"foreign class", "NSURL", craft(w, {w.addString("$null"), arrayOf(w, {}, 2), cls}), {}});
    }
    {  // a dictionary keyed by a number
        BinaryPlistWriter w;
        const Ref cls = arrayClass(w, "NSDictionary");
        // UID 2 is the integer 5, used as both key and value. It is acceptable as a value, so the
        // refusal comes from its use as a key.
        const Ref dict = w.addDict({{w.addString("NS.keys"), w.addArray({w.addUID(2)})},
                                    {w.addString("NS.objects"), w.addArray({w.addUID(2)})},
                                    {w.addString("$class"), w.addUID(3)}});
        out.push_back(
            {"number key", "key is not a string", craft(w, {w.addString("$null"), dict, w.addInteger(5), cls}), {}});
    }
    {  // a reference past "$objects"
        BinaryPlistWriter w;
        const Ref cls = arrayClass(w);
        out.push_back({"dangling", "names no object", craft(w, {w.addString("$null"), arrayOf(w, {99}, 2), cls}), {}});
    }
    {  // an entry larger than allowed
        KeyedArchiveLimits limits;
        // The data below has 1001 bytes, one more than this.
        limits.maxEntryBytes = 1000;
        out.push_back({"oversized entry", "larger than allowed",
                       *KeyedArchiver::archivedDataWithRootObject(Value::binary(std::vector<std::uint8_t>(1001))),
                       limits});
    }
    {  // more objects than allowed
        KeyedArchiveLimits limits;
        // The limit counts the entries of the property list's own object table, where the 60
        // elements of the array below already go past 50.
        limits.maxObjects = 50;
        out.push_back({"too many objects", "more objects",
                       *KeyedArchiver::archivedDataWithRootObject(Value(std::vector<int>(60))), limits});
    }
    {  // a plain property list, not a keyed archive
        BinaryPlistWriter w;
        // The bytes are a valid binary property list; what is missing is the keyed-archive
        // structure around the value.
        out.push_back(
            {"not keyed", "not a keyed archive", w.finish(w.addDict({{w.addString("a"), w.addInteger(1)}})), {}});
    }
    {  // data whose length field claims far more than the file holds
        auto bytes = *KeyedArchiver::archivedDataWithRootObject(Value::binary(std::vector<std::uint8_t>(300, 1)));
        // 0x4F marks data whose length follows, 0x11 a two-byte integer, and 0x01 0x2C is 300. The
        // data itself is all ones, so the pattern cannot match inside it.
        const std::uint8_t pattern[] = {0x4F, 0x11, 0x01, 0x2C};  // data, 2-byte length 300
        auto at = std::search(bytes.begin(), bytes.end(), std::begin(pattern), std::end(pattern));
        EXPECT_NE(at, bytes.end());
        // The length becomes 0xFFFF, or 65535, while the bytes that follow stay as they were.
        if (at != bytes.end()) at[2] = at[3] = 0xFF;
        out.push_back({"length past the end", "past the end", bytes, {}});
    }
    {  // an offset table that points into the trailer
        auto bytes = archive(sampleRecord());
        // A binary property list ends with the big-endian position of its offset table, so this
        // changes the low byte of that position and nothing else.
        bytes[bytes.size() - 1] = 0xF0;
        out.push_back({"offset table outside", "offset table", bytes, {}});
    }
    // The signature is right, but 11 bytes cannot hold the 32-byte trailer too, so the length is
    // what gets refused.
    out.push_back(
        {"random bytes", "too short", std::vector<std::uint8_t>{'b', 'p', 'l', 'i', 's', 't', '0', '0', 1, 2, 3}, {}});
    return out;
}

TEST(KeyedArchive, CraftedArchivesAreRefused) {
    for (const Crafted& c : craftedArchives()) {
        std::string error;
        const auto value = KeyedUnarchiver::unarchiveObjectWithData(c.bytes, &error, c.limits);
        EXPECT_FALSE(value) << c.name;
        // Checking the reason matters as much as the refusal: a case stopped by some other check
        // would otherwise pass without testing its own.
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
    }
}

// Tries every length from 0 to one byte short of the whole. The trailer sits at the very end, so
// each cut loses part of it and the reader takes its last bytes from the wrong place.
TEST(KeyedArchive, EveryTruncationIsRefused) {
    const auto bytes = archive(sampleRecord());
    for (std::size_t size = 0; size < bytes.size(); ++size) {
        const std::span<const std::uint8_t> cut(bytes.data(), size);
        EXPECT_FALSE(KeyedUnarchiver::unarchiveObjectWithData(cut)) << "cut at " << size;
    }
}

TEST(KeyedArchive, EverySingleByteDamageIsReadOrRefusedSafely) {
    // Each damaged copy is either refused or read as some value; neither may
    // crash or read outside the bytes (the sanitizer presets check the latter).
    const auto bytes = archive(sampleRecord());
    int refused = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        auto damaged = bytes;
        // Flipping all eight bits guarantees a different byte at every position, whatever was
        // there before.
        damaged[i] ^= 0xFF;
        if (!KeyedUnarchiver::unarchiveObjectWithData(damaged)) ++refused;
    }
    // Only some refusals can be expected: a changed byte inside a string or data entry may still
    // leave a readable archive with another value.
    EXPECT_GT(refused, 0);
}

TEST(KeyedArchive, FileLargerThanAllowedIsRefusedBeforeReading) {
    test::TempDir dir;
    const auto file = dir / "big.halvolive";
    // 4096 bytes of data make the file larger than the 1024 allowed below, whatever the rest of
    // the archive adds.
    ASSERT_TRUE(KeyedArchiver::archiveRootObject(Value::binary(std::vector<std::uint8_t>(4096)), file));
    KeyedArchiveLimits limits;
    limits.maxFileBytes = 1024;
    std::string error;
    EXPECT_FALSE(KeyedUnarchiver::unarchiveObjectWithFile(file, &error, limits));
    EXPECT_NE(error.find("larger"), std::string::npos);
    EXPECT_FALSE(KeyedUnarchiver::unarchiveObjectWithFile(dir / "absent", &error));
    EXPECT_FALSE(KeyedUnarchiver::unarchiveObjectWithFile(dir.path(), &error));  // a folder
}

}  // namespace
}  // namespace hv
