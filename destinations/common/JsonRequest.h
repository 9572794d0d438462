#pragma once
// One platform request and its answer read as JSON: whether an HTTP answer
// came at all (any status), the status, the body as JSON (null when it is not
// JSON) and, without an answer, the transport's description. The completion
// runs on the thread of the network access manager, and not at all once the
// owner's `alive` flag has expired.
#include <functional>
#include <memory>
#include <string>

#include <QByteArray>

#include "platform/foundation/Value.h"

class QNetworkAccessManager;
class QNetworkRequest;

namespace hv {

struct JsonAnswer {
    bool replied = false;
    int status = 0;
    Value json;
    std::string error;
    bool ok() const { return replied && status >= 200 && status < 300; }
};

void sendJsonRequest(QNetworkAccessManager& network, const QNetworkRequest& request, const QByteArray& verb,
                     const QByteArray& body, std::weak_ptr<bool> alive, std::function<void(const JsonAnswer&)> done);

}  // namespace hv
