/*
 * Keeps the authorization-code sign-ins that wait for their redirect, at most one for a platform,
 * in a map behind a mutex. begin() makes the secrets, stores the entry and returns a copy for the
 * authorize request; take() finds an entry by its state, removes it and hands it over, leaving its
 * completion to the caller. Expired entries leave the map when begin(), take() or hasPending()
 * next looks, so no timer is needed. readSignInRedirect() stands apart and keeps no state.
 */
#include "platform/net/OAuthSignIn.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <QUrl>
#include <QUrlQuery>
#include <stdexcept>
#include <vector>

namespace hv::net {

namespace {

// Three bytes make four characters of six bits; one or two bytes left over make two or three, with
// no "=" added. 32 bytes are ten groups and two over: 40 + 3 = 43 characters, the same as the
// reserve's (128 + 2) / 3.
std::string base64Url(const unsigned char* bytes, size_t size) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    out.reserve((size * 4 + 2) / 3);
    size_t i = 0;
    for (; i + 2 < size; i += 3) {
        const uint32_t v = uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8 | bytes[i + 2];
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += kAlphabet[v >> 6 & 63];
        out += kAlphabet[v & 63];
    }
    if (size - i == 1) {
        const uint32_t v = uint32_t(bytes[i]) << 16;
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
    } else if (size - i == 2) {
        const uint32_t v = uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8;
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += kAlphabet[v >> 6 & 63];
    }
    return out;
}

// CRYPTO_memcmp takes the same time wherever the first difference lies, so timing does not tell
// how much of a guess was right. It reads a.size() bytes of both, hence the size check first.
bool sameSecret(std::string_view a, std::string_view b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

std::string randomBase64Url(size_t count) {
    std::vector<unsigned char> bytes(count);
    if (RAND_bytes(bytes.data(), int(count)) != 1) throw std::runtime_error("the system's random generator failed");
    return base64Url(bytes.data(), bytes.size());
}

std::string pkceChallenge(std::string_view verifier) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(verifier.data(), verifier.size(), digest, &size, EVP_sha256(), nullptr);
    return base64Url(digest, size);
}

OAuthSignIn::OAuthSignIn(Clock clock)
    : mClock(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })) {}

OAuthSignIn& OAuthSignIn::shared() {
    static OAuthSignIn* made = new OAuthSignIn;  // lives for the whole run
    return *made;
}

PendingSignIn OAuthSignIn::begin(const std::string& platform,
                                 std::function<void(const std::string&, const PendingSignIn&)> completion) {
    PendingSignIn signIn;
    signIn.platform = platform;
    signIn.state = randomBase64Url(32);
    signIn.verifier = randomBase64Url(32);
    signIn.challenge = pkceChallenge(signIn.verifier);
    signIn.deadline = mClock() + kDeadline;
    signIn.completion = std::move(completion);
    std::lock_guard hold(mLock);
    dropExpiredLocked();
    mPending[platform] = signIn;
    return signIn;
}

std::optional<PendingSignIn> OAuthSignIn::take(std::string_view state) {
    std::lock_guard hold(mLock);
    // Expired entries go first, so a late state finds nothing to match. Finding and erasing under
    // one lock keeps two threads with the same state from both getting the sign-in.
    dropExpiredLocked();
    for (auto it = mPending.begin(); it != mPending.end(); ++it) {
        if (!sameSecret(it->second.state, state)) continue;
        PendingSignIn taken = std::move(it->second);
        mPending.erase(it);
        return taken;
    }
    return std::nullopt;
}

void OAuthSignIn::cancel(const std::string& platform) {
    std::lock_guard hold(mLock);
    mPending.erase(platform);
}

void OAuthSignIn::setClock(Clock clock) {
    std::lock_guard hold(mLock);
    mClock = clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); });
}

bool OAuthSignIn::hasPending(const std::string& platform) {
    std::lock_guard hold(mLock);
    dropExpiredLocked();
    return mPending.count(platform) > 0;
}

// The caller holds mLock. The clock runs under it and must not call back into this object, as the
// mutex is not recursive.
void OAuthSignIn::dropExpiredLocked() {
    const auto now = mClock();
    std::erase_if(mPending, [&](const auto& entry) { return now >= entry.second.deadline; });
}

SignInRedirect readSignInRedirect(const std::string& text) {
    SignInRedirect redirect;
    redirect.carriesToken = text.find("access_token=") != std::string::npos;
    const QUrl url(QString::fromStdString(text));
    for (const QString& part : {url.query(QUrl::FullyEncoded), url.fragment(QUrl::FullyEncoded)}) {
        const QUrlQuery query(part);
        const auto read = [&](const char* name, std::optional<std::string>& into) {
            // The query is read first, so its value wins over the fragment's. An item with an
            // empty value still counts as present.
            if (into || !query.hasQueryItem(name)) return;
            // Both "+" and "%20" are spaces in a form-encoded value.
            QString value = query.queryItemValue(name, QUrl::FullyEncoded);
            // This comes before the percent-decoding: "a%2Bb+c" becomes "a%2Bb c", then "a+b c".
            // The other order would turn the escaped plus into a space too.
            value.replace('+', ' ');
            into = QUrl::fromPercentEncoding(value.toUtf8()).toStdString();
        };
        read("code", redirect.code);
        read("state", redirect.state);
        read("error", redirect.error);
    }
    return redirect;
}

}  // namespace hv::net
