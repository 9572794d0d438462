/*
 * Turns one NDI source into a video input: a change of running state becomes a start or stop call
 * for the source's URL, and incoming audio is described as packed float PCM and routed by the
 * source's role. The factory only builds the input; startUp runs it later. Save names are screened
 * first, so that a source cannot take the settings key of another kind of input.
 */
#include "video/inputs/HVNDIVideoInput.h"

#include <cinttypes>
#include <cstring>
#include <vector>

#include "foundation/HalvoLogger.h"
#include "platform/audio/AudioTypes.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "video/inputs/HVAVCVideoInput.h"
#include "video/inputs/HVVideoInputController.h"
#include "video/inputs/InputsViewController.h"
#include "video/inputs/NDIController.h"
#include "video/SettingsKeys.h"

namespace hv {

namespace {

bool validUTF8WithoutControls(const std::string& text) {
    for (std::size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        // The lead byte gives the sequence length; 0 marks a stray continuation byte or an invalid
        // lead.
        const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
        if (length == 0 || at + length > text.size()) return false;
        // The shift strips the length bits from the lead: for bytes c3 a9 the length is 2, the
        // mask 0x1f leaves 3, and 3 << 6 | 0x29 is 0xe9.
        char32_t point = length == 1 ? lead : lead & (0x7f >> length);
        for (std::size_t i = 1; i < length; ++i) {
            const auto next = static_cast<unsigned char>(text[at + i]);
            if ((next & 0xc0) != 0x80) return false;
            point = point << 6 | (next & 0x3f);
        }
        static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
        // Rejects overlong forms, surrogates and values past the Unicode range. Bytes c0 80 decode
        // to 0, below the 0x80 minimum for two bytes. Entry 0 of the table is never used.
        if (point < kSmallest[length] || point > 0x10ffff || (point >= 0xd800 && point <= 0xdfff)) return false;
        if (point < 0x20 || (point >= 0x7f && point <= 0x9f)) return false;
        at += length;
    }
    return true;
}

bool isGuestForm(const std::string& saveName) {
    if (saveName == "ACTIVE_SPEAKER") return true;
    // The prefix has 10 characters, so a size of 11 leaves room for exactly one digit:
    // "ITS_SKYPE_3" passes, "ITS_SKYPE_12" does not.
    return saveName.size() == 11 && saveName.rfind("ITS_SKYPE_", 0) == 0 && saveName[10] >= '0' && saveName[10] <= '9';
}

// The other kinds of input's save names.
bool isReservedForm(const std::string& saveName) {
    // Wider than isGuestForm on purpose of exclusion: the prefix alone is enough, so
    // "ITS_SKYPE_12" is refused as well.
    if (saveName == "ACTIVE_SPEAKER" || saveName.rfind("ITS_SKYPE", 0) == 0) return true;
    for (const char* prefix : {"HVDeckLink:", "Syphon:", "DSLR:"})
        if (saveName.rfind(prefix, 0) == 0) return true;
    const std::string sample = "-SampleVideo";
    // The size test comes first, because the subtraction would wrap around for a name shorter than
    // the suffix.
    return saveName.size() >= sample.size() && saveName.compare(saveName.size() - sample.size(), sample.size(), sample) == 0;
}

// FNV-1a, 64 bits: the same name gives the same key in every run.
std::string hashOf(const std::string& text) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (unsigned char c : text) hash = (hash ^ c) * 0x100000001b3ull;
    // Sixteen zero-padded hex digits and the terminator, so the key has a fixed length.
    char out[17];
    std::snprintf(out, sizeof out, "%016" PRIx64, hash);
    return out;
}

}  // namespace

std::string HVNDIVideoInput::acceptedSaveName(const std::string& saveName, bool isSkype, const std::string& name) {
    if (isSkype && isGuestForm(saveName)) return saveName;
    if (!saveName.empty() && saveName.size() <= 256 && validUTF8WithoutControls(saveName) && !isReservedForm(saveName))
        return saveName;
    // The hash is taken from the source's name, not from the rejected save name, so different
    // rejected names for one source end in the same key.
    return "NDI:" + hashOf(name);
}

