/*
 * Chooses the folder recordings go to, names them, and moves them from a hidden working folder to
 * their final place. The constructor settles the folder first and then sweeps out leftovers,
 * because the sweep looks inside the folder just settled. After that, outputURLWithError picks a
 * free final name and returns a path with the same file name in the working folder; the caller
 * writes there and then passes the path to popRecording. The working folder sits directly inside
 * the receiving folder, so popRecording can work out the destination from the path alone.
 */
#include "engine/recording/RecordingFiles.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>

#include "foundation/HalvoLogger.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/UserDefaults.h"
#include "engine/SettingsKeys.h"

namespace hv {
namespace fs = std::filesystem;

namespace {

constexpr const char* kGoogleDriveVolumePrefix = "/Volumes/GoogleDrive/";
constexpr std::size_t kMaxFileNameBytes = 255;
constexpr const char* kBackupTagName = "CACHEDIR.TAG";
// The tag's first line is fixed by the cache-directory tagging convention.
constexpr const char* kBackupTagText =
    "Signature: 8a477f597d28d172789f06886806bc55\n"
    "# Recordings in progress: moved out of this folder when finished.\n";

RecordingFiles::Environment completed(RecordingFiles::Environment environment) {
    if (!environment.documentsDir) environment.documentsDir = [] { return paths::documentsDir(); };
    if (!environment.moviesDir) environment.moviesDir = [] { return paths::moviesDir(); };
    if (!environment.now) environment.now = [] { return std::time(nullptr); };
    return environment;
}

// Links are not followed, so a dangling link still counts as a taken name. A path that cannot be
// examined counts as absent.
bool pathExists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// Renames without replacing anything that appeared at `to` meanwhile.
int renameNoReplace(const fs::path& from, const fs::path& to) {
    // The kernel checks and renames in one step; a separate check before a plain rename could
    // still overwrite a file made in between.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    return errno;
}

}  // namespace

RecordingFiles::RecordingFiles(UserDefaults& defaults, RecordingViewController* viewController, Environment environment)
    : mDefaults(defaults), mViewController(viewController), mEnvironment(completed(std::move(environment))) {
    setupDefaultRecordingLocation();
    // Copied because mRecordFolder may be replaced below, while the old path is still needed for
    // the log and the view controller.
    const std::string stored = mRecordFolder;
    // Only a default folder is created here. Making any other missing folder could, with a drive
    // unplugged, leave an ordinary folder where the drive belongs.
    if (isDefaultPlace(stored)) makeFolder(stored);
    std::string reason;
    if (!isRecordingLocationValid(stored, &reason)) {
        // The stored folder may come back (an unplugged drive): keep the
        // setting, record into a folder that works for this run, and say so once.
        mRecordFolder = fallbackRecordingFolder(stored);
        HalvoLog("recording folder %s unavailable, recording to %s", stored.c_str(), mRecordFolder.c_str());
        if (mViewController) mViewController->recordFolderUnavailable(stored, reason, mRecordFolder);
    }
    popAllRecordings();
}

bool RecordingFiles::isDefaultPlace(const std::string& folder) const {
    const fs::path path(folder);
    return path == mEnvironment.documentsDir() / kRecordingsFolderName ||
           path == mEnvironment.moviesDir() / kRecordingsFolderName;
}

bool RecordingFiles::makeFolder(const fs::path& folder) {
    std::error_code ec;
    if (fs::is_directory(folder, ec)) return true;
    fs::create_directories(folder, ec);
    if (ec) HalvoLog("could not make the recordings folder %s: %s", folder.c_str(), ec.message().c_str());
    return !ec;
}

std::string RecordingFiles::fallbackRecordingFolder(const std::string& stored) const {
    // The preferred default comes first and so appears twice: with the folder present in Documents
    // the order is Documents, Movies, Documents. The repeat only costs a second try.
    const fs::path candidates[] = {defaultRecordingFolder(), mEnvironment.moviesDir() / kRecordingsFolderName,
                                   mEnvironment.documentsDir() / kRecordingsFolderName};
    for (const fs::path& candidate : candidates)
        if (candidate != fs::path(stored) && makeFolder(candidate) && isRecordingLocationValid(candidate.string(), nullptr))
            return candidate.string();
    // Nowhere works: recordings fail with their own message when they start.
    for (const fs::path& candidate : candidates)
        if (candidate != fs::path(stored)) return candidate.string();
    return stored;
}

bool RecordingFiles::isRecordingLocationValid(const std::string& path, std::string* invalidReason) {
    if (path.rfind(kGoogleDriveVolumePrefix, 0) == 0) {
        const std::string reason = "Recordings cannot be saved directly to a Google Drive Stream volume.";
        if (invalidReason) *invalidReason = reason;
        HalvoLog("recording location was invalid (google drive): %s %s", path.c_str(), reason.c_str());
        return false;
    }
    const fs::path probe = fs::path(path) / ".test";
    // Creating a real file also catches a read-only mount, which permission bits alone would not
    // show. O_NOFOLLOW makes a link named .test fail rather than have its target emptied.
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd >= 0) {
        ::close(fd);
        ::unlink(probe.c_str());
        return true;
    }
    // Saved at once, because the string and log calls below may change errno.
    const int err = errno;
    const std::string reason = err != 0 ? std::string(std::strerror(err)) : "You cannot create files at that location.";
    if (invalidReason) *invalidReason = reason;
    HalvoLog("recording location was invalid (write failed): %s %s", path.c_str(), reason.c_str());
    return false;
}

