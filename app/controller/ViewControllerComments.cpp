// Comments on the main window: the caption file of the recording.
#include "app/controller/ViewController.h"
#include "foundation/HalvoLogger.h"

namespace hv {

// The start time is read anew for each comment, so one that arrives before the time is set is
// added without it.
void ViewController::addCommentToSRT(const Value& record) { mCaptions.addComment(record, mMovieStartTime.get()); }

void ViewController::setMovieStartTime(const std::optional<CaptionFile::TimePoint>& start) {
    mMovieStartTime.set(start);
}

void ViewController::clearSRT() {
    HalvoLog("clearing SRT");
    mCaptions.clear();
}

// Only a failed write reaches the user; having no recording or no captions is an ordinary outcome
// and is just logged.
void ViewController::saveSRTFile() {
    using Kind = CaptionFile::SaveResult::Kind;
    const CaptionFile::SaveResult saved = mCaptions.save(liveEngine().lastFile());
    switch (saved.kind) {
        case Kind::NoRecording:
            HalvoLog("rtmpEngine.lastFile was nil in saveSRTFile");
            return;
        case Kind::Nothing:
            HalvoLog("SRT was nil");
            return;
        case Kind::Written:
            HalvoLog("saving SRT to path: %s", saved.path.c_str());
            return;
        case Kind::Failed:
            HalvoLog("The captions could not be saved to %s: %s", saved.path.c_str(), saved.error.c_str());
            // The alert gives the file name alone, while the log line above has the whole path.
            generalErrorHappened("Unable To Save Captions",
                                 "The comments of this recording could not be saved to \"" +
                                     saved.path.filename().string() + "\": " + saved.error);
            return;
    }
}

}  // namespace hv
