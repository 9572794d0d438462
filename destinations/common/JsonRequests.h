#pragma once
// One HTTP request whose answer is read as JSON, for the destinations that
// talk to a platform's API: the status, the body as JSON (null when it is
// none) and, when no answer came, the transport's description. The
// completion runs on the thread of the network manager, and not at all once
// `alive` has expired (its owner is gone).
#include <functional>
#include <memory>
#include <string>

#include <QByteArray>

#include "platform/foundation/Value.h"

class QNetworkAccessManager;
class QNetworkRequest;

namespace hv {

struct JsonAnswer {
    bool replied = false;  // an HTTP answer came (any status)
    int status = 0;
    Value json;         // null when the body is no JSON
    std::string error;  // the transport's description without an answer
    bool ok() const { return replied && status >= 200 && status < 300; }
};

void sendForJson(QNetworkAccessManager& network, const QNetworkRequest& request, const QByteArray& verb,
                 const QByteArray& body, std::weak_ptr<bool> alive, std::function<void(const JsonAnswer&)> done);

}  // namespace hv
