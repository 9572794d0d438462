// The framing of the studio's local sockets (a 4-byte big-endian length, then
// CBOR), as a connection reads it: bytes arrive in pieces of any size and
// every whole message is taken off the front of the buffer.
//
// Input: a byte of options (bits 0-1: the pieces' size, bit 2: a 64 KiB limit
// on a frame instead of the usual 16 MiB), then the bytes the peer sends.
//
// Promises checked: a message is taken only once all its bytes are there, and
// exactly its frame is removed; a frame over the limit or that is no CBOR is
// called broken, and nothing else is; a message taken, framed again, reads
// back the same.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/ipc/XPCConnection.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

using hv::Value;
using hv::fuzz::brokenPromise;
namespace ipc = hv::ipc;

uint32_t announcedSize(const std::string& buffer) {
    uint32_t size = 0;
    for (int i = 0; i < 4; ++i) size = (size << 8) | static_cast<uint8_t>(buffer[size_t(i)]);
    return size;
}

// Takes every whole message off `buffer`; false once the stream is broken.
bool takeAll(std::string& buffer, std::size_t limit) {
    for (;;) {
        const std::size_t sizeBefore = buffer.size();
        const std::size_t frame = sizeBefore >= 4 ? 4 + std::size_t(announcedSize(buffer)) : 0;
        const bool whole = frame != 0 && frame <= sizeBefore;
        // Only what follows a whole frame is kept to compare: a copy of every
        // incomplete buffer would make a run of one-byte pieces quadratic.
        const std::string after = whole ? buffer.substr(frame) : std::string();
        bool broken = false;
        const std::optional<Value> message = ipc::takeMessage(buffer, broken, limit);
        if (broken) {
            if (message) brokenPromise("a broken frame gave a message");
            return false;
        }
        if (!message) {
            if (whole) brokenPromise("a whole frame of %zu bytes was not taken", frame);
            if (buffer.size() != sizeBefore) brokenPromise("an incomplete frame changed the buffer");
            return true;
        }
        if (!whole || buffer != after) brokenPromise("taking a message did not remove exactly its frame");
        std::string again = ipc::frameMessage(*message);
        bool brokenAgain = false;
        const std::optional<Value> reread = ipc::takeMessage(again, brokenAgain);
        // Compared as bytes: a NaN read back is the same NaN.
        if (!reread || brokenAgain || !again.empty() || Value::to_cbor(*reread) != Value::to_cbor(*message))
            brokenPromise("a message framed again does not read back the same");
    }
}

hv::fuzz::Seeds seeds() {
    const Value request = {{"id", 7}, {"get", "VideoImage"}, {"params", {{"id", "/home/user/Movies/clip.mp4"}}}};
    const Value names = {{"getters", {"ButtonLabel", "SceneList"}}, {"setters", {"ClickButton", "Scene"}}};
    const Value reply = {{"id", 7}, {"reply", Value::array({"Done"})}};
    const Value binary = {{"data", Value::binary({0, 1, 2, 255})}, {"ratio", 0.5}, {"on", true}, {"none", nullptr}};
    return {{"seed-requests", std::string(1, '\0') + ipc::frameMessage(request) + ipc::frameMessage(names)},
            {"seed-reply-in-pieces", std::string(1, '\1') + ipc::frameMessage(reply) + ipc::frameMessage(binary)}};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    hv::fuzz::writeSeedsIfAsked(seeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    hv::fuzz::FuzzInput input(data, size);
    const uint8_t options = input.byte();
    static constexpr std::size_t kPieces[] = {1, 3, 64, 65536};
    const std::size_t piece = kPieces[options & 3];
    const std::size_t limit = (options & 4) ? std::size_t(64) << 10 : std::size_t(16) << 20;
    std::string buffer;
    while (!input.empty()) {
        const auto bytes = input.take(piece);
        buffer.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        if (!takeAll(buffer, limit)) break;
    }
    return 0;
}
