#pragma once
// The end of every test that hands the studio tokens, codes or keys: no file
// under the log folder holds any of them, as they are or percent-encoded.
#include <filesystem>
#include <string>
#include <vector>

namespace hv::test {

// Adds a failure naming the file (never the secret's text) for each secret
// found in a file under `folder`.
void expectNoSecretsInLogs(const std::filesystem::path& folder, const std::vector<std::string>& secrets);

}  // namespace hv::test