std::shared_ptr<HVNDIVideoInput> HVNDIVideoInput::initWithNDISource(const std::string& name, const std::string& url,
                                                                    std::weak_ptr<NDIController> controller) {
    auto input = std::make_shared<HVNDIVideoInput>();
    input->mController = std::move(controller);
    input->setName(name);
    input->setSaveName(acceptedSaveName(name, false, name));
    input->mSourceURL = url;
    input->loadEffectsSettings();
    return input;
}

std::string HVNDIVideoInput::sourceURL() const {
    std::lock_guard<std::mutex> hold(mURLLock);
    return mSourceURL;
}

std::string HVNDIVideoInput::description() {
    char head[64];
    std::snprintf(head, sizeof head, "NDIInput %llx ", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(this)));
    return head + sourceURL() + " " + name();
}

void HVNDIVideoInput::setRunning(bool running) {
    const bool changed = running != this->running();
    if (std::shared_ptr<NDIController> controller = mController.lock(); controller && changed) {
        if (running) {
            controller->startDevice(sourceURL());
        } else {
            controller->stopDevice(sourceURL());
        }
    }
    if (changed)
        DispatchQueue::main().async([] { NotificationCenter::defaultCenter().post(kDevicesChangedNotification); });
    HVVideoInput::setRunning(running);
}

bool HVNDIVideoInput::hidden() {
    if (!ndiSourceIsSkypeActiveSpeaker()) return HVVideoInput::hidden();
    std::shared_ptr<HVVideoInputController> inputs = HVVideoInputController::sharedController();
    // With the setting on, two guest feeds keep the active speaker hidden and a third shows it.
    // Without an input controller it stays hidden.
    return !(UserDefaults::standard().boolForKey(kShowActiveSpeakerDefault) && inputs &&
             inputs->numSkypeNDIInputs() >= 3);
}

void HVNDIVideoInput::captureAudio(const void* bytes, std::size_t length, int sampleRate, int numChannels) {
    if (numChannels <= 0 || sampleRate <= 0 || !bytes) return;
    audio::AudioStreamBasicDescription format;
    format.mSampleRate = double(sampleRate);
    format.mFormatID = audio::kAudioFormatLinearPCM;
    format.mFormatFlags = audio::kAudioFormatFlagIsFloat | audio::kAudioFormatFlagIsPacked;
    format.mBytesPerPacket = format.mBytesPerFrame = 4 * std::uint32_t(numChannels);
    format.mFramesPerPacket = 1;
    format.mChannelsPerFrame = std::uint32_t(numChannels);
    format.mBitsPerChannel = 32;
    // Only whole frames count: stereo has 8 bytes a frame, so 4100 bytes give 512 frames and the
    // last 4 bytes are dropped.
    const auto frames = std::uint32_t(length / format.mBytesPerFrame);
    if (frames == 0) return;
    std::shared_ptr<InputsViewController> studio = InputsViewController::sharedController();
    if (!studio) return;
    // The guest test comes first, so a guest feed goes to the guest bus even if it is picked as
    // the microphone.
    if (ndiSourceIsSkype()) {
        studio->inputSkypeAudioData(bytes, frames, &format, 0);
    } else if (studio->videoInputPickedAsMic(*this)) {
        // The microphone path gets a writable copy, which leaves the caller's const buffer
        // untouched and lives only until this call returns.
        std::vector<std::uint8_t> copy(static_cast<const std::uint8_t*>(bytes),
                                       static_cast<const std::uint8_t*>(bytes) + std::size_t(frames) * format.mBytesPerFrame);
        studio->inputAudioData(copy.data(), frames, &format, 0, shared_from_this());
    }
}

}  // namespace hv
