#pragma once
// A PulseAudio server of the test's own with one real-looking output
// "hv_real_output" and a silent microphone: system audio changes the default output, which the shared
// server's other users must not see.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "tests/support/ChildProcess.h"

namespace hv::test {

class PrivatePulseServer {
public:
    // Starts the server with its socket under `folder`; false when it cannot run here.
    bool start(const std::filesystem::path& folder) {
        const auto runtime = folder / "pulse";
        std::filesystem::create_directories(runtime);
        mSocket = (runtime / "native").string();
        mServer = std::make_unique<ChildProcess>(
            std::vector<std::string>{"/usr/bin/pulseaudio", "--daemonize=no", "-n", "--exit-idle-time=-1",
                                     "--use-pid-file=no", "--log-target=stderr", "--log-level=error",
                                     // Without shared memory: a client that leaves while the server
                                     // still holds its blocks (the tone player, killed while its tone
                                     // loops back) makes this server abort when they are shared.
                                     "--disable-shm=yes", "-L",
                                     "module-native-protocol-unix auth-anonymous=1 socket=" + mSocket, "-L",
                                     "module-null-sink sink_name=hv_real_output rate=48000 channels=2", "-L",
                                     "module-null-source source_name=hv_real_microphone rate=48000 channels=2"},
            // No session bus: on the test's bus a second server running at the same
            // time would find the server name taken and exit.
            ChildOptions{{"XDG_RUNTIME_DIR=" + runtime.string(), "HOME=" + runtime.string(),
                          "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (runtime / "no-bus").string()}});
        for (int i = 0; i < 500 && !std::filesystem::exists(mSocket); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return std::filesystem::exists(mSocket);
    }
    void stop() { mServer.reset(); }
    // "unix:<socket>", for PULSE_SERVER.
    std::string address() const { return "unix:" + mSocket; }
    const std::string& socket() const { return mSocket; }

private:
    std::unique_ptr<ChildProcess> mServer;
    std::string mSocket;
};

}  // namespace hv::test
