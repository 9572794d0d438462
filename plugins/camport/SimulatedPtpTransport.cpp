// A simulated PTP camera for tests, chosen by HV_TEST_CAMERA_TRANSPORT, which
// names a JSON script (read at each command):
//
//   {"dataIn": {"4097": 3000}, "delayMs": {"4098": 500}, "silent": [36864]}
//
// Every camera answers a command with a response container of type 3, code
// 0x2001 (OK) and the command's transaction ID; after a data-out phase the
// response carries one parameter, the number of data-out bytes received.
// Operation codes (decimal keys) in "dataIn" also send that many data-in bytes
// (byte i is i % 251); those in "delayMs" answer that much later; those in
// "silent" never answer; those in "failed" complete as a failed transfer
// does, without a response.
//
// With "liveView": {"jpeg": "<file>"} the camera also offers live view the
// way many photo cameras do over PTP: GetDeviceInfo (0x1001) lists the
// session and live-view operations, and GetLiveViewImage (0x9203) sends a
// 384-byte header followed by the file's bytes (read at each request).
#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "platform/foundation/Value.h"
#include "plugins/camport/PtpTransport.h"

namespace hv::camport {

namespace {

constexpr std::uint16_t kResponseOK = 0x2001;
constexpr std::uint16_t kGetDeviceInfo = 0x1001, kGetLiveViewImage = 0x9203;
constexpr std::uint16_t kLiveViewOperations[] = {0x1001, 0x1002, 0x1003, 0x90C8, 0x9201, 0x9202, 0x9203};
constexpr std::size_t kLiveViewHeader = 384;

void put16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(std::uint8_t(value));
    out.push_back(std::uint8_t(value >> 8));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(value >> (8 * i)));
}

// A device information data set naming the live-view operations, its texts empty.
std::vector<std::uint8_t> liveViewDeviceInfo() {
    std::vector<std::uint8_t> out;
    put16(out, 100);         // standard version
    put32(out, 0x0000000A);  // vendor extension
    put16(out, 100);
    out.push_back(0);        // extension description
    put16(out, 0);           // functional mode
    put32(out, std::uint32_t(std::size(kLiveViewOperations)));
    for (std::uint16_t code : kLiveViewOperations) put16(out, code);
    for (int list = 0; list < 4; ++list) put32(out, 0);  // events, properties, capture and image formats
    for (int text = 0; text < 4; ++text) out.push_back(0);  // maker, model, version, serial
    return out;
}

std::vector<std::uint8_t> fileBytes(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class SimulatedPtpTransport : public PtpTransport {
public:
    explicit SimulatedPtpTransport(std::string scriptFile) : mScriptFile(std::move(scriptFile)) {}

    void send(const imagecapture::PhotoCameraDevice&, std::vector<std::uint8_t> command,
              std::vector<std::uint8_t> dataOut, std::function<void(PtpReply)> done) override {
        if (command.size() < 12) return;
        const std::uint16_t code = std::uint16_t(command[6] | command[7] << 8);
        const std::uint32_t transaction = containerLength(command.data() + 8);
        const Value script = readScript();
        const std::string key = std::to_string(code);
        for (const Value& silent : script.value("silent", Value::array()))
            if (silent.is_number() && silent.get<int>() == code) return;
        PtpReply reply;
        bool failed = false;
        for (const Value& entry : script.value("failed", Value::array()))
            failed = failed || (entry.is_number() && entry.get<int>() == code);
        std::vector<std::uint8_t> parameters;
        if (!dataOut.empty())
            for (int i = 0; i < 4; ++i) parameters.push_back(std::uint8_t(dataOut.size() >> (8 * i)));
        reply.response = container(3, kResponseOK, transaction, parameters);
        const int dataIn = script.value("dataIn", Value::object()).value(key, 0);
        for (int i = 0; i < dataIn; ++i) reply.dataIn.push_back(std::uint8_t(i % 251));
        if (const Value live = script.value("liveView", Value()); live.is_object()) {
            if (code == kGetDeviceInfo) reply.dataIn = liveViewDeviceInfo();
            if (code == kGetLiveViewImage) {
                reply.dataIn.assign(kLiveViewHeader, 0);
                const std::vector<std::uint8_t> jpeg = fileBytes(live.value("jpeg", std::string()));
                reply.dataIn.insert(reply.dataIn.end(), jpeg.begin(), jpeg.end());
            }
        }
        if (failed) reply = {};
        const int delay = script.value("delayMs", Value::object()).value(key, 0);
        std::thread([reply = std::move(reply), done = std::move(done), delay]() mutable {
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            done(std::move(reply));
        }).detach();
    }

private:
    Value readScript() const {
        std::ifstream in(mScriptFile);
        std::stringstream text;
        text << in.rdbuf();
        const Value parsed = Value::parse(text.str(), nullptr, false);
        return parsed.is_object() ? parsed : Value::object();
    }

    std::string mScriptFile;
};

}  // namespace

std::unique_ptr<PtpTransport> makeSimulatedPtpTransport(const std::string& scriptFile) {
    return std::make_unique<SimulatedPtpTransport>(scriptFile);
}

}  // namespace hv::camport
