#pragma once
// The streaming studio with the program recorder of the application: the
// engine makes its recorder (recordings in a temporary folder, named after the
// destination's stream name), and a run goes live as the main window controller
// does: start the stream, then the recording, stream, stop with the drain and
// wait until the movie is finished and moved out of the working folder.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/recording/RecordingFiles.h"
#include "tests/support/StreamingStudio.h"

namespace hv::test {

class E2ERecordingStudio : public StreamingStudio {
public:
    // Starts the studio (see StreamingStudio::start) and makes the recorder.
    std::string startWithRecorder(const std::string& pulseServer, const std::string& sink, bool recordIt) {
        std::filesystem::create_directories(recordings);
        defaults->setString("RECORD_FOLDER", recordings.string());
        defaults->setBool("RECORD_IT", recordIt);
        const std::string failed = start(pulseServer, sink);
        if (!failed.empty()) return failed;
        recorder = engine->makeProgramRecorder();
        engine->setStreamName("Halvo Vida Recording");
        return {};
    }

    // Goes live with `url`/`key` (the URL "nowhere" records only), records when
    // the engine wants to, and stops once `seconds` of sound were mixed, the
    // engine sends, and then `whileLive`, when given, has run. Empty on
    // success; `streamed` then holds the stream's length.
    std::string goLiveFor(const std::string& url, const std::string& key, const std::optional<std::string>& loginPass,
                          double seconds, const std::function<void()>& whileLive = {}) {
        startedAt = std::time(nullptr);
        const std::string started = startStreaming(url, key, loginPass);
        if (!started.empty()) return started;
        recordingStarted = engine->startRecordingForStream(false, false);
        std::string made = waitForSound(seconds);
        if (made.empty()) made = waitUntilSending();
        if (made.empty() && whileLive) whileLive();
        const std::string stopped = stopWithDrain();
        recorder->waitUntilFinished();
        return made.empty() ? stopped : made;
    }

    // The names in the recordings folder (files and folders, the working folder too).
    std::vector<std::string> recordingsFolderEntries() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(recordings))
            names.push_back(entry.path().filename().string());
        return names;
    }
    // The entries of the working folder (what was not finished), but for the
    // tag that keeps it out of backups.
    std::vector<std::string> inProgressEntries() const {
        std::vector<std::string> names;
        const auto working = recordings / ".inProgress.nosync";
        if (std::filesystem::exists(working))
            for (const auto& entry : std::filesystem::directory_iterator(working))
                if (entry.path().filename() != "CACHEDIR.TAG") names.push_back(entry.path().filename().string());
        return names;
    }
    // The movie names a run started at `startedAt` may have (its date is taken
    // when the recording opens, within the next two seconds).
    std::vector<std::string> expectedMovieNames() const {
        std::vector<std::string> names;
        for (std::time_t t = startedAt; t <= startedAt + 2; ++t)
            names.push_back(
                RecordingFiles::recordingFileName("Halvo Vida Recording", RecordingFiles::recordingDateText(t), "mov"));
        return names;
    }

    std::filesystem::path recordings = dir / "Recordings";
    std::shared_ptr<ProgramRecorder> recorder;
    std::time_t startedAt = 0;
    bool recordingStarted = false;
};

}  // namespace hv::test
