/*
 * Turns a Value tree into a binary property list in NSKeyedArchiver's layout and back. Such an
 * archive is one flat object table, "$objects", whose entries refer to each other by index (UID),
 * with "$top" naming the root. When writing, ArchiveBuilder fills the table by recursion and
 * finish() wraps it; the file variant then replaces the target through a temporary file. When
 * reading, the bytes are parsed into a BinaryPlist and ArchiveReader follows the UIDs from the
 * root, charging what it expands against the caller's limits. Failures come back as an empty
 * optional or false, with the reason in the optional error string.
 */
#include "platform/foundation/KeyedArchive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <unordered_map>

#include "platform/foundation/BinaryPropertyList.h"

namespace hv {

namespace fs = std::filesystem;
using plist::BinaryPlist;
using plist::BinaryPlistWriter;
using plist::Kind;
using plist::Ref;

namespace {

constexpr std::int64_t kArchiveVersion = 100000;
// Bounds the recursion of encode(). The root is at depth 0, so a value 512 levels below it is
// still written and one at 513 is refused. Reading has its own bound, limits.maxDepth.
constexpr std::size_t kMaxWriteDepth = 512;

// ---- writing ----------------------------------------------------------------------

class ArchiveBuilder {
public:
    // Entry 0 must be "$null" before anything else is pushed: UID 0 stands for null on both sides.
    // A real string "$null" still survives a round trip, because it gets an entry of its own with
    // another UID.
    ArchiveBuilder() { mObjects.push_back(mWriter.addString("$null")); }

    // Sets uid to the table index that stands for value, adding entries as needed. On false the
    // table may hold reserved entries that were not filled in, so the builder must be dropped
    // without calling finish().
    bool encode(const Value& value, std::size_t depth, std::uint64_t& uid) {
        if (depth > kMaxWriteDepth) return false;
        switch (value.type()) {
        case Value::value_t::null:
            uid = 0;
            return true;
        case Value::value_t::string: {
            const auto& text = value.get_ref<const std::string&>();
            // Equal strings share one entry, which mostly pays off for dictionary keys that
            // repeat. Numbers, booleans and data get a new entry each time. The array ["a", "a"]
            // becomes entry 1 for the array, 2 for the string and 3 for the class, with members
            // [2, 2].
            if (auto it = mStringUIDs.find(text); it != mStringUIDs.end()) {
                uid = it->second;
                return true;
            }
            uid = push(mWriter.addString(text));
            mStringUIDs.emplace(text, uid);
            return true;
        }
        case Value::value_t::boolean:
            uid = push(mWriter.addBool(value.get<bool>()));
            return true;
        case Value::value_t::number_integer:
            uid = push(mWriter.addInteger(value.get<std::int64_t>()));
            return true;
        case Value::value_t::number_unsigned:
            uid = push(mWriter.addUnsigned(value.get<std::uint64_t>()));
            return true;
        case Value::value_t::number_float:
            uid = push(mWriter.addReal(value.get<double>()));
            return true;
        case Value::value_t::binary: {
            const auto& bytes = value.get_binary();
            uid = push(mWriter.addData(std::span<const std::uint8_t>(bytes.data(), bytes.size())));
            return true;
        }
        case Value::value_t::array:
            return encodeArray(value, depth, uid);
        case Value::value_t::object:
            return encodeDictionary(value, depth, uid);
        case Value::value_t::discarded:
            return false;
        }
        return false;
    }

    // To be called once encode() has succeeded, with the UID it gave for the root. The object
    // table is written out here, so an entry pushed later would be missing from the archive.
    std::vector<std::uint8_t> finish(std::uint64_t rootUID) {
        const Ref objects = mWriter.addArray(mObjects);
        const Ref top = mWriter.addDict({{mWriter.addString("root"), mWriter.addUID(rootUID)}});
        const Ref archive = mWriter.addDict({
            {mWriter.addString("$version"), mWriter.addInteger(kArchiveVersion)},
            {mWriter.addString("$archiver"), mWriter.addString("NSKeyedArchiver")},
            {mWriter.addString("$top"), top},
            {mWriter.addString("$objects"), objects},
        });
        return mWriter.finish(archive);
    }

private:
    // An entry's UID is its position in mObjects, so entries may be appended or overwritten in
    // place but not removed or reordered.
    std::uint64_t push(Ref ref) {
        mObjects.push_back(ref);
        return mObjects.size() - 1;
    }

