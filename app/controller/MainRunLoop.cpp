#include "app/controller/MainRunLoop.h"

#include <atomic>
#include <mutex>
#include <set>

#include "platform/foundation/Dispatch.h"

namespace hv {

namespace {

class DispatchMainRunLoop : public MainRunLoop {
public:
    Token performAfter(double seconds, std::function<void()> block) override {
        const Token token = mNext++;
        {
            std::lock_guard<std::mutex> guard(*mLock);
            mLive->insert(token);
        }
        // The state is shared with the queued block, which may outlive this object.
        auto lock = mLock;
        auto live = mLive;
        DispatchQueue::main().asyncAfter(seconds, [lock, live, token, block = std::move(block)] {
            {
                std::lock_guard<std::mutex> guard(*lock);
                if (!live->erase(token)) return;
            }
            block();
        });
        return token;
    }
    void cancel(Token token) override {
        std::lock_guard<std::mutex> guard(*mLock);
        mLive->erase(token);
    }
    void performOnMain(std::function<void()> block) override { DispatchQueue::main().async(std::move(block)); }

private:
    std::atomic<Token> mNext{1};
    std::shared_ptr<std::mutex> mLock = std::make_shared<std::mutex>();
    std::shared_ptr<std::set<Token>> mLive = std::make_shared<std::set<Token>>();
};

}  // namespace

std::unique_ptr<MainRunLoop> MainRunLoop::dispatchMain() { return std::make_unique<DispatchMainRunLoop>(); }

void Debouncer::schedule() {
    cancel();
    mPending = mLoop.performAfter(mDelay, [this] {
        mPending = 0;
        mAction();
    });
}

void Debouncer::cancel() {
    if (mPending) mLoop.cancel(mPending);
    mPending = 0;
}

}  // namespace hv
