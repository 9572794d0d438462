#pragma once
// A failure as it is reported to the user: the area it comes from (`domain`),
// a code callers can switch on (each domain names its codes), and a message fit
// to show on screen. A message never holds a stream key, a login or a
// password.
//
// Notifications that report a failure carry it twice: as their object (a
// std::shared_ptr<Error>) and as their user info (toValue()). Error::of reads
// it back from either.
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Value.h"

namespace hv {

struct Error {
    std::string domain;
    int code = 0;
    std::string message;

    template <typename Code>
    bool is(std::string_view inDomain, Code inCode) const {
        return domain == inDomain && code == static_cast<int>(inCode);
    }

    // {"domain": …, "code": …, "message": …}
    Value toValue() const { return Value{{"domain", domain}, {"code", code}, {"message", message}}; }
    static std::optional<Error> fromValue(const Value& value) {
        if (!value.is_object() || !value.contains("domain") || !value.contains("code")) return std::nullopt;
        const Value& domain = value["domain"];
        const Value& code = value["code"];
        if (!domain.is_string() || !code.is_number_integer()) return std::nullopt;
        return Error{domain.get<std::string>(), code.get<int>(), value.value("message", std::string())};
    }
    // The error a notification reports, if it reports one.
    static std::optional<Error> of(const Notification& notification) { return fromValue(notification.userInfo); }

    // Posts `name` with this error as the object and the user info.
    void post(const std::string& name, NotificationCenter& center = NotificationCenter::defaultCenter()) const {
        center.post(name, std::make_shared<Error>(*this), toValue());
    }
};

}  // namespace hv