fs::path RecordingFiles::defaultRecordingFolder() const {
    const fs::path inDocuments = mEnvironment.documentsDir() / kRecordingsFolderName;
    std::error_code ec;
    if (fs::is_directory(inDocuments, ec)) return inDocuments;
    return mEnvironment.moviesDir() / kRecordingsFolderName;
}

void RecordingFiles::setupDefaultRecordingLocation() {
    if (mDefaults.stringForKey(kRecordFolderKey).empty())
        mDefaults.setString(kRecordFolderKey, defaultRecordingFolder().string());
    mRecordFolder = mDefaults.stringForKey(kRecordFolderKey);
}

std::string RecordingFiles::recordingDateText(std::time_t time) {
    std::tm local{};
    localtime_r(&time, &local);
    char text[64] = {0};
    std::strftime(text, sizeof text, "%Y-%m-%d at %H.%M.%S", &local);
    return text;
}

std::string RecordingFiles::recordingFileName(const std::string& streamName, const std::string& dateText,
                                              const std::string& extension, int n) {
    // A long stream name is shortened (on a character boundary) so that the
    // whole name stays within what the file system allows.
    std::string stream = streamName.substr(0, streamName.find('\0'));
    // Room for the number is kept even when n is 1, so the stream name is cut at the same place
    // with or without one.
    const std::size_t rest = std::strlen(" on ") + dateText.size() + std::strlen(" 000.") + extension.size();
    if (stream.size() + rest > kMaxFileNameBytes) {
        // stream[keep] is the first byte dropped; while it is a UTF-8 continuation byte, the cut
        // moves back. With a 22-byte date and "voxtape", rest is 38 and keep is 217; for a name of
        // two-byte characters, byte 217 is a second half, so keep becomes 216.
        std::size_t keep = kMaxFileNameBytes > rest ? kMaxFileNameBytes - rest : 0;
        while (keep > 0 && (std::uint8_t(stream[keep]) & 0xC0) == 0x80) --keep;
        stream.resize(keep);
    }
    std::string name = stream + " on " + dateText;
    if (n >= 2) {
        char number[16];
        std::snprintf(number, sizeof number, " %03d", n);
        name += number;
    }
    name += "." + extension;
    // One byte replaces one byte, so the length stays the same. Separators go first: "../up"
    // becomes ".. up" and then "_. up", which is not hidden.
    for (char& c : name)
        if (c == '/' || c == ':' || c == '\\') c = ' ';
    if (!name.empty() && name[0] == '.') name[0] = '_';
    return name;
}

