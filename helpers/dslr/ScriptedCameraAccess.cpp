// The scripted cameras of HV_TEST_DSLR_CAMERA (platform/imagecapture/ScriptedPhotoCameras.h).
#include <turbojpeg.h>

#include <cstdlib>
#include <map>
#include <mutex>

#include "helpers/dslr/DSLRCamera.h"
#include "platform/imagecapture/ScriptedPhotoCameras.h"

namespace hv::dslr {

namespace {

std::vector<uint8_t> oneColourJpeg(const imagecapture::ScriptedCamera& script) {
    std::vector<uint8_t> rgb(size_t(script.width) * size_t(script.height) * 3);
    for (size_t i = 0; i < rgb.size(); i += 3) std::copy(script.colour.begin(), script.colour.end(), rgb.begin() + long(i));
    tjhandle encoder = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    std::vector<uint8_t> out;
    if (tjCompress2(encoder, rgb.data(), script.width, 0, script.height, TJPF_RGB, &jpeg, &size, TJSAMP_420, 90, 0) == 0)
        out.assign(jpeg, jpeg + size);
    tjFree(jpeg);
    tjDestroy(encoder);
    return out;
}

class ScriptedCamera : public DSLRCamera {
public:
    ScriptedCamera(imagecapture::ScriptedCamera script, int openResult, bool failsLater)
        : mScript(std::move(script)), mOpenResult(openResult), mFailsLater(failsLater) {}
    int open(std::string& message) override {
        message = mOpenResult == 0 ? "live view on" : "scripted open failure";
        if (mOpenResult == 0) mJpeg = oneColourJpeg(mScript);
        return mOpenResult;
    }
    int preview(std::vector<uint8_t>& jpeg, std::string& message) override {
        if (mFailsLater && ++mFrames > mScript.failAfterFrames) {
            message = "scripted live-view failure";
            return mScript.failCode;
        }
        jpeg = mJpeg;
        return 0;
    }

private:
    imagecapture::ScriptedCamera mScript;
    int mOpenResult;
    bool mFailsLater;
    int mFrames = 0;
    std::vector<uint8_t> mJpeg;
};

class ScriptedAccess : public DSLRCameraAccess {
public:
    explicit ScriptedAccess(std::string file) : mFile(std::move(file)) {}
    std::unique_ptr<DSLRCamera> camera(const std::string& cameraID, const std::string&) override {
        for (imagecapture::ScriptedCamera& script : imagecapture::readScriptedCameras(mFile)) {
            if (imagecapture::cameraIdentifier(script.device) != cameraID) continue;
            std::lock_guard<std::mutex> hold(mLock);
            int& opens = mOpens[cameraID];
            const int result = size_t(opens) < script.startResults.size() ? script.startResults[size_t(opens)] : 0;
            ++opens;
            // Live view fails once per service, on the first camera opened successfully.
            const bool failsLater = result == 0 && script.failAfterFrames > 0 && !mFailed[cameraID];
            if (failsLater) mFailed[cameraID] = true;
            return std::make_unique<ScriptedCamera>(script, result, failsLater);
        }
        return nullptr;
    }

private:
    std::string mFile;
    std::mutex mLock;
    std::map<std::string, int> mOpens;
    std::map<std::string, bool> mFailed;
};

}  // namespace

std::unique_ptr<DSLRCameraAccess> makeScriptedAccess(const std::string& scriptFile) {
    return std::make_unique<ScriptedAccess>(scriptFile);
}

std::unique_ptr<DSLRCameraAccess> makeCameraAccess() {
    const char* simulated = std::getenv(imagecapture::kSimulatedPtpTransportVariable);
    const std::string script = imagecapture::scriptedCamerasFile();
    return script.empty() || (simulated && *simulated) ? makeGPhotoAccess() : makeScriptedAccess(script);
}

}  // namespace hv::dslr
