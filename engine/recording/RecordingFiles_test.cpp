/*
 * Checks folder choice, file naming and moves by running RecordingFiles on real folders under a
 * test directory. The fixture supplies its own Documents and Videos folders and a fixed clock, so
 * expected names can be written out in full. Many tests follow one path: store a RECORD_FOLDER,
 * construct RecordingFiles, ask for an output path and look at the disk. What is on disk before
 * construction matters, because the constructor itself makes folders and moves leftovers.
 */
#include "engine/recording/RecordingFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>

#include "platform/foundation/UserDefaults.h"
#include "tests/support/RecordingFakeViewController.h"
#include "tests/support/TestEnv.h"

namespace hv {
namespace {
namespace fs = std::filesystem;

// 2024-05-01 10:20:30 UTC
constexpr std::time_t kStart = 1714558830;

// The parent folders are made first, because an ofstream creates a file but not its folder.
void touch(const fs::path& file, const std::string& text = "x") {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

// A set makes comparisons independent of the order in which the directory is listed.
std::set<std::string> entries(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

class RecordingFilesTest : public ::testing::Test {
protected:
    // File names use local time, so the zone is pinned to UTC; otherwise the expected 10.20.30
    // would change with the machine's zone.
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
    // The folder functions hold a pointer to the fixture, which outlives the RecordingFiles
    // objects the tests create locally.
    RecordingFiles::Environment environment() {
        return {[this] { return dir / "Documents"; }, [this] { return dir / "Videos"; }, [] { return kStart; }};
    }
    // dir must stay declared before defaults, whose initializer uses it; members are initialized
    // in declaration order.
    test::TempDir dir;
    UserDefaults defaults{dir / "defaults.json"};
    test::RecordingFakeViewController viewController;
};

TEST_F(RecordingFilesTest, FileNamesFollowTheNamingRules) {
    const std::string date = RecordingFiles::recordingDateText(kStart);
    EXPECT_EQ(date, "2024-05-01 at 10.20.30");
    struct Case {
        std::string stream, ext;
        int n;
        std::string expected;
    } cases[] = {
        {"a/b:c", "mov", 1, "a b c on 2024-05-01 at 10.20.30.mov"},
        {"a/b:c", "mov", 2, "a b c on 2024-05-01 at 10.20.30 002.mov"},
        {"Show", "voxtape", 12, "Show on 2024-05-01 at 10.20.30 012.voxtape"},
        {"back\\slash", "mov", 1, "back slash on 2024-05-01 at 10.20.30.mov"},
        {".hidden", "mov", 1, "_hidden on 2024-05-01 at 10.20.30.mov"},
        {"../up", "mov", 1, "_. up on 2024-05-01 at 10.20.30.mov"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RecordingFiles::recordingFileName(c.stream, date, c.ext, c.n), c.expected) << c.stream;

    // A stream name too long for a file name is shortened, never cut inside a character.
    std::string longName;
    for (int i = 0; i < 200; ++i) longName += "\u00e9";  // two bytes each
    const std::string name = RecordingFiles::recordingFileName(longName, date, "voxtape", 999);
    EXPECT_LE(name.size(), 255u);
    const std::string tail = " on 2024-05-01 at 10.20.30 999.voxtape";
    // The tail is 38 bytes, so at most 217 are left for the stream name; the odd byte is given up
    // and the stream part ends at 216.
    EXPECT_EQ(name.find(" on "), name.size() - tail.size());
    EXPECT_EQ(name.substr(name.size() - tail.size()), tail);
    EXPECT_EQ(name.find(" on ") % 2, 0u);  // whole characters only
}

TEST_F(RecordingFilesTest, DefaultFolderIsInDocumentsOnlyWhenItAlreadyExistsThere) {
    {
        RecordingFiles files(defaults, &viewController, environment());
        EXPECT_EQ(files.recordFolder(), (dir / "Videos" / "Halvo Vida Recordings").string());
        EXPECT_EQ(defaults.stringForKey("RECORD_FOLDER"), files.recordFolder());
        EXPECT_TRUE(fs::is_directory(dir / "Videos" / "Halvo Vida Recordings"));  // made at once
    }
    // Without this the second object would keep the Videos folder stored by the first and not
    // consult Documents.
    defaults.removeObjectForKey("RECORD_FOLDER");
    fs::create_directories(dir / "Documents" / "Halvo Vida Recordings");
    RecordingFiles files(defaults, &viewController, environment());
    EXPECT_EQ(files.recordFolder(), (dir / "Documents" / "Halvo Vida Recordings").string());
    EXPECT_TRUE(viewController.unavailable.empty());
}

TEST_F(RecordingFilesTest, NewRecordingIsWrittenInTheWorkingFolderUnderTheFirstFreeName) {
    const fs::path folder = dir / "rec";
    fs::create_directories(folder);
    defaults.setString("RECORD_FOLDER", folder.string());
    RecordingFiles files(defaults, &viewController, environment());
    files.setStreamName("a/b:c");
    // Takes the plain name, so the search has to go on to 002.
    touch(folder / "a b c on 2024-05-01 at 10.20.30.mov");

    std::string error;
    auto out = files.outputURLWithError(&error, "mov");
    ASSERT_TRUE(out) << error;
    EXPECT_EQ(*out, folder / ".inProgress.nosync" / "a b c on 2024-05-01 at 10.20.30 002.mov");
    EXPECT_EQ(files.lastFile(), (folder / "a b c on 2024-05-01 at 10.20.30 002.mov").string());
    EXPECT_EQ(files.lastMP4File(), files.lastFile());
    // Backup programs are told to skip the working folder.
    std::ifstream tag(folder / ".inProgress.nosync" / "CACHEDIR.TAG");
    std::string first;
    std::getline(tag, first);
    EXPECT_EQ(first, "Signature: 8a477f597d28d172789f06886806bc55");

    // Finished: it moves out under its final name.
    touch(*out, "movie");
    // outputURLWithError only returned a path, so the line above had to create the file for this
    // move.
    auto moved = RecordingFiles::popRecording(*out);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->string(), files.lastFile());
    EXPECT_FALSE(fs::exists(*out));
}

TEST_F(RecordingFilesTest, MovieGoesIntoTheWorkingFolderOfItsBundle) {
    const fs::path folder = dir / "rec";
    fs::create_directories(folder);
    defaults.setString("RECORD_FOLDER", folder.string());
    RecordingFiles files(defaults, &viewController, environment());
    files.setStreamName("Show");
    auto bundle = files.outputURLWithError(nullptr, "voxtape");
    ASSERT_TRUE(bundle);
    fs::create_directories(*bundle);
    // The bundle is now the receiving folder, so the movie gets a second working folder inside it,
    // and files in the outer folders play no part in its name.
    auto movie = files.outputURLWithError(nullptr, "mov", bundle->string());
    ASSERT_TRUE(movie);
    EXPECT_EQ(*movie, *bundle / ".inProgress.nosync" / "Show on 2024-05-01 at 10.20.30.mov");
}

TEST_F(RecordingFilesTest, FinishedFileWhoseNameWasTakenGetsTheNextNumber) {
    const fs::path working = dir / "rec" / ".inProgress.nosync";
    touch(dir / "rec" / "Show.mov", "older");
    touch(dir / "rec" / "Show 002.mov", "older");
    touch(working / "Show.mov", "new");
    auto moved = RecordingFiles::popRecording(working / "Show.mov");
    ASSERT_TRUE(moved);
    // Show.mov and Show 002.mov are both refused as taken, and 003 is the first name that goes
    // through.
    EXPECT_EQ(*moved, dir / "rec" / "Show 003.mov");
    std::ifstream older(dir / "rec" / "Show.mov");
    std::string text;
    older >> text;
    EXPECT_EQ(text, "older");  // nothing replaced
}

TEST_F(RecordingFilesTest, LeftoversOfAnInterruptedRunMoveOutAtTheNextStart) {
    const fs::path folder = dir / "rec";
    const fs::path working = folder / ".inProgress.nosync";
    touch(working / "Show on 2024-05-01 at 10.20.30.mov");
    // A bundle is a folder, and it must move out whole with its track inside.
    touch(working / "Show on 2024-05-01 at 10.20.30.voxtape" / "audiotrack01.mov");
    touch(working / "CACHEDIR.TAG");
    defaults.setString("RECORD_FOLDER", folder.string());

    RecordingFiles files(defaults, &viewController, environment());
    // The sweep skips the tag and leaves the working folder standing, so the mark stays in force.
    EXPECT_EQ(entries(working), std::set<std::string>{"CACHEDIR.TAG"});
    EXPECT_TRUE(fs::exists(folder / "Show on 2024-05-01 at 10.20.30.mov"));
    EXPECT_TRUE(fs::exists(folder / "Show on 2024-05-01 at 10.20.30.voxtape" / "audiotrack01.mov"));
}

TEST_F(RecordingFilesTest, LeftoverWithTheNewRecordingsNameIsMovedOutFirst) {
    const fs::path folder = dir / "rec";
    fs::create_directories(folder);
    defaults.setString("RECORD_FOLDER", folder.string());
    RecordingFiles files(defaults, &viewController, environment());
    files.setStreamName("Show");
    // Planted after construction, since the constructor would already have moved it out.
    touch(folder / ".inProgress.nosync" / "Show on 2024-05-01 at 10.20.30.mov", "leftover");
    auto out = files.outputURLWithError(nullptr, "mov");
    ASSERT_TRUE(out);
    EXPECT_FALSE(fs::exists(*out));
    // The leftover gets the plain name that had been free; the new file will need a number when it
    // is moved out.
    EXPECT_TRUE(fs::exists(folder / "Show on 2024-05-01 at 10.20.30.mov"));
}

TEST_F(RecordingFilesTest, LocationValidity) {
    std::string reason;
    EXPECT_TRUE(RecordingFiles::isRecordingLocationValid(dir.path().string(), &reason));
    EXPECT_FALSE(fs::exists(dir / ".test"));

    // The prefix is checked before the disk is touched, so this needs no such volume.
    EXPECT_FALSE(RecordingFiles::isRecordingLocationValid("/Volumes/GoogleDrive/My Drive", &reason));
    EXPECT_EQ(reason, "Recordings cannot be saved directly to a Google Drive Stream volume.");

    EXPECT_FALSE(RecordingFiles::isRecordingLocationValid((dir / "missing").string(), &reason));
    EXPECT_EQ(reason, "No such file or directory");
    touch(dir / "file");
    // A regular file in place of the folder gives a different system error from the missing folder
    // above.
    EXPECT_FALSE(RecordingFiles::isRecordingLocationValid((dir / "file").string(), &reason));
    EXPECT_EQ(reason, "Not a directory");
}

TEST_F(RecordingFilesTest, StoredFolderThatCannotTakeRecordingsFallsBackToTheDefault) {
    touch(dir / "file");
    // A path below a regular file cannot be made by any user, so the failure does not depend on
    // the rights the test runs with.
    const std::string bad = (dir / "file" / "Recordings").string();
    defaults.setString("RECORD_FOLDER", bad);
    RecordingFiles files(defaults, &viewController, environment());
    const std::string fallback = (dir / "Videos" / "Halvo Vida Recordings").string();
    EXPECT_EQ(files.recordFolder(), fallback);
    ASSERT_EQ(viewController.unavailable.size(), 1u);
    EXPECT_EQ(viewController.unavailable[0].storedFolder, bad);
    EXPECT_EQ(viewController.unavailable[0].reason, "Not a directory");
    EXPECT_EQ(viewController.unavailable[0].fallbackFolder, fallback);
    EXPECT_EQ(defaults.stringForKey("RECORD_FOLDER"), bad);  // kept for when it is back

    // Recording then works in the default folder.
    files.setStreamName("Show");
    auto out = files.outputURLWithError(nullptr, "mov");
    ASSERT_TRUE(out);
    EXPECT_EQ(out->parent_path(), fs::path(fallback) / ".inProgress.nosync");
}

// Every start: a default folder that is missing is made again, and only a
// folder that cannot be used is told, with a fallback other than it that works.
TEST_F(RecordingFilesTest, StartsMakeTheDefaultFolderAndFallBackOnlyWhenItCannotBeUsed) {
    const fs::path videos = dir / "Videos" / "Halvo Vida Recordings";
    const fs::path documents = dir / "Documents" / "Halvo Vida Recordings";
    const fs::path external = dir / "drive" / "Shows";
    // The third row puts a file where Videos should be, so the stored folder cannot be made again
    // and Documents is the only default place left.
    struct Case {
        const char* name;
        std::function<void()> before;  // what the user's folders look like at this start
        fs::path stored;               // RECORD_FOLDER, empty when absent
        fs::path expected;             // the folder recordings go to in this run
        bool told;                     // the alert about the stored folder
    } cases[] = {
        {"first start", [] {}, {}, videos, false},
        {"default deleted since", [&] { fs::remove_all(videos); }, videos, videos, false},
        {"default cannot be made", [&] { fs::remove_all(dir / "Videos"), touch(dir / "Videos"); }, videos,
         documents, true},
        {"other folder gone", [] {}, external, videos, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts with Videos and Documents wiped and its own setting; before then shapes
        // the disk, and must run after the wipe so that its work is not undone.
        fs::remove_all(dir / "Videos"), fs::remove_all(dir / "Documents");
        defaults.removeObjectForKey("RECORD_FOLDER");
        if (!c.stored.empty()) defaults.setString("RECORD_FOLDER", c.stored.string());
        c.before();
        viewController.unavailable.clear();
        // Two starts in a row: the second finds what the first left.
        for (int start = 0; start < 2; ++start) {
            // In the third row the second start finds the Documents folder made by the first, so
            // defaultRecordingFolder now prefers it; the result must be the same.
            RecordingFiles files(defaults, &viewController, environment());
            EXPECT_EQ(files.recordFolder(), c.expected.string());
            EXPECT_TRUE(RecordingFiles::isRecordingLocationValid(files.recordFolder(), nullptr));
        }
        // The stored setting is kept, so the bad folder is tried and reported again at each start:
        // two starts, two reports.
        ASSERT_EQ(viewController.unavailable.size(), c.told ? 2u : 0u);
        if (c.told) {
            EXPECT_EQ(viewController.unavailable[0].storedFolder, c.stored.string());
            EXPECT_EQ(viewController.unavailable[0].fallbackFolder, c.expected.string());
        }
        // An absent setting is filled with Videos at the first start; a stored one stays as it
        // was, even when recordings went elsewhere.
        EXPECT_EQ(defaults.stringForKey("RECORD_FOLDER"), c.stored.empty() ? videos.string() : c.stored.string());
        EXPECT_FALSE(fs::exists(external)) << "a folder of the user's is never made";
    }
}

TEST_F(RecordingFilesTest, WorkingFolderThatCannotBeMadeGivesNoFile) {
    touch(dir / "file");
    // The constructor settles on the Videos folder. setRecordFolder does no checks, so the bad
    // folder first shows up when outputURLWithError tries to make the working folder.
    RecordingFiles files(defaults, &viewController, environment());
    files.setRecordFolder((dir / "file").string());
    files.setStreamName("Show");
    std::string error;
    EXPECT_FALSE(files.outputURLWithError(&error, "mov"));
    EXPECT_NE(error.find("Couldn't make directory at"), std::string::npos) << error;
}

}  // namespace
}  // namespace hv
