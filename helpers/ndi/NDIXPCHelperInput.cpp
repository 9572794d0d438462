/*
 * Receives one NDI source and passes its pictures and sound to the helper. A factory settles the
 * names and makes the receiver; setRunning then starts or stops a thread that loops over captures
 * and sends each frame to the video, audio or metadata handler. Shared state that changes while it
 * runs is atomic or behind a lock. The helper is held weakly, so whatever arrives after it is gone
 * is dropped. The thread keeps its input alive, so the receiver is destroyed only once the loop
 * has let go of it.
 */
#include "helpers/ndi/NDIXPCHelperInput.h"

#include <chrono>
#include <thread>

#include "helpers/ndi/HelperThreads.h"
#include "helpers/ndi/NDIFrameLayout.h"
#include "helpers/ndi/NDIHelperLog.h"
#include "helpers/ndi/NDISourceNames.h"
#include "helpers/ndi/NDIXPCHelper.h"
#include "platform/media/PixelFormat.h"

namespace hv {

namespace {

// "ITS_SKYPE_0" … "ITS_SKYPE_9": the first no listed input uses.
std::optional<std::string> nextSkypeInput(NDIXPCHelper& helper) {
    for (int i = 0; i < 10; ++i) {
        const std::string candidate = "ITS_SKYPE_" + std::to_string(i);
        if (!helper.findInputWithSaveName(candidate)) return candidate;
    }
    return std::nullopt;
}

}  // namespace

// Writes the names without mNameLock, since no other thread can know the input yet. The helper
// must not be null for a guest other than the active speaker, because the search for a free slot
// dereferences it.
std::shared_ptr<NDIXPCHelperInput> NDIXPCHelperInput::initWithNDISource(const NDISource& source,
                                                                        std::shared_ptr<NDIReceiver> finder,
                                                                        const std::shared_ptr<NDIXPCHelper>& helper) {
    const std::optional<std::string> decoded = ndi_names::decodeSourceName(source.name);
    if (!decoded) {
        logMessageToApp("Didn't initWithNDISource with NDI source named %s", source.url.c_str());
        return nullptr;
    }
    logMessageToApp("initWithNDISource with NDI source named %s", decoded->c_str());
    const ndi_names::GuestName guest = ndi_names::splitGuestName(*decoded);
    if (guest.refused) {
        logMessageToApp("ignoring because presumably this is the local feed");
        return nullptr;
    }
    // The constructor is private, out of reach of std::make_shared. A shared_ptr has to own the
    // object because startRunning calls shared_from_this.
    std::shared_ptr<NDIXPCHelperInput> input(new NDIXPCHelperInput);
    input->mNdi = ndi::NdiRuntime::shared();
    input->mFinder = std::move(finder);
    input->mHelper = helper;
    input->mSourceURL = source.url;
    input->mName = guest.name;
    input->mSaveName = *decoded;
    if (guest.guest) {
        input->mIsSkype = true;
        input->mIsActiveSpeaker = ndi_names::isActiveSpeaker(guest.name);
        // The active speaker has one fixed save name and takes no numbered slot. Other guests get
        // the lowest free one: with ITS_SKYPE_0 and ITS_SKYPE_1 listed, the next is ITS_SKYPE_2.
        // With all ten in use, the decoded source name set above stays.
        if (input->mIsActiveSpeaker) {
            input->mSaveName = "ACTIVE_SPEAKER";
        } else if (std::optional<std::string> free = nextSkypeInput(*helper)) {
            input->mSaveName = *free;
        }
    }
    // The receiver asks for the source by its name only.
    NDIlib_recv_create_v3_t settings{};
    settings.source_to_connect_to.p_ndi_name = source.name.c_str();
    settings.color_format = NDIlib_recv_color_format_UYVY_BGRA;
    settings.bandwidth = NDIlib_recv_bandwidth_highest;
    settings.allow_video_fields = false;
    input->pNDI_recv = input->mNdi ? input->mNdi->recv_create_v3(&settings) : nullptr;
    // Without a runtime mNdi is null and the method ends here too, so grabData can use both the
    // runtime and the receiver unchecked.
    if (!input->pNDI_recv) return nullptr;
    input->pixelBufferManager = HVPixelBufferPoolManager::newManagerForPurpose("NDIXPCHelperInput (" + guest.name + ")");
    return input;
}

NDIXPCHelperInput::~NDIXPCHelperInput() {
    if (pNDI_recv && mNdi) mNdi->recv_destroy(pNDI_recv);
    logMessageToApp("NDI input dealloc");
}

std::string NDIXPCHelperInput::name() const {
    std::lock_guard<std::mutex> hold(mNameLock);
    return mName;
}

std::string NDIXPCHelperInput::saveName() const {
    std::lock_guard<std::mutex> hold(mNameLock);
    return mSaveName;
}

Value NDIXPCHelperInput::jsonInfo() {
    return {{"name", name()},
            {"saveName", saveName()},
            {"sourceURL", sourceURL()},
            {"isSkype", mIsSkype},
            {"isSkypeActiveSpeaker", mIsActiveSpeaker},
            {"isTitle", isTitle()},
            {"currentResolutionHeight", currentResolutionHeight()}};
}

bool NDIXPCHelperInput::mayBeTitle(std::uint32_t fourCC, const std::string& name) {
    return fourCC == ndi::kFourCC_BGRA && name.find("OBS Link") == std::string::npos &&
           name.find("Scan Converter") == std::string::npos;
}

std::optional<std::string> NDIXPCHelperInput::longNameOf(const std::string& metadata) {
    const std::string marker = "long_name=\"";
    const std::size_t at = metadata.find(marker);
    // A second marker makes the text ambiguous and gives nothing. For long_name="Cam 1" the value
    // starts 11 characters after the marker begins and runs to the next quote: Cam 1.
    if (at == std::string::npos || metadata.find(marker, at + 1) != std::string::npos) return std::nullopt;
    const std::size_t start = at + marker.size(), end = metadata.find('"', start);
    if (end == std::string::npos) return std::nullopt;
    return ndi_names::cleanUTF8(metadata.substr(start, end - start));
}

// Acts only on a change, so asking twice for the same state does nothing more. Calls must come one
// at a time, because the test and the store are separate steps.
void NDIXPCHelperInput::setRunning(bool running) {
    if (running && !mRunning.load()) startRunning();
    if (!running && mRunning.load()) stopRunning();
    mRunning.store(running);
}

void NDIXPCHelperInput::startRunning() {
    if (mThreadRunning.load()) {
        logMessageToApp("thread was still running...");
        return;
    }
    // Both flags go up before the thread exists. Raised inside it, a stop that follows at once
    // could find mThreadRunning still false and return without waiting.
    mKeepRunning.store(true);
    mThreadRunning.store(true);
    std::shared_ptr<NDIXPCHelperInput> self = shared_from_this();
    helper_threads::start([self] { self->grabData(); });
}

void NDIXPCHelperInput::stopRunning() {
    logMessageToApp("NDI grab thread stopRunning");
    mKeepRunning.store(false);
    // Waits at least 5 s in 1 ms steps before giving up. Called on the grab thread itself, it
    // would sit out the whole wait, since only that thread clears the flag.
    for (int i = 0; i < 5000 && mThreadRunning.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    logMessageToApp(mThreadRunning.load() ? "NDI grab thread still running..." : "NDI grab thread ended.");
}

void NDIXPCHelperInput::grabData() {
    logMessageToApp("NDI start grab thread");
    if (mFinder && mFinder->connect(pNDI_recv, mSourceURL)) {
        logMessageToApp("NDI grab thread connected");
        while (mKeepRunning.load()) {
            NDIlib_video_frame_v2_t video{};
            NDIlib_audio_frame_v2_t audio{};
            NDIlib_metadata_frame_t metadata{};
            // Waits at most 50 ms, so a silent source still lets the loop look at mKeepRunning
            // about 20 times a second.
            switch (mNdi->recv_capture_v2(pNDI_recv, &video, &audio, &metadata, 50)) {
            case NDIlib_frame_type_video:
                handleVideo(video);
                // The runtime owns the frame's memory until this call, so the handler may keep no
                // pointer into it; the picture has been copied to a pool buffer by now.
                mNdi->recv_free_video_v2(pNDI_recv, &video);
                break;
            case NDIlib_frame_type_audio:
                handleAudio(audio);
                mNdi->recv_free_audio_v2(pNDI_recv, &audio);
                break;
            case NDIlib_frame_type_metadata:
                handleMetadata(metadata);
                mNdi->recv_free_metadata(pNDI_recv, &metadata);
                break;
            default:
                break;
            }
        }
        // A null source disconnects the receiver but keeps it, ready for the next start.
        mNdi->recv_connect(pNDI_recv, nullptr);
    }
    logMessageToApp("NDI grab thread stopped %ld", long(weak_from_this().use_count()));
    // Stays last: stopRunning and startRunning read false as the loop being done with the
    // receiver.
    mThreadRunning.store(false);
}

void NDIXPCHelperInput::handleVideo(const NDIlib_video_frame_v2_t& frame) {
    std::shared_ptr<NDIXPCHelper> helper = mHelper.lock();
    if (!helper) return;
    // Once set, the title flag is not cleared here, so the list goes out for it once. It is set
    // before the copy, so the first title frame already keeps its own pixel format.
    if (!isTitle() && mayBeTitle(frame.FourCC, name())) {
        mIsTitle.store(true);
        helper->sendNDIList();
    }
    if (const std::optional<codec::PlanarImage> image = ndi::wrapVideoFrame(frame)) {
        copyPixelBuffer(*image);
    } else {
        logMessageToApp("NDI frame refused: %dx%d stride %d", frame.xres, frame.yres, frame.line_stride_in_bytes);
    }
    // A new list goes out only when the height changes: 720, 720, 1080 sends two. Zero is ignored,
    // as it is the value for a height not yet known.
    if (frame.yres != 0 && frame.yres != mHeight.load()) {
        mHeight.store(frame.yres);
        helper->sendNDIList();
    }
}

void NDIXPCHelperInput::copyPixelBuffer(const codec::PlanarImage& image) {
    media::PixelBufferRef buffer;
    {
        std::lock_guard<std::mutex> hold(mTransferLock);
        if (!mPixelTransfer) mPixelTransfer = std::make_unique<codec::PixelTransfer>();
        const std::uint32_t format = isTitle() ? image.pixelFormat : media::fourCC("420v");
        buffer = pixelBufferManager->pixelBufferFromPoolWithWidth(image.width, image.height, format, false);
        if (!buffer) {
            logMessageToApp("pixelBufferFromPoolWithWidth 4 fails");
            return;
        }
        buffer->lockBaseAddress(false);
        const bool done = mPixelTransfer->transfer(image, codec::PixelTransfer::imageOf(*buffer));
        buffer->unlockBaseAddress(false);
        if (!done) {
            logMessageToApp("VTPixelTransferSessionTransferImage  4 fails");
            return;
        }
    }
    // Runs after mTransferLock is released, so the helper's work does not hold up the transfer
    // session or the pool.
    if (std::shared_ptr<NDIXPCHelper> helper = mHelper.lock()) helper->captureVideo(std::move(buffer), mSourceURL);
}

void NDIXPCHelperInput::handleAudio(const NDIlib_audio_frame_v2_t& frame) {
    if (mIsSkype && !mAudioMaster.load()) return;
    if (!ndi::audioFrameAcceptable(frame)) {
        logMessageToApp("NDI audio refused: %d channels, %d samples", frame.no_channels, frame.no_samples);
        return;
    }
    // Widened before multiplying, so the product is not formed in int. 1024 samples of 2 channels
    // need 2048 floats. The buffer only grows and is reused between frames.
    const std::size_t needed = std::size_t(frame.no_samples) * std::size_t(frame.no_channels);
    if (tempBuffer.size() < needed) tempBuffer.resize(needed);
    NDIlib_audio_frame_interleaved_32f_t interleaved{};
    interleaved.p_data = tempBuffer.data();
    mNdi->util_audio_to_interleaved_32f_v2(&frame, &interleaved);
    if (std::shared_ptr<NDIXPCHelper> helper = mHelper.lock())
        helper->captureAudioData(tempBuffer.data(), frame.no_samples, frame.sample_rate, frame.no_channels,
                                 mSourceURL);
}

void NDIXPCHelperInput::handleMetadata(const NDIlib_metadata_frame_t& frame) {
    if (mIsSkype || !frame.p_data || frame.length <= 0) return;
    std::lock_guard<std::mutex> hold(mNameLock);
    // Only the first long name found counts; later ones leave mName as it is. The save name is not
    // touched.
    if (mRenamed) return;
    // Copies up to the first NUL but at most length bytes, so the text may come with or without
    // its terminator.
    const std::string text(frame.p_data, strnlen(frame.p_data, std::size_t(frame.length)));
    if (const std::optional<std::string> longName = longNameOf(text)) {
        mName = *longName;
        mRenamed = true;
    }
}

}  // namespace hv
