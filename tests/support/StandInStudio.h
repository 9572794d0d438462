#pragma once
// A studio on the remote-control bridge's Unix socket, for tests of the
// bridge and of its clients: it sends the names it answers when connected,
// keeps every request, and answers each with `answer` (nothing: no reply).
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/foundation/Value.h"
#include "platform/ipc/XPCConnection.h"

namespace hv::test {

class StandInStudio {
public:
    using Answer = std::function<std::optional<Value>(const Value& request)>;
    StandInStudio(const std::filesystem::path& socket, Answer answer,
                  Value names = {{"getters", {"Info", "VideoDict", "SceneImage"}}, {"setters", {"Scene", "Mute"}}})
        : mAnswer(std::move(answer)) {
        ipc::XPCConnection::Handlers handlers;
        handlers.connected = [this, names] {
            mConnection->send(names);
            std::lock_guard<std::mutex> hold(mLock);
            mConnected = true;
        };
        handlers.message = [this](const Value& request) {
            {
                std::lock_guard<std::mutex> hold(mLock);
                mRequests.push_back(request);
            }
            if (auto reply = mAnswer(request)) mConnection->send({{"id", request["id"]}, {"reply", *reply}});
        };
        mConnection = std::make_unique<ipc::XPCConnection>(socket, std::move(handlers), 0.05);
        mConnection->resume();
    }
    bool connected() {
        std::lock_guard<std::mutex> hold(mLock);
        return mConnected;
    }
    std::vector<Value> requests() {
        std::lock_guard<std::mutex> hold(mLock);
        return mRequests;
    }

private:
    Answer mAnswer;
    std::mutex mLock;
    bool mConnected = false;
    std::vector<Value> mRequests;
    std::unique_ptr<ipc::XPCConnection> mConnection;
};

}  // namespace hv::test
