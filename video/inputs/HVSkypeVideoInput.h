#pragma once
// The guests of a video call as inputs, one per guest track: "Skype Guest"
// for track 0, "Skype Guest 2" … "Skype Guest 5" for the others. Frames come
// from the call-recording agent through HVVideoFrameReceiver; while no call
// runs the input shows the still image "skype" of the application's
// resources. Starting and stopping a guest input starts and stops the agent's
// recording of the call (video and audio together).
#include <array>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/media/PixelBuffer.h"
#include "video/inputs/HVVideoInput.h"

class QImage;

namespace hv {

class HVSkypeVideoInput : public HVVideoInput {
public:
    // The input of the track, made on first request; none for a track outside 0 to 4.
    static std::shared_ptr<HVSkypeVideoInput> skypeVideoInputForTrack(int track);
    // A BGRA, surface-backed buffer holding the image, or none.
    static media::PixelBufferRef pixelBufferFromImage(const QImage& image);
    // The still image as a buffer, made once and kept for the run (none when
    // the resource cannot be read).
    static media::PixelBufferRef skypeImage();

    // The call's sound is recorded with its pictures: the studio hands in the
    // call-audio server's start (true) and stop (false); unset, nothing is told.
    static void setCallAudioRecording(std::function<void(bool starting)> recording);

    explicit HVSkypeVideoInput(int track);
    int track() const { return mTrack; }

    void pullFrame() override;
    bool matchesIdentifier(const std::string& identifier) override;
    bool providesAudio() override { return false; }
    void pause() override {}
    void unpause() override {}
    void setRunning(bool running) override;
    // Hands a frame on to the input controller: the still image always,
    // the agent's frames only while camera video is needed.
    void pixelFromSkype(const media::PixelBufferRef& buffer);

private:
    bool anotherGuestRuns() const;
    int mTrack;
};

}  // namespace hv
