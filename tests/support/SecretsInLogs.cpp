#include "tests/support/SecretsInLogs.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <iterator>
#include <sstream>

namespace hv::test {

namespace {

std::string percentEncoded(const std::string& text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += char(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

}  // namespace

void expectNoSecretsInLogs(const std::filesystem::path& folder, const std::vector<std::string>& secrets) {
    namespace fs = std::filesystem;
    std::error_code error;
    ASSERT_TRUE(fs::is_directory(folder, error)) << "no log folder at " << folder;
    int files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder, error)) {
        if (!entry.is_regular_file()) continue;
        ++files;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (size_t i = 0; i < secrets.size(); ++i) {
            const std::string& secret = secrets[i];
            if (secret.empty()) continue;
            EXPECT_EQ(text.find(secret), std::string::npos) << "secret #" << i << " is in " << entry.path();
            const std::string encoded = percentEncoded(secret);
            if (encoded != secret) {
                EXPECT_EQ(text.find(encoded), std::string::npos) << "secret #" << i << " (encoded) is in " << entry.path();
            }
        }
    }
    EXPECT_GT(files, 0) << "no log file under " << folder;
}

}  // namespace hv::test
