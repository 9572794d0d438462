/*
 * Turns the studio's messages into calls on one current helper: "Init" replaces it, and start and
 * stop requests go to it by source URL. mLock guards only the pointer, and the helper's own
 * methods run outside it.
 */
#include "helpers/ndi/NDIHelperService.h"

namespace hv {

void NDIHelperService::handle(ipc::XPCMessage& message) {
    const Value& body = message.arguments;
    if (!body.is_object()) return;
    if (body.contains("Init")) {
        std::shared_ptr<NDIXPCHelper> previous;
        {
            std::lock_guard<std::mutex> hold(mLock);
            previous = std::move(mHelper);
        }
        // Stopped before its successor is made, and without mLock held.
        if (previous) previous->stop();
        std::shared_ptr<NDIXPCHelper> helper = NDIXPCHelper::make(mApp);
        std::lock_guard<std::mutex> hold(mLock);
        mHelper = std::move(helper);
    }
    std::shared_ptr<NDIXPCHelper> helper;
    {
        std::lock_guard<std::mutex> hold(mLock);
        helper = mHelper;
    }
    // Before the first "Init" there is no helper, and requests are dropped unanswered.
    if (!helper) return;
    const auto url = body.find("sourceUrl");
    if (url == body.end() || !url->is_string()) return;
    if (body.contains("StartRunning")) helper->startSource(url->get<std::string>());
    if (body.contains("StopRunning")) helper->stopSource(url->get<std::string>());
    if (message.requestID) mApp->reply(message, {{"Hello", "world"}});
}

void NDIHelperService::end() {
    std::shared_ptr<NDIXPCHelper> helper;
    {
        std::lock_guard<std::mutex> hold(mLock);
        // Moving leaves mHelper null, so a second end() does nothing.
        helper = std::move(mHelper);
    }
    if (helper) helper->stop();
}

}  // namespace hv
