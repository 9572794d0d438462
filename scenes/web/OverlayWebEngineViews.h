#pragma once
// The web views of web widgets on the web engine: every widget page runs in
// one off-the-record profile of its own (no cookies or storage kept, apart
// from the login sheet's profile), with JavaScript and plug-ins on and no
// windows opened by scripts, on a transparent background, in a frameless
// window that ignores the mouse and lies 2000 points beyond the screen's
// visible area. Snapshots are grabs of the view, taken on the main thread one
// at a time. The application installs one instance as `OverlayWebViews::shared()`.
#include <memory>

#include "scenes/model/HVOverlay.h"

class QWebEngineProfile;
class QWebEngineUrlRequestInterceptor;

namespace hv {

class OverlayWebEngineViews : public OverlayWebViews {
public:
    OverlayWebEngineViews();
    ~OverlayWebEngineViews() override;

    std::shared_ptr<OverlayWebView> webView(const std::string& url, int width, int height,
                                            std::function<void()> finished) override;
    void registerForSoundProtocol(bool yes) override;

    // The interceptor that `registerForSoundProtocol` installs (not owned); none: nothing is installed.
    void setSoundInterceptor(QWebEngineUrlRequestInterceptor* interceptor);
    QWebEngineProfile* profile() const { return mProfile; }
    bool soundProtocolRegistered() const { return mRegistered; }

private:
    QWebEngineProfile* mProfile;
    QWebEngineUrlRequestInterceptor* mInterceptor = nullptr;
    bool mRegistered = false;
};

}  // namespace hv
