#pragma once
// The maker's token-exchange service, emulated on a FakePlatform: every
// script the studio calls answers as the real service would, and the tokens
// and codes it hands out are remembered for the end-of-test log check.
//
//   code exchanges and refreshes: POST form "code"; "refused" gets {"error": 17},
//     anything else {"token": "tok-<n>", "refresh": "ref-<n>"} (Periscope's
//     script adds "userID" and "userName"); with a `platform` behind it, only
//     what that platform takes (its codes, once, and its refresh tokens)
//   Facebook's script: "j" gives {"error": <challenge>}; then a, t, s, f, w
//     (form) with s the SHA-1 of tag, t, a, the challenge and f, one per line,
//     gives {"userID", "userName", "token"}, a wrong s {"error": 21}
//   exp_check: form "token" -> {"val": 2000000000}
//   optedin: body "id1,id2,..." -> the ids that start with "in" joined by ","
//   groupcode: query groupID, groupName, userID, userName, postID -> {"code": "GC-<groupID>"}
//   instdownloadreg: any text -> "bid-1\nrtmps://<host>/live/stream-1"
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "foundation/Extended.h"
#include "tests/support/qt/FakePlatform.h"

namespace hv::test {

class FakeExchange {
public:
    explicit FakeExchange(FakePlatform& platform, std::string signingTag = "")
        : mPlatform(platform), mTag(std::move(signingTag)) {
        for (const char* script : {"chhojombux67", "modts52", "ixwaoi40", "qaouoi92", "cyndwxacasvf", "vreyeqvs",
                                   "rauhmagd"})
            platform.route("POST", QByteArray("/cgi-bin/") + script,
                           [this, periscope = std::string(script) == "modts52"](const FakeRequest& r) {
                               return tokens(r, periscope);
                           });
        platform.route("*", "/cgi-bin/fpsn27", [this](const FakeRequest& r) { return facebook(r); });
        platform.route("POST", "/cgi-bin/exp_check", [](const FakeRequest& r) {
            return FakeResponse::json(r.formField("token") ? R"({"val":2000000000})" : R"({"error":3})");
        });
        platform.route("POST", "/cgi-bin/optedin", [](const FakeRequest& r) {
            QByteArrayList opted;
            for (const QByteArray& id : r.body.split(','))
                if (id.startsWith("in")) opted.push_back(id);
            return FakeResponse::text(opted.join(','));
        });
        platform.route("GET", "/cgi-bin/groupcode", [](const FakeRequest& r) {
            return FakeResponse::json(R"({"code":"GC-)" + r.queryField("groupID").value_or("") + R"("})");
        });
        platform.route("POST", "/cgi-bin/instdownloadreg", [&platform](const FakeRequest&) {
            return FakeResponse::text("bid-1\nrtmps://" + platform.hostPort() + "/live/stream-1");
        });
    }

    // The platform the exchange trades with: given the code or refresh token
    // and the new pair, true when the platform issued the pair for it.
    std::function<bool(const std::string& value, const std::string& token, const std::string& refresh)> platform;

    // Every token, refresh token and code that passed through the service.
    const std::vector<std::string>& secrets() const { return mSecrets; }

private:
    FakeResponse tokens(const FakeRequest& r, bool periscope) {
        const auto code = r.formField("code");
        if (!code) return FakeResponse::json(R"({"error":4})", 400);
        mSecrets.push_back(code->toStdString());
        if (*code == "refused") return FakeResponse::json(R"({"error":17})");
        const std::string n = std::to_string(++mIssued);
        const std::string token = "tok-" + n + "-x9QpL", refresh = "ref-" + n + "-k2ZwR";
        mSecrets.push_back(token);
        mSecrets.push_back(refresh);
        if (platform && !platform(code->toStdString(), token, refresh)) return FakeResponse::json(R"({"error":17})");
        std::string body = R"({"token":")" + token + R"(","refresh":")" + refresh + '"';
        if (periscope) body += R"(,"userID":"p-1","userName":"Ana Costa")";
        return FakeResponse::json(QByteArray::fromStdString(body + "}"));
    }

    FakeResponse facebook(const FakeRequest& r) {
        if (auto j = r.queryField("j")) {
            const std::string challenge = "ch" + std::to_string(j->toLong() * 7 + 3);
            mChallenges[j->toStdString()] = challenge;
            return FakeResponse::json(QByteArray::fromStdString(R"({"error":")" + challenge + R"("})"));
        }
        const auto field = [&](const char* name) { return r.formField(name).value_or("").toStdString(); };
        const std::string a = field("a"), t = field("t"), s = field("s"), f = field("f");
        mSecrets.push_back(a);
        const auto challenge = mChallenges.find(f);
        if (challenge == mChallenges.end() ||
            SHA1String(mTag + "\n" + t + "\n" + a + "\n" + challenge->second + "\n" + f) != s)
            return FakeResponse::json(R"({"error":21})");
        const std::string token = "EAAfb" + std::to_string(++mIssued) + "tokQ";
        mSecrets.push_back(token);
        return FakeResponse::json(
            QByteArray::fromStdString(R"({"userID":"u-77","userName":"Ana Costa","token":")" + token + R"("})"));
    }

    FakePlatform& mPlatform;
    std::string mTag;
    int mIssued = 0;
    std::map<std::string, std::string> mChallenges;
    std::vector<std::string> mSecrets;
};

}  // namespace hv::test
