#pragma once
// The Twitch destination as the studio makes it: the hooks that reach the
// main window controller, the browser and the clipboard, and the shared
// sign-in sheet, whose redirect back to the maker's pages is caught before it
// loads and handed to the destination.
#include <memory>

#include <QObject>
#include <QPointer>

namespace hv {

class HLTwitchDestination;
class MyWebView;
class ViewController;

class StudioTwitch {
public:
    StudioTwitch();
    ~StudioTwitch();
    std::unique_ptr<HLTwitchDestination> make(ViewController* controller, bool withWindow);

private:
    std::unique_ptr<MyWebView> mLoginWebView;  // the shared sign-in sheet when no other destination made it
    QPointer<QObject> mInterceptor;            // the sheet page's request watcher of the current sign-in
};

}  // namespace hv
