#pragma once
// The loopback guard for web pages: a page made through guardWebPage sends
// every request of its frames through the guard of test builds first; a
// refused request is blocked before Chromium opens a socket. While the guard
// is off (the shipped studio) the page is left as it is. Header-only, so the
// network library needs no web engine; its callers link one.
#include <QWebEnginePage>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>

#include "platform/net/LoopbackGuard.h"
#include "platform/net/NetworkAccess.h"

namespace hv::net {

class LoopbackWebInterceptor : public QWebEngineUrlRequestInterceptor {
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
    void interceptRequest(QWebEngineUrlRequestInfo& info) override {
        if (!guardAllows(info.requestUrl())) info.block(true);
    }
};

inline void guardWebPage(QWebEnginePage* page) {
    if (page && LoopbackGuard::enabled()) page->setUrlRequestInterceptor(new LoopbackWebInterceptor(page));
}

}  // namespace hv::net