std::optional<fs::path> RecordingFiles::outputURLWithError(std::string* error, const std::string& ext,
                                                           const std::string& bundle) {
    const fs::path receiving = bundle.empty() ? fs::path(mRecordFolder) : fs::path(bundle);
    const std::string dateText = recordingDateText(mEnvironment.now());
    fs::path file;
    for (int n = 1;; ++n) {
        file = receiving / recordingFileName(mStreamName, dateText, ext, n);
        if (!pathExists(file)) break;
    }

    const fs::path working = receiving / kWorkingFolderName;
    // Noted before the folder is made, so the tag is written only when this call creates it.
    const bool workingExisted = pathExists(working);
    std::error_code ec;
    fs::create_directories(working, ec);
    if (ec || !fs::is_directory(working)) {
        const std::string text = ec ? ec.message() : "not a folder";
        HalvoLog("Couldn't make directory at %s %s", receiving.c_str(), text.c_str());
        if (error) *error = "Couldn't make directory at " + receiving.string() + ": " + text;
        return std::nullopt;
    }
    if (!workingExisted) excludeFromBackupOnThread(working, true);

    // These hold the planned final path, where no file exists yet. popRecording does not update
    // them, so its answer is the true path if it had to add a number.
    mLastFile = file.string();
    mLastMP4File = file.string();

    const fs::path inWorking = working / file.filename();
    // The leftover takes the free name just chosen, so the new recording will get a later number
    // when it is moved out in turn.
    if (pathExists(inWorking)) popRecording(inWorking);  // a leftover of an earlier run
    return inWorking;
}

std::optional<fs::path> RecordingFiles::popRecording(const fs::path& path) {
    const fs::path destination = path.parent_path().parent_path();
    const std::string base = path.stem().string();
    const std::string ext = path.extension().string();  // with its dot, or empty
    fs::path target = destination / path.filename();
    for (int n = 2;; ++n) {
        const int err = renameNoReplace(path, target);
        if (err == 0) return target;
        // Only a taken name is worth another number; other errors would likely come back for each
        // new name and keep the loop running.
        if (err != EEXIST) {
            HalvoLog("could not move %s to %s: %s", path.c_str(), target.c_str(), std::strerror(err));
            return std::nullopt;
        }
        char number[16];
        std::snprintf(number, sizeof number, " %03d", n);
        target = destination / (base + number + ext);
    }
}

void RecordingFiles::popAllRecordings() {
    const fs::path working = fs::path(mRecordFolder) / kWorkingFolderName;
    std::error_code ec;
    fs::directory_iterator it(working, ec);
    if (ec) return;
    // The names are collected before any move, since a directory that changes while it is being
    // read may or may not list the changed entries.
    std::vector<fs::path> entries;
    for (const auto& entry : it) {
        if (entry.path().filename() == kBackupTagName) continue;
        entries.push_back(entry.path());
    }
    for (const auto& entry : entries) popRecording(entry);
}

void RecordingFiles::removeEmptyWorkingFolder(const fs::path& working) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(working, ec))
        if (entry.path().filename() != kBackupTagName) return;
    if (ec) return;
    // The tag goes first because remove takes only an empty folder. For the same reason, a file
    // that appears after the check above keeps the folder in place.
    fs::remove(working / kBackupTagName, ec);
    fs::remove(working, ec);
}

void RecordingFiles::excludeFromBackupOnThread(const fs::path& path, bool exclude) {
    // Writing or removing one small tag file is quick: it is done here rather
    // than on a thread of its own.
    HalvoLog("%s %s from backup", exclude ? "Excluding" : "Unexcluding", path.c_str());
    const fs::path tag = path / kBackupTagName;
    int status = 0;
    if (exclude) {
        FILE* file = std::fopen(tag.c_str(), "we");
        if (!file || std::fputs(kBackupTagText, file) < 0) status = errno ? errno : EIO;
        // Buffered text may be written only at close, so a full disk can show up here. An earlier
        // error is kept.
        if (file && std::fclose(file) != 0 && status == 0) status = errno;
    } else if (::unlink(tag.c_str()) != 0 && errno != ENOENT) {
        status = errno;
    }
    HalvoLog("%s %s from backup: %d", exclude ? "Excluded" : "Unexcluded", path.c_str(), status);
}

}  // namespace hv
