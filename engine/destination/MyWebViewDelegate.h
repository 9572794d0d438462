#pragma once
// What the login web sheet reports to the destination that uses it.
#include <string>

namespace hv {

// A page of the sheet that failed to load. code -999 means the load was
// cancelled (a newer load replaced it, or it was stopped).
struct HVWebLoadError {
    static constexpr int kCancelled = -999;
    int code = 0;
    std::string localizedDescription;
    std::string url;  // without query or fragment (they may carry tokens)
};

class MyWebViewDelegate {
public:
    virtual ~MyWebViewDelegate() = default;
    // The sheet wants to close; code 2: the user closed it.
    virtual void hideWebViewWithError(int code) = 0;
    // A page failed to load.
    virtual void webView(const HVWebLoadError& error) = 0;
};

}  // namespace hv
