#include "platform/foundation/NotificationCenter.h"

#include <algorithm>
#include <exception>

#include "platform/foundation/PlatformLog.h"

namespace hv {

NotificationCenter& NotificationCenter::defaultCenter() {
    // Never destroyed: observers may be removed while the process exits.
    static NotificationCenter* center = new NotificationCenter();
    return *center;
}

NotificationCenter::ObserverToken NotificationCenter::addObserver(const std::string& name, const void* object,
                                                                  Observer observer) {
    auto registration = std::make_shared<Registration>();
    registration->observer = std::move(observer);
    std::lock_guard lock(mLock);
    const ObserverToken token = mNextToken++;
    mEntries.push_back({token, name, object, std::move(registration)});
    return token;
}

void NotificationCenter::removeObserver(ObserverToken token) {
    std::shared_ptr<Registration> registration;
    std::unique_lock lock(mLock);
    auto it = std::find_if(mEntries.begin(), mEntries.end(), [&](const Entry& e) { return e.token == token; });
    if (it == mEntries.end()) return;
    registration = std::move(it->registration);
    mEntries.erase(it);
    registration->removed = true;
    // A call already running on another thread finishes before we return; a call
    // on this thread (the observer removing itself or another one from inside a
    // callback) cannot be waited for.
    const auto self = std::this_thread::get_id();
    mCallFinished.wait(lock, [&] {
        return std::all_of(registration->callers.begin(), registration->callers.end(),
                           [&](std::thread::id id) { return id == self; });
    });
    lock.unlock();
    // The observer's captures go here, without the lock held (or with the last
    // running call, when that is on this thread).
}

void NotificationCenter::post(const std::string& name, std::shared_ptr<void> object, Value userInfo) {
    post(Notification{name, std::move(object), std::move(userInfo)});
}

void NotificationCenter::post(const Notification& notification) {
    // Observers added while posting do not see this notification.
    std::vector<std::shared_ptr<Registration>> matching;
    {
        std::lock_guard lock(mLock);
        for (const Entry& entry : mEntries) {
            if (!entry.name.empty() && entry.name != notification.name) continue;
            if (entry.object && entry.object != notification.object.get()) continue;
            matching.push_back(entry.registration);
        }
    }
    const auto self = std::this_thread::get_id();
    for (const std::shared_ptr<Registration>& registration : matching) {
        {
            std::lock_guard lock(mLock);
            if (registration->removed) continue;  // removed by an earlier observer or another thread
            registration->callers.push_back(self);
        }
        try {
            registration->observer(notification);
        } catch (const std::exception& e) {
            platformLog("Observer of %s threw: %s", notification.name.c_str(), e.what());
        } catch (...) {
            platformLog("Observer of %s threw", notification.name.c_str());
        }
        {
            std::lock_guard lock(mLock);
            auto& callers = registration->callers;
            callers.erase(std::find(callers.begin(), callers.end(), self));
        }
        mCallFinished.notify_all();
    }
}

}  // namespace hv
