// A peer of the video-out assistant for its tests, in a process of its own:
// the studio when started as the program the assistant was told is the
// studio's (a copy of this one), a plug-in otherwise. Reads commands from the
// pipe named on its command line and prints what happens, one line each:
//
//   connect | connectPlugin | visible <0|1> <w> <h> | frame <id> | framenofd <id>
//   watched <0|1> (as a plug-in: whether an app streams from its camera)
//   reconnect (a second connection from this process, as a plug-in)
//   stop (stops itself: it no longer reads anything)
//
// A frame carries its id's low eight bits as eight black or white bands
// across the picture, the leftmost the highest bit.
//
// prints "reply <method> <value>", "setVisible <v> <w> <h>", "showFrame <id> <has fd>",
// "setWatched <v>",
// "closed" (the first connection ended) and "closed2" (the second).
#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#include "platform/ipc/XPCListener.h"
#include "platform/ipc/XPCPeer.h"
#include "platform/media/PixelFormat.h"
#include "platform/media/Surface.h"

namespace {

std::mutex gOut;
void say(const std::string& line) {
    std::lock_guard<std::mutex> hold(gOut);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// A 64×36 BGRA picture of `id`'s eight bands, eight columns each.
std::shared_ptr<hv::media::Surface> numberedPicture(unsigned id) {
    auto surface = hv::media::Surface::create(64, 36, hv::media::kPixelFormat_32BGRA, false);
    for (int y = 0; y < surface->height(); ++y) {
        std::uint8_t* row = surface->baseAddress() + std::size_t(y) * surface->bytesPerRow();
        for (int x = 0; x < surface->width(); ++x) {
            const bool white = (id >> (7 - x / 8)) & 1u;
            std::uint8_t* pixel = row + x * 4;
            pixel[0] = pixel[1] = pixel[2] = white ? 235 : 16;
            pixel[3] = 255;
        }
    }
    return surface;
}

std::shared_ptr<hv::ipc::XPCPeer> open(const char* closedText) {
    auto peer = hv::ipc::XPCPeer::connect(hv::ipc::XPCListener::socketForService("com.halvo.HalvoVidaVideoOutAssistant2"),
                                          "test.peer");
    if (!peer) return nullptr;
    peer->setMessageHandler([](hv::ipc::XPCMessage& m) {
        const hv::Value& a = m.arguments;
        if (m.method == "setVisible")
            say("setVisible " + std::to_string(int(a.value("visible", false))) + " " +
                std::to_string(a.value("width", -1)) + " " + std::to_string(a.value("height", -1)));
        else if (m.method == "setWatched")
            say("setWatched " + std::to_string(int(a.value("watched", false))));
        else if (m.method == "showFrame")
            say("showFrame " + std::to_string(a.value("id", 0u)) + " " +
                std::to_string(int(m.fds.size() == 1 && hv::media::Surface::fromFd(m.fds[0].get()) != nullptr)));
    });
    std::string text = closedText;
    peer->setInterruptionHandler([text] { say(text); });
    peer->resume();
    return peer;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    std::signal(SIGPIPE, SIG_IGN);
    auto peer = open("closed");
    if (!peer) return 2;
    std::shared_ptr<hv::ipc::XPCPeer> second;
    say("ready");
    std::ifstream commands(argv[1]);
    for (std::string line; std::getline(commands, line);) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        auto replied = [command](std::optional<hv::ipc::XPCReply> reply) {
            say("reply " + command + " " +
                (!reply ? std::string("error")
                        : reply->value.is_string() ? reply->value.get<std::string>() : reply->value.dump()));
        };
        if (command == "connect" || command == "connectPlugin") {
            peer->sendWithReply(command, hv::Value::object(), {}, replied);
        } else if (command == "visible") {
            int v = 0, w = 0, h = 0;
            words >> v >> w >> h;
            peer->sendWithReply("setVisible", {{"visible", v != 0}, {"width", w}, {"height", h}}, {}, replied);
        } else if (command == "watched") {
            int v = 0;
            words >> v;
            peer->send("setWatched", {{"watched", v != 0}});
        } else if (command == "frame" || command == "framenofd") {
            unsigned id = 0;
            words >> id;
            std::vector<hv::ipc::UniqueFd> fds;
            if (command == "frame") {
                auto surface = numberedPicture(id);
                fds.push_back(hv::ipc::UniqueFd::duplicate(surface->fd()));
            }
            peer->sendWithReply("showFrame", {{"id", id}}, std::move(fds), replied);
        } else if (command == "reconnect") {
            second = open("closed2");
            if (second) second->sendWithReply("connectPlugin", hv::Value::object(), {}, replied);
        } else if (command == "stop") {
            say("stopping");
            ::kill(::getpid(), SIGSTOP);
        }
    }
    return 0;
}
