#pragma once
// Where program recordings go and what they are called: the recordings folder
// (RECORD_FOLDER) and its validation, the hidden working folder
// ".inProgress.nosync" that a file is written in, the file names, and moving
// finished files (and the leftovers of an interrupted run) out of the working
// folder. The output engine owns one and calls it from its recording paths.
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace hv {

class UserDefaults;

inline constexpr const char* kRecordingsFolderName = "Halvo Vida Recordings";
inline constexpr const char* kWorkingFolderName = ".inProgress.nosync";
inline constexpr const char* kMovieExtension = "mov";
inline constexpr const char* kMultiTrackBundleExtension = "voxtape";

// What the recording rules need to tell the user.
class RecordingViewController {
public:
    virtual ~RecordingViewController() = default;
    // The stored recordings folder cannot take recordings (`reason`); this run
    // records into `fallbackFolder` instead. Told at most once per run.
    virtual void recordFolderUnavailable(const std::string& storedFolder, const std::string& reason,
                                         const std::string& fallbackFolder) = 0;
};

class RecordingFiles {
public:
    struct Environment {
        std::function<std::filesystem::path()> documentsDir;  // default: paths::documentsDir
        std::function<std::filesystem::path()> moviesDir;     // default: paths::moviesDir
        std::function<std::time_t()> now;                     // default: std::time
    };

    // Takes the recordings folder from RECORD_FOLDER, an absent one set to the
    // default. A default folder ("Halvo Vida Recordings" in Documents or Movies)
    // is made when missing. A stored folder that still fails
    // isRecordingLocationValid gives way, for this run, to the first default
    // folder other than it that can be made and written (the stored setting is
    // kept, the view controller is told). Then moves the leftovers of an
    // interrupted run out of the working folder.
    RecordingFiles(UserDefaults& defaults, RecordingViewController* viewController = nullptr,
                   Environment environment = {});

    // The folder can take recordings; otherwise `invalidReason` says why.
    static bool isRecordingLocationValid(const std::string& path, std::string* invalidReason);
    // "Halvo Vida Recordings" in Documents when that folder already exists
    // there, otherwise in Movies (Videos).
    std::filesystem::path defaultRecordingFolder() const;
    // Sets RECORD_FOLDER (when absent) to the default, then recordFolder from it.
    void setupDefaultRecordingLocation();

    const std::string& recordFolder() const { return mRecordFolder; }
    void setRecordFolder(const std::string& folder) { mRecordFolder = folder; }
    const std::string& streamName() const { return mStreamName; }
    void setStreamName(const std::string& name) { mStreamName = name; }
    const std::string& lastFile() const { return mLastFile; }
    const std::string& lastMP4File() const { return mLastMP4File; }
    void setLastFile(const std::string& file) { mLastFile = file; }
    void clearLastFiles() { mLastFile.clear(), mLastMP4File.clear(); }

    // The date text of a file name: "%Y-%m-%d at %H.%M.%S" in local time.
    static std::string recordingDateText(std::time_t time);
    // "<stream> on <date>.<ext>" (n = 1) or "<stream> on <date> %03d.<ext>" (n ≥ 2),
    // with "/", ":" and "\" made blanks and a leading "." made "_".
    static std::string recordingFileName(const std::string& streamName, const std::string& dateText,
                                         const std::string& extension, int n = 1);

    // The path in the working folder under which a new recording with extension
    // `ext` is written, in `bundle` when given, else in recordFolder. Its final
    // name is the first that is free in the receiving folder; it becomes lastFile
    // and lastMP4File. Nothing (with `error`) when the working folder cannot be made.
    std::optional<std::filesystem::path> outputURLWithError(std::string* error, const std::string& ext,
                                                            const std::string& bundle = {});

    // Moves a finished file out of its working folder into the folder above,
    // under its own name or "<base> %03d.<ext>" when that is taken. Answers the
    // new path, or nothing when the move failed (the file stays where it was).
    static std::optional<std::filesystem::path> popRecording(const std::filesystem::path& path);
    // popRecording for every entry of recordFolder's working folder.
    void popAllRecordings();

    // Removes a working folder that holds nothing but its backup mark.
    static void removeEmptyWorkingFolder(const std::filesystem::path& working);

    // Marks the working folder for backup programs to skip (a cache-directory
    // tag, which they honour), or removes the mark.
    static void excludeFromBackupOnThread(const std::filesystem::path& path, bool exclude);

private:
    // One of the two places defaultRecordingFolder picks from.
    bool isDefaultPlace(const std::string& folder) const;
    // The folder exists as a folder (made when missing).
    static bool makeFolder(const std::filesystem::path& folder);
    std::string fallbackRecordingFolder(const std::string& stored) const;

    UserDefaults& mDefaults;
    RecordingViewController* mViewController;
    Environment mEnvironment;
    std::string mRecordFolder;
    std::string mStreamName;
    std::string mLastFile;
    std::string mLastMP4File;
};

}  // namespace hv