    bool encodeArray(const Value& value, std::size_t depth, std::uint64_t& uid) {
        uid = push(0);  // reserved: the array comes before its members
        std::vector<Ref> members;
        members.reserve(value.size());
        for (const Value& member : value) {
            std::uint64_t m = 0;
            if (!encode(member, depth + 1, m)) return false;
            members.push_back(mWriter.addUID(m));
        }
        // The reserved entry is filled by index, not through a kept reference, since encoding the
        // members and classUID() may both have grown mObjects. The right side of the assignment is
        // evaluated before mObjects[uid], so the growth inside classUID() does no harm here
        // either.
        mObjects[uid] = mWriter.addDict({{mWriter.addString("NS.objects"), mWriter.addArray(std::move(members))},
                                         {mWriter.addString("$class"), mWriter.addUID(classUID("NSArray"))}});
        return true;
    }

    // Keys and values go into two parallel lists, paired by position. Keys pass through encode()
    // like other strings and so are shared too: {"a": "a"} writes the string once and both lists
    // hold its UID.
    bool encodeDictionary(const Value& value, std::size_t depth, std::uint64_t& uid) {
        uid = push(0);
        std::vector<Ref> keys, members;
        keys.reserve(value.size());
        members.reserve(value.size());
        for (auto it = value.begin(); it != value.end(); ++it) {
            std::uint64_t k = 0, m = 0;
            if (!encode(Value(it.key()), depth + 1, k) || !encode(it.value(), depth + 1, m)) return false;
            keys.push_back(mWriter.addUID(k));
            members.push_back(mWriter.addUID(m));
        }
        mObjects[uid] = mWriter.addDict({{mWriter.addString("NS.keys"), mWriter.addArray(std::move(keys))},
                                         {mWriter.addString("NS.objects"), mWriter.addArray(std::move(members))},
                                         {mWriter.addString("$class"), mWriter.addUID(classUID("NSDictionary"))}});
        return true;
    }

    // Adds the class description on first use and hands out the same UID afterwards, so a thousand
    // arrays refer to a single NSArray entry.
    std::uint64_t classUID(const std::string& name) {
        if (auto it = mClassUIDs.find(name); it != mClassUIDs.end()) return it->second;
        const Ref classes = mWriter.addArray({mWriter.addString(name), mWriter.addString("NSObject")});
        const std::uint64_t uid = push(mWriter.addDict(
            {{mWriter.addString("$classes"), classes}, {mWriter.addString("$classname"), mWriter.addString(name)}}));
        mClassUIDs.emplace(name, uid);
        return uid;
    }

