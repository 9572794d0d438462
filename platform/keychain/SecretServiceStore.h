#pragma once
// Generic passwords on the Secret Service (libsecret): one item per service and
// account, under a schema of our own with the attributes "service" and
// "account", in the default (login) collection.
#include "platform/keychain/PasswordStore.h"

namespace hv::keychain {

class SecretServiceStore : public PasswordStore {
public:
    // The schema's name, as other tools (secret-tool) see it.
    static constexpr const char* kSchemaName = "com.halvo.HalvoVida.Password";

    Status copyData(const Query& query, Secret* data) override;
    Status add(const Query& query, const std::optional<std::string>& label, const Secret& data) override;
    Status update(const Query& query, const Secret& data) override;
    Status remove(const Query& query) override;
    Status copyAttributes(const Query& query, std::vector<Value>* items) override;
};

}  // namespace hv::keychain
