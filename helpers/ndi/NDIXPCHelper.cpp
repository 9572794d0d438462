/*
 * Keeps one input per discovered NDI source and passes the list, frames, audio and log lines on to
 * the studio. Discovery callbacks add or drop inputs and send the list anew; startSource and
 * stopSource switch one input and then choose again which guest feed is the audio master.
 * mListLock covers the list and the URLs awaiting a start, and inputs are switched on or off after
 * the function doing so has released it. mAppLock covers the peer, and once stop() has cleared it,
 * later sends find none and return.
 */
#include "helpers/ndi/NDIXPCHelper.h"

#include <algorithm>

#include "helpers/ndi/NDIHelperLog.h"

namespace hv {

std::shared_ptr<NDIXPCHelper> NDIXPCHelper::make(std::shared_ptr<ipc::XPCPeer> app) {
    std::shared_ptr<NDIXPCHelper> helper(new NDIXPCHelper(std::move(app)));
    // The log target outlives this call, so it holds the helper weakly; a strong pointer there
    // would keep a replaced helper alive.
    std::weak_ptr<NDIXPCHelper> weak = helper;
    setLogMessageTarget([weak](const std::string& line) {
        if (std::shared_ptr<NDIXPCHelper> h = weak.lock()) h->sendLogMessage(line);
    });
    // Done here and not in the constructor because weak_from_this() works once a shared pointer
    // owns the helper. The list that follows is sent even when there is no runtime, and is then
    // empty.
    helper->getNDIInputs();
    helper->sendNDIList();
    return helper;
}

void NDIXPCHelper::getNDIInputs() {
    const ndi::NdiCalls* ndi = ndi::NdiRuntime::shared();
    if (!ndi) {
        logMessageToApp("NDI is not installed: no NDI sources");
        return;
    }
    // The helper owns the receiver and the receiver owns these callbacks, so a strong pointer in
    // them would form a cycle that frees neither.
    std::weak_ptr<NDIXPCHelper> weak = weak_from_this();
    std::shared_ptr<NDIReceiver> receiver = NDIReceiver::make(
        *ndi,
        [weak] {
            if (std::shared_ptr<NDIXPCHelper> h = weak.lock()) h->ndiConnected();
        },
        [weak] {
            if (std::shared_ptr<NDIXPCHelper> h = weak.lock()) h->ndiDisconnected();
        });
    if (!receiver) {
        logMessageToApp("NDI runtime could not be initialised: no NDI sources");
        return;
    }
    // Held before discovery starts: its first report may come at once, and it
    // reports each source only once.
    {
        std::lock_guard<std::recursive_mutex> hold(mListLock);
        ndiReceiver = receiver;
    }
    receiver->start();
}

void NDIXPCHelper::stop() {
    if (ndiReceiver) ndiReceiver->stop();
    std::vector<std::shared_ptr<NDIXPCHelperInput>> inputs;
    {
        std::lock_guard<std::recursive_mutex> hold(mListLock);
        inputs.swap(videoInputs);
    }
    for (const std::shared_ptr<NDIXPCHelperInput>& input : inputs) input->setRunning(false);
    // The peer is dropped last, so whatever the inputs send while they are being switched off can
    // still reach the studio.
    std::lock_guard<std::mutex> hold(mAppLock);
    mApp.reset();
}

std::shared_ptr<ipc::XPCPeer> NDIXPCHelper::app() {
    std::lock_guard<std::mutex> hold(mAppLock);
    // Hands out a shared copy, so a send in progress keeps its peer even if stop() clears the
    // member meanwhile.
    return mApp;
}

void NDIXPCHelper::ndiConnected() {
    std::vector<std::shared_ptr<NDIXPCHelperInput>> wanted;
    {
        std::lock_guard<std::recursive_mutex> hold(mListLock);
        if (!ndiReceiver) return;
        const int count = ndiReceiver->getNumSources();
        for (int i = 0; i < count; ++i) {
            const std::optional<NDISource> source = ndiReceiver->getSource(i);
            // The list may have shrunk since it was counted, hence the empty case. The URL lookup
            // keeps a source from getting a second input, and our own output is tested again
            // because the receiver's list still contains it. The lookup takes mListLock once more,
            // which needs the recursive mutex.
            if (!source || findInputWithIdentifier(source->url) || NDIReceiver::isOurOutput(*source)) continue;
            std::shared_ptr<NDIXPCHelperInput> input =
                NDIXPCHelperInput::initWithNDISource(*source, ndiReceiver, shared_from_this());
            if (!input) continue;
            videoInputs.push_back(input);
            // erase returns 1 if the studio had asked for this URL before it was found, and uses
            // that request up.
            if (mStartWhenFound.erase(source->url)) wanted.push_back(input);
            // Sent for each new input, so three sources found together produce three lists, each
            // one entry longer.
            sendNDIList();
        }
    }
    if (wanted.empty()) return;
    for (const std::shared_ptr<NDIXPCHelperInput>& input : wanted) input->setRunning(true);
    updateNDIAudioMaster();
}

void NDIXPCHelper::ndiDisconnected() {
    std::vector<std::shared_ptr<NDIXPCHelperInput>> gone;
    {
        std::lock_guard<std::recursive_mutex> hold(mListLock);
        logMessageToApp("ndiDisconnected");
        // Without a receiver the count is 0 and every input is treated as gone.
        const int count = ndiReceiver ? ndiReceiver->getNumSources() : 0;
        for (const std::shared_ptr<NDIXPCHelperInput>& input : videoInputs) {
            bool present = false;
            for (int i = 0; i < count && !present; ++i) {
                const std::optional<NDISource> source = ndiReceiver->getSource(i);
                present = source && source->url == input->sourceURL();
            }
            // Collected first, since erasing from videoInputs inside this loop would invalidate
            // its iterator. The copy also keeps the inputs alive until they are switched off
            // below.
            if (!present) gone.push_back(input);
        }
        for (const std::shared_ptr<NDIXPCHelperInput>& input : gone) {
            logMessageToApp("remove NDI source %s", input->sourceURL().c_str());
            videoInputs.erase(std::find(videoInputs.begin(), videoInputs.end(), input));
        }
    }
    // Stopped outside the list lock: a receiving thread may be waiting for it to send a list.
    for (const std::shared_ptr<NDIXPCHelperInput>& input : gone) input->setRunning(false);
    sendNDIList();
}

std::shared_ptr<NDIXPCHelperInput> NDIXPCHelper::findInputWithIdentifier(const std::string& url) {
    std::lock_guard<std::recursive_mutex> hold(mListLock);
    for (const std::shared_ptr<NDIXPCHelperInput>& input : videoInputs)
        if (input->sourceURL() == url) return input;
    return nullptr;
}

std::shared_ptr<NDIXPCHelperInput> NDIXPCHelper::findInputWithSaveName(const std::string& saveName) {
    std::lock_guard<std::recursive_mutex> hold(mListLock);
    for (const std::shared_ptr<NDIXPCHelperInput>& input : videoInputs)
        if (input->saveName() == saveName) return input;
    return nullptr;
}

void NDIXPCHelper::sendNDIList() {
    Value sources = Value::array();
    std::uint64_t ticket = 0;
    {
        std::lock_guard<std::recursive_mutex> hold(mListLock);
        // Taken under the same lock as the list is read, so the order of tickets is the order of
        // the lists' contents. Taken outside it, an older list could carry the newer ticket and
        // replace the right one at the studio.
        ticket = mListGate.ticket();
        for (const std::shared_ptr<NDIXPCHelperInput>& input : videoInputs) sources.push_back(input->jsonInfo());
    }
    const std::string json = Value{{"ndiSources", sources}}.dump(2);
    std::shared_ptr<ipc::XPCPeer> peer = app();
    if (!peer) return;
    mListGate.sendIfNewest(ticket, [&] {
        peer->send("jsonData", {{"jsonData", Value::binary_t(std::vector<std::uint8_t>(json.begin(), json.end()))}});
    });
}

void NDIXPCHelper::sendLogMessage(const std::string& line) {
    if (std::shared_ptr<ipc::XPCPeer> peer = app())
        peer->sendWithReply("logMessage", {{"logMessage", line}}, {}, [](std::optional<ipc::XPCReply>) {});
}

void NDIXPCHelper::setRunning(bool running, const std::string& url) {
    std::shared_ptr<NDIXPCHelperInput> input;
    {
        std::lock_guard<std::recursive_mutex> hold(mListLock);
        // The lookup and the note in mStartWhenFound share one hold of the lock; otherwise
        // discovery could add the input between the two and the start would be lost.
        input = findInputWithIdentifier(url);
        // A source the studio starts before this helper has found it (a helper
        // started anew while the studio's input runs) starts once it is found.
        if (running && !input) mStartWhenFound.insert(url);
        // A stop also withdraws a start that is still waiting for its source.
        if (!running) mStartWhenFound.erase(url);
    }
    if (input) input->setRunning(running);
}

void NDIXPCHelper::startSource(const std::string& url) {
    setRunning(true, url);
    // Follows the switch because the choice looks at which inputs are running.
    updateNDIAudioMaster();
}

void NDIXPCHelper::stopSource(const std::string& url) {
    setRunning(false, url);
    updateNDIAudioMaster();
}

void NDIXPCHelper::updateNDIAudioMaster() {
    bool cleared = false;
    std::shared_ptr<NDIXPCHelperInput> master;
    {
        std::lock_guard<std::recursive_mutex> hold(mListLock);
        for (const std::shared_ptr<NDIXPCHelperInput>& input : videoInputs) {
            // Remembers whether any input had the mark before all marks are cleared, so that at
            // most one has it afterwards and a lost mark is still reported below.
            cleared = cleared || input->ndiSkypeSourceAudioMaster();
            input->setNdiSkypeSourceAudioMaster(false);
        }
        for (const std::shared_ptr<NDIXPCHelperInput>& input : videoInputs)
            if (input->running() && input->ndiSourceIsSkype() && !input->ndiSourceIsSkypeActiveSpeaker()) {
                // The first match in discovery order wins: with a camera, the active-speaker feed,
                // Guest One and Guest Two all running, it is Guest One; once that stops, Guest
                // Two.
                master = input;
                break;
            }
        if (master) {
            logMessageToApp("enabling %s as ndiSkypeSourceAudioMaster", master->saveName().c_str());
            master->setNdiSkypeSourceAudioMaster(true);
        }
    }
    // Nothing is sent when no input had the mark and none gets it, as with cameras alone.
    if (master || cleared) sendNDIList();
}

void NDIXPCHelper::captureVideo(media::PixelBufferRef buffer, const std::string& url) {
    std::shared_ptr<ipc::XPCPeer> peer = app();
    // Frames without a surface leave before the count is raised, so they take no place in the
    // queue.
    if (!peer || !buffer || !buffer->surface()) return;
    // Counted up before the test, so two threads cannot both pass at 29.
    if (mFramesQueued.fetch_add(1) >= kMaxFramesQueued) {
        // With 30 frames waiting, fetch_add returns 30 and leaves 31; this takes the dropped frame
        // off again.
        mFramesQueued.fetch_sub(1);
        return;
    }
    std::vector<ipc::UniqueFd> fds;
    // The message gets a descriptor of its own, separate from the one that belongs to the surface.
    fds.push_back(ipc::UniqueFd::duplicate(buffer->surface()->fd()));
    std::weak_ptr<NDIXPCHelper> weak = weak_from_this();
    // The callback holds the buffer so that its surface outlives the wait, and counts down whether
    // or not it is handed a reply. It holds the helper weakly, so a late answer does not keep a
    // replaced helper alive.
    peer->sendWithReply("VideoFrame", {{"VideoFrame", 0}, {"sourceUrl", url}}, std::move(fds),
                        [weak, buffer](std::optional<ipc::XPCReply>) {
                            if (std::shared_ptr<NDIXPCHelper> h = weak.lock()) h->mFramesQueued.fetch_sub(1);
                        });
}

void NDIXPCHelper::captureAudioData(const float* samples, int numFrames, int sampleRate, int numChannels,
                                    const std::string& url) {
    std::shared_ptr<ipc::XPCPeer> peer = app();
    if (!peer) return;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(samples);
    // Copies the samples, so the message does not point into the caller's memory. With 480 frames
    // of 2 channels at 4 bytes a sample that is 3840 bytes; the cast makes the product a size_t
    // before it can overflow an int.
    Value::binary_t data(std::vector<std::uint8_t>(bytes, bytes + std::size_t(numFrames) * numChannels * 4));
    peer->send("sound", {{"sound", std::move(data)},
                         {"sourceUrl", url},
                         {"sample_rate", std::int64_t(sampleRate)},
                         {"numChannels", std::int64_t(numChannels)}});
}

}  // namespace hv
