#pragma once
// A stand-in for the call-recording agent that lives inside a video-call
// program (none exists on Linux): it finds the studio's two servers through
// the port files and the run's token in the private runtime folder, greets
// both with its own object, reports participants, sends guest frames as
// global BGRA surfaces and writes call audio into the ring with the ring's
// own writer. What the servers call on its object is kept as events
// ("video recordingWillStart", "audio ping" …).
//
// Header only: a test that includes it links hv_platform_ipc and hv_engine_audio.
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "engine/audio/QNHVSharedMemory.h"
#include "platform/ipc/LoopbackRPC.h"
#include "platform/media/Surface.h"

namespace hv::test {

class CallAgent {
public:
    using Listener = std::function<void(const std::string& event)>;

    explicit CallAgent(std::filesystem::path runtimeDir, Listener listener = nullptr)
        : mRuntimeDir(std::move(runtimeDir)), mListener(std::move(listener)) {}
    ~CallAgent() { disconnect(); }

    // Connects to each server whose port file is there and sends it
    // `agentConnected:`; false when there is no token, no server or one
    // refuses.
    bool connect() {
        std::stringstream token;
        token << std::ifstream(mRuntimeDir / ".hlive.token").rdbuf();
        if (token.str().empty()) return false;
        bool any = false;
        for (const char* server : {"video", "audio"}) {
            const bool isVideo = server == std::string("video");
            const auto port = ipc::readLoopbackPortFile(mRuntimeDir / (isVideo ? ".hlive" : ".hlive2"));
            if (!port) continue;
            auto& connection = isVideo ? video : audio;
            connection = ipc::NSConnection::qnconnectionWithPort(*port, token.str(), nullptr, died(server));
            if (!connection || !call(isVideo, "agentConnected:", {connection->exportObject(agentObject(server))}))
                return false;
            any = true;
        }
        return any;
    }

    void disconnect() {
        for (auto* c : {&video, &audio})
            if (*c) (*c)->invalidate();
    }

    // Calls the video (true) or audio server; false when it raised.
    bool call(bool toVideo, const std::string& selector, const std::vector<Value>& args = {}, Value* reply = nullptr) {
        auto& connection = toVideo ? video : audio;
        if (!connection) return false;
        try {
            Value answer = connection->rootProxy()->call(selector, args);
            if (reply) *reply = answer;
            return true;
        } catch (const ipc::RPCException&) {
            return false;
        }
    }

    bool numParticipants(int count) { return call(true, "numParticipants:", {ipc::rpc::i32(count)}); }

    // 44.1 kHz stereo float, interleaved.
    static audio::AudioStreamBasicDescription callFormat() {
        audio::AudioStreamBasicDescription d;
        d.mSampleRate = 44100;
        d.mFormatID = audio::kAudioFormatLinearPCM;
        d.mFormatFlags = audio::kAudioFormatFlagsNativeFloatPacked;
        d.mBytesPerPacket = d.mBytesPerFrame = 8;
        d.mFramesPerPacket = 1;
        d.mChannelsPerFrame = 2;
        d.mBitsPerChannel = 32;
        return d;
    }

    // Maps the server's ring and tells it the format; false when either fails.
    bool mapRing(std::uint32_t nominalSize = 104857600) {
        Value path;
        if (!call(false, "mappedAudioFilePath", {}, &path)) return false;
        try {
            ring = QNHVSharedAudioDataQueue::queueWithName(ipc::rpc::asText(path), nominalSize, false, true);
        } catch (const ipc::RPCException&) {
            return false;
        }
        return ring && call(false, "setASBD:", {ipc::rpc::asbd(callFormat())});
    }

    // The next `frames` of a 440 Hz tone (amplitude 0.5), interleaved stereo.
    std::vector<float> toneBlock(int frames) {
        std::vector<float> samples(std::size_t(frames) * 2);
        for (int i = 0; i < frames; ++i) {
            const float v = 0.5f * float(std::sin(2 * M_PI * 440.0 * double(mToneFrame++) / 44100.0));
            samples[2 * std::size_t(i)] = samples[2 * std::size_t(i) + 1] = v;
        }
        return samples;
    }

    // Writes one record of the tone into the ring.
    bool writeTone(int frames, std::uint64_t hostTime = 0) {
        if (!ring) return false;
        const std::vector<float> samples = toneBlock(frames);
        return ring->enqueueAudioPackets(samples.data(), frames, std::int32_t(samples.size() * sizeof(float)), hostTime,
                                         nullptr);
    }

    // Sends a frame of one colour on the track (a global surface kept per track).
    bool sendFrame(int track, std::uint8_t r, std::uint8_t g, std::uint8_t b, int width = 320, int height = 180) {
        std::shared_ptr<media::Surface>& surface = mSurfaces[track];
        if (!surface) surface = media::Surface::create(width, height, media::kPixelFormat_32BGRA, true);
        if (!surface) return false;
        surface->lock(false);
        for (int y = 0; y < surface->height(); ++y) {
            std::uint8_t* row = surface->baseAddress() + std::size_t(y) * surface->bytesPerRow();
            for (int x = 0; x < surface->width(); ++x) {
                row[4 * x] = b;
                row[4 * x + 1] = g;
                row[4 * x + 2] = r;
                row[4 * x + 3] = 255;
            }
        }
        surface->unlock(false);
        return sendSurface(surface->id(), track);
    }
    bool sendSurface(std::uint32_t id, int track) {
        return call(true, "sendVideoFrame:track:timeStamp:", {ipc::rpc::u32(id), ipc::rpc::i32(track), ipc::rpc::u64(0)});
    }

    void setCallRunning(bool running) { mCallRunning.store(running); }
    void setStreamingStarted(bool started) { mStreamingStarted.store(started); }

    // How often an event came.
    int count(const std::string& event) {
        std::lock_guard<std::mutex> hold(mLock);
        int n = 0;
        for (const std::string& e : mEvents) n += e == event;
        return n;
    }

    std::shared_ptr<ipc::NSConnection> video, audio;
    std::unique_ptr<QNHVSharedAudioDataQueue> ring;

private:
    void note(const std::string& event) {
        {
            std::lock_guard<std::mutex> hold(mLock);
            mEvents.push_back(event);
        }
        if (mListener) mListener(event);
    }

    ipc::NSConnection::Event died(const std::string& server) {
        return [this, server](const std::shared_ptr<ipc::NSConnection>&) { note(server + " died"); };
    }

    std::shared_ptr<ipc::RootObject> agentObject(const std::string& server) {
        auto object = std::make_shared<ipc::RootObject>();
        for (const char* selector : {"recordingWillStart", "recordingWillStop", "ping"}) {
            (*object)[selector] = [this, server, selector](const ipc::CallArgs&) {
                note(server + " " + selector);
                return Value();
            };
        }
        (*object)["isCallRunning"] = [this, server](const ipc::CallArgs&) {
            note(server + " isCallRunning");
            return ipc::rpc::boolean(mCallRunning.load());
        };
        (*object)["streamingStarted"] = [this, server](const ipc::CallArgs&) {
            note(server + " streamingStarted");
            return ipc::rpc::boolean(mStreamingStarted.load());
        };
        return object;
    }

    std::filesystem::path mRuntimeDir;
    Listener mListener;
    std::mutex mLock;
    std::vector<std::string> mEvents;
    std::atomic<bool> mCallRunning{false}, mStreamingStarted{false};
    std::map<int, std::shared_ptr<media::Surface>> mSurfaces;
    std::uint64_t mToneFrame = 0;
};

}  // namespace hv::test