    BinaryPlistWriter mWriter;
    std::vector<Ref> mObjects;
    std::unordered_map<std::string, std::uint64_t> mStringUIDs;
    std::unordered_map<std::string, std::uint64_t> mClassUIDs;
};

// write() may take fewer bytes than asked, so the loop goes on from what was accepted. An
// interrupted call is repeated; a return of 0 counts as failure, which keeps the loop from
// spinning.
bool writeAll(int fd, const std::uint8_t* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// ---- reading ----------------------------------------------------------------------

class ArchiveReader {
public:
    // The byte budget is the smaller of a fixed cap and a multiple of the archive's size. With a
    // factor of 10, a 1000-byte archive may expand to 10000 bytes, unless maxBytes is lower. The
    // list and the limits are held by reference and must outlive the reader.
    ArchiveReader(const BinaryPlist& list, std::uint64_t archiveBytes, const KeyedArchiveLimits& limits)
        : mList(list),
          mLimits(limits),
          mMaxBytes(std::min(limits.maxBytes, archiveBytes * limits.maxBytesPerArchiveByte)) {}

    std::optional<Value> read() {
        const plist::Object& top = mList.object(mList.top());
        if (top.kind != Kind::Dict) return fail("the top object is not a dictionary");
        if (textAt(top, "$archiver") != "NSKeyedArchiver") return fail("not a keyed archive");
        const auto version = mList.lookup(top, "$version");
        if (!version || mList.object(*version).kind != Kind::Integer ||
            mList.object(*version).integer != kArchiveVersion)
            return fail("unknown archive version");
        const auto objects = mList.lookup(top, "$objects");
        const auto topDict = mList.lookup(top, "$top");
        if (!objects || mList.object(*objects).kind != Kind::Array) return fail("no object list");
        if (!topDict || mList.object(*topDict).kind != Kind::Dict) return fail("no top dictionary");
        mObjects = &mList.object(*objects);
        // One flag per table entry, sized before decode() first indexes it.
        mOnPath.assign(mObjects->count, false);
        const auto root = mList.lookup(mList.object(*topDict), "root");
        if (!root || mList.object(*root).kind != Kind::UID) return fail("no root object");
        Value value;
        if (!decode(mList.object(*root).uid, 0, value)) return std::nullopt;
        return value;
    }

    const std::string& error() const { return mError; }

private:
    // Keeps the first reason given, so a later, more general failure cannot hide the one that
    // stopped the decoding.
    std::nullopt_t fail(std::string why) {
        if (mError.empty()) mError = std::move(why);
        return std::nullopt;
    }
    bool refuse(std::string why) {
        fail(std::move(why));
        return false;
    }

    // A missing key and an entry that is not text both give an empty string, which matches none of
    // the names the callers compare it with, so both end in a refusal.
    std::string textAt(const plist::Object& dict, std::string_view key) const {
        const auto ref = mList.lookup(dict, key);
        if (!ref) return {};
        const plist::Object& o = mList.object(*ref);
        if (o.kind != Kind::AsciiString && o.kind != Kind::Utf16String) return {};
        return BinaryPlist::text(o);
    }

    // Charges one value plus its payload bytes. Entries can be shared, so a small archive can
    // expand enormously: ten nested levels of arrays that each list the next one ten times would
    // yield 10^10 values. Counting at each visit, not once per entry, is what stops that.
    bool spend(std::uint64_t bytes) {
        if (++mValues > mLimits.maxValues) return refuse("the archive expands to more values than allowed");
        mBytes += bytes;
        if (mBytes > mMaxBytes) return refuse("the archive expands to more bytes than allowed");
        return true;
    }

    // The scalar `o` (an entry of "$objects" or a member stored inline).
    bool scalar(const plist::Object& o, Value& out) {
        switch (o.kind) {
        case Kind::Null:
            out = nullptr;
            return spend(0);
        case Kind::Bool:
            out = o.boolean;
            return spend(0);
        case Kind::Integer:
            if (o.isUnsigned)
                out = o.unsigned_;
            else
                out = o.integer;
            return spend(0);
        case Kind::Real:
        case Kind::Date:
            out = o.real;
            return spend(0);
        case Kind::Data:
            // Charged before the copy is made, so an oversized payload is refused without
            // allocating it. Strings below follow the same order.
            if (!spend(o.payload.size())) return false;
            out = Value::binary(std::vector<std::uint8_t>(o.payload.begin(), o.payload.end()));
            return true;
        case Kind::AsciiString:
        case Kind::Utf16String:
            if (!spend(o.payload.size())) return false;
            out = BinaryPlist::text(o);
            return true;
        default:
            return refuse("an entry is not a property-list value");
        }
    }

    // Expands table entry uid into out. Plain entries are scalars; a dictionary entry is an
    // archived object and goes on to decodeObject(), which comes back here through member() for
    // its children.
    bool decode(std::uint64_t uid, std::size_t depth, Value& out) {
        if (uid == 0) {
            out = nullptr;
            return spend(0);
        }
        if (depth > mLimits.maxDepth) return refuse("values nest deeper than allowed");
        const auto ref = mList.element(*mObjects, uid);
        if (!ref) return refuse("a reference names no object");
        const plist::Object& o = mList.object(*ref);
        if (o.kind != Kind::Dict) return scalar(o, out);
        // The flags mark entries being decoded right now, not those seen before. An array listing
        // entry 2 twice is fine, as the flag is cleared after the first visit; an array listing
        // itself meets its own flag and is refused. The element lookup above has to come first,
        // because it establishes that uid names an entry before it is used as an index.
        if (mOnPath[uid]) return refuse("a reference cycle");
        mOnPath[uid] = true;
        const bool ok = decodeObject(o, depth, out);
        mOnPath[uid] = false;
        return ok;
    }

    // An archived object: its class decides how its keys are read.
    bool decodeObject(const plist::Object& o, std::size_t depth, Value& out) {
        const auto classRef = mList.lookup(o, "$class");
        if (!classRef || mList.object(*classRef).kind != Kind::UID) return refuse("an object without a class");
        const auto classEntry = mList.element(*mObjects, mList.object(*classRef).uid);
        if (!classEntry || mList.object(*classEntry).kind != Kind::Dict)
            return refuse("a class reference names no class");
        const std::string name = textAt(mList.object(*classEntry), "$classname");
        // Mutable and immutable classes read alike, since a Value does not tell them apart.
        if (name == "NSDictionary" || name == "NSMutableDictionary") return decodeDictionary(o, depth, out);
        if (name == "NSArray" || name == "NSMutableArray") return decodeArray(o, depth, out);
        if (name == "NSString" || name == "NSMutableString")
            return inlineMember(o, "NS.string", Kind::AsciiString, out);
        if (name == "NSData" || name == "NSMutableData") return inlineMember(o, "NS.data", Kind::Data, out);
        if (name == "NSDate") return inlineMember(o, "NS.time", Kind::Real, out);
        return refuse("class " + name + " is not a property-list type");
    }

    // For classes that keep their content directly under a key instead of behind a UID.
    // AsciiString as the kind accepts both string encodings, and Real also accepts an integer, as
    // a whole number of seconds may be stored that way.
    bool inlineMember(const plist::Object& o, std::string_view key, Kind kind, Value& out) {
        const auto ref = mList.lookup(o, key);
        if (!ref) return refuse("an object lacks " + std::string(key));
        const plist::Object& member = mList.object(*ref);
        const bool fits = kind == Kind::AsciiString
                              ? (member.kind == Kind::AsciiString || member.kind == Kind::Utf16String)
                          : kind == Kind::Real ? (member.kind == Kind::Real || member.kind == Kind::Integer)
                                               : member.kind == kind;
        if (!fits) return refuse("an object's " + std::string(key) + " has the wrong type");
        if (!scalar(member, out)) return false;
        // NS.time counts from the property-list date origin, so the value scalar() stored is
        // replaced by seconds since 1970. An NS.time of 0 yields kDateOriginSince1970 itself, and
        // an integer time also comes out as a double.
        if (key == "NS.time")
            out = (member.kind == Kind::Real ? member.real : double(member.integer)) + plist::kDateOriginSince1970;
        return true;
    }

    // The UID list stored under `key`: a plain array of UIDs.
    std::optional<Ref> uidList(const plist::Object& o, std::string_view key) {
        const auto ref = mList.lookup(o, key);
        if (!ref || mList.object(*ref).kind != Kind::Array) {
            fail("an object lacks " + std::string(key));
            return std::nullopt;
        }
        return ref;
    }

    // The one place where depth grows: a container passes its own depth and the child is decoded
    // one level further down.
    bool member(const plist::Object& list, std::uint64_t i, std::size_t depth, Value& out) {
        const auto ref = mList.element(list, i);
        if (!ref || mList.object(*ref).kind != Kind::UID) return refuse("a member is not a reference");
        return decode(mList.object(*ref).uid, depth + 1, out);
    }

    bool decodeArray(const plist::Object& o, std::size_t depth, Value& out) {
        const auto list = uidList(o, "NS.objects");
        // The container itself counts as a value, so even empty arrays use up the budget.
        if (!list || !spend(0)) return false;
        const plist::Object& members = mList.object(*list);
        out = Value::array();
        for (std::uint64_t i = 0; i < members.count; ++i) {
            Value v;
            if (!member(members, i, depth, v)) return false;
            out.push_back(std::move(v));
        }
        return true;
    }

    bool decodeDictionary(const plist::Object& o, std::size_t depth, Value& out) {
        const auto keysRef = uidList(o, "NS.keys");
        const auto valuesRef = keysRef ? uidList(o, "NS.objects") : std::nullopt;
        if (!valuesRef || !spend(0)) return false;
        const plist::Object& keys = mList.object(*keysRef);
        const plist::Object& values = mList.object(*valuesRef);
        // Keys and values are matched by index, so the loop below relies on equal counts.
        if (keys.count != values.count) return refuse("a dictionary with unequal keys and objects");
        out = Value::object();
        for (std::uint64_t i = 0; i < keys.count; ++i) {
            Value key, value;
            if (!member(keys, i, depth, key)) return false;
            if (!key.is_string()) return refuse("a dictionary key is not a string");
            if (!member(values, i, depth, value)) return false;
            // If a key occurs twice, the later value replaces the earlier one.
            out[key.get<std::string>()] = std::move(value);
        }
        return true;
    }

    const BinaryPlist& mList;
    const KeyedArchiveLimits& mLimits;
    const std::uint64_t mMaxBytes;
    const plist::Object* mObjects = nullptr;
    // Indexed by UID; true while that entry is an ancestor of the value being decoded.
    std::vector<bool> mOnPath;
    std::uint64_t mValues = 0;
    std::uint64_t mBytes = 0;
    std::string mError;
};

}  // namespace

std::optional<std::vector<std::uint8_t>> KeyedArchiver::archivedDataWithRootObject(const Value& root,
                                                                                   std::string* error) {
    ArchiveBuilder builder;
    std::uint64_t rootUID = 0;
    if (!builder.encode(root, 0, rootUID)) {
        if (error) *error = "the value nests too deeply to archive";
        return std::nullopt;
    }
    return builder.finish(rootUID);
}

// Writes a temporary file beside the target and renames it over the target at the end. Readers see
// either the old file or the complete new one, and a failure before the rename leaves the old one
// as it was.
bool KeyedArchiver::archiveRootObject(const Value& root, const fs::path& file, std::string* error) {
    const auto failed = [error](std::string why) {
        if (error) *error = std::move(why);
        return false;
    };
    // From here on this doubles as the state of the save: empty means no step has failed yet.
    std::string why;
    const auto bytes = archivedDataWithRootObject(root, &why);
    if (!bytes) return failed(why);
    static std::atomic<unsigned> sequence{0};
    // The temporary file must share the target's folder, because rename() does not work across
    // file systems. A bare file name has an empty parent, which becomes the current folder.
    const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    // The process id separates processes and the counter separates calls within one. For
    // "state.plist" in process 42, the first save uses ".state.plist.42-0". O_EXCL below makes a
    // name that already exists an error instead of overwriting it.
    const fs::path temporary =
        folder / ("." + file.filename().string() + "." + std::to_string(::getpid()) + "-" + std::to_string(sequence++));
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return failed("cannot create " + temporary.string() + ": " + std::strerror(errno));
    // The data is flushed before the rename, so that after a crash the final name does not refer
    // to contents that had not reached the disk. The messages are built at once, before close() or
    // unlink() can change errno.
    if (!writeAll(fd, bytes->data(), bytes->size()))
        why = "cannot write " + temporary.string() + ": " + std::strerror(errno);
    else if (::fsync(fd) != 0)
        why = "cannot flush " + temporary.string() + ": " + std::strerror(errno);
    // The descriptor is closed whether or not writing worked, but a close error is reported only
    // if nothing failed earlier.
    if (::close(fd) != 0 && why.empty()) why = "cannot close " + temporary.string() + ": " + std::strerror(errno);
    if (why.empty() && ::rename(temporary.c_str(), file.c_str()) != 0)
        why = "cannot replace " + file.string() + ": " + std::strerror(errno);
    if (!why.empty()) {
        ::unlink(temporary.c_str());
        return failed(why);
    }
    return true;
}

std::optional<Value> KeyedUnarchiver::unarchiveObjectWithData(std::span<const std::uint8_t> bytes, std::string* error,
                                                              const KeyedArchiveLimits& limits) {
    std::string why;
    // The parser gets its own bounds on object count and entry size; the expansion limits apply
    // later, in the reader, because sharing shows only once references are followed.
    const auto list = BinaryPlist::parse(bytes, {limits.maxObjects, limits.maxEntryBytes}, &why);
    if (!list) {
        if (error) *error = why;
        return std::nullopt;
    }
    ArchiveReader reader(*list, bytes.size(), limits);
    auto value = reader.read();
    if (!value && error) *error = reader.error();
    return value;
}

std::optional<Value> KeyedUnarchiver::unarchiveObjectWithFile(const fs::path& file, std::string* error,
                                                              const KeyedArchiveLimits& limits) {
    const auto failed = [error](std::string why) -> std::optional<Value> {
        if (error) *error = std::move(why);
        return std::nullopt;
    };
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return failed("cannot open " + file.string() + ": " + std::strerror(errno));
    struct stat st {};
    // Checked on the open descriptor, not the path, so the answer concerns the very file that is
    // read below. Only a regular file has a size that can be relied on for the buffer.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return failed(file.string() + " is not a file");
    }
    // Tested before the buffer is allocated, so a huge file costs no memory.
    if (std::uint64_t(st.st_size) > limits.maxFileBytes) {
        ::close(fd);
        return failed(file.string() + " is larger than allowed");
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    // Reads up to the size seen above. If the file shrinks meanwhile, read() returns 0, the loop
    // ends and the short count is reported as a failure; bytes appended meanwhile are not read.
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (done != bytes.size()) return failed("cannot read " + file.string());
    return unarchiveObjectWithData(bytes, error, limits);
}

}  // namespace hv
