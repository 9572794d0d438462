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
// "silent" never answer.
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/foundation/Value.h"
#include "plugins/camport/PtpTransport.h"

namespace hv::camport {

namespace {

constexpr std::uint16_t kResponseOK = 0x2001;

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
        std::vector<std::uint8_t> parameters;
        if (!dataOut.empty())
            for (int i = 0; i < 4; ++i) parameters.push_back(std::uint8_t(dataOut.size() >> (8 * i)));
        reply.response = container(3, kResponseOK, transaction, parameters);
        const int dataIn = script.value("dataIn", Value::object()).value(key, 0);
        for (int i = 0; i < dataIn; ++i) reply.dataIn.push_back(std::uint8_t(i % 251));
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
