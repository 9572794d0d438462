// The stand-in call-recording agent as a program of its own, for tests that
// run the studio as a separate process. It reads commands, one a line, from
// its standard input and writes one line to its standard output per command
// ("ok <command>" or "failed <command>") and per call the studio makes on it
// ("video recordingWillStart", "audio died" …). The runtime folder is the
// studio's (from XDG_RUNTIME_DIR, as the studio finds it).
//
//   connect                 waits (30 s at most) for the port files and greets both servers
//   participants N          numParticipants: N
//   ring                    maps the call-audio ring and sends the format (44.1 kHz float stereo)
//   callRunning 0|1         what isCallRunning answers
//   frames T R G B          sends frames of that colour on track T, 30 a second, until "stopframes"
//   stopframes              (of every track)
//   tone 0|1                writes a 440 Hz tone into the ring at its real pace (1024 frames a record)
//   quit
#include <array>
#include <chrono>
#include <map>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/foundation/Paths.h"
#include "tests/support/CallAgent.h"

namespace {

std::mutex outputLock;

void say(const std::string& line) {
    std::lock_guard<std::mutex> hold(outputLock);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// What runs in the background: frames on one track and the tone.
struct Background {
    std::mutex lock;
    std::condition_variable wake;
    bool stop = false;
    bool toneOn = false;
    std::map<int, std::array<std::uint8_t, 3>> frames;  // track → colour
};

void runBackground(hv::test::CallAgent& agent, Background& bg) {
    using Clock = std::chrono::steady_clock;
    Clock::time_point nextFrame = Clock::now(), nextTone = Clock::now();
    const auto framePeriod = std::chrono::microseconds(1000000 / 30);
    const auto tonePeriod = std::chrono::microseconds(1024 * 1000000LL / 44100);
    std::unique_lock<std::mutex> hold(bg.lock);
    while (!bg.stop) {
        const Clock::time_point now = Clock::now();
        if (!bg.frames.empty() && now >= nextFrame) {
            const auto frames = bg.frames;
            hold.unlock();
            for (const auto& [track, c] : frames) agent.sendFrame(track, c[0], c[1], c[2]);
            hold.lock();
            nextFrame = now + framePeriod;
        }
        if (bg.toneOn && now >= nextTone) {
            hold.unlock();
            agent.writeTone(1024);
            hold.lock();
            // Never behind by more than a few records: a stalled studio is not flooded.
            nextTone = std::max(nextTone + tonePeriod, now - 4 * tonePeriod);
        }
        bg.wake.wait_until(hold, std::min(!bg.frames.empty() ? nextFrame : now + std::chrono::milliseconds(50),
                                          bg.toneOn ? nextTone : now + std::chrono::milliseconds(50)));
    }
}

}  // namespace

int main() {
    const std::filesystem::path runtime = hv::paths::runtimeDir();
    hv::test::CallAgent agent(runtime, [](const std::string& event) { say(event); });
    Background bg;
    std::thread background([&] { runBackground(agent, bg); });
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        bool ok = true;
        if (command == "connect") {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!(ok = agent.connect()) && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            ok = ok && agent.video && agent.audio;
        } else if (command == "participants") {
            int n = 0;
            words >> n;
            ok = agent.numParticipants(n);
        } else if (command == "ring") {
            ok = agent.mapRing();
        } else if (command == "callRunning") {
            int on = 0;
            words >> on;
            agent.setCallRunning(on != 0);
        } else if (command == "frames" || command == "stopframes" || command == "tone") {
            std::lock_guard<std::mutex> hold(bg.lock);
            if (command == "frames") {
                int t = 0, r = 0, g = 0, b = 0;
                words >> t >> r >> g >> b;
                bg.frames[t] = {std::uint8_t(r), std::uint8_t(g), std::uint8_t(b)};
            } else if (command == "stopframes") {
                bg.frames.clear();
            } else {
                int on = 0;
                words >> on;
                bg.toneOn = on != 0;
            }
            bg.wake.notify_all();
        } else if (command == "quit") {
            break;
        } else {
            ok = false;
        }
        say((ok ? "ok " : "failed ") + line);
    }
    {
        std::lock_guard<std::mutex> hold(bg.lock);
        bg.stop = true;
        bg.wake.notify_all();
    }
    background.join();
    agent.disconnect();
    return 0;
}
