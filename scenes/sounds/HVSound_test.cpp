// Sound items: their record, the reader of records, copies, and the copies of
// sound files the library keeps in its Sounds folder.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/foundation/Process.h"
#include "scenes/sounds/HVSound.h"
#include "tests/support/SoundsFakes.h"
#include "tests/support/SoundsTestEnvironment.h"

namespace hv {
namespace {

namespace fs = std::filesystem;

// Checks sound items in memory and on disk: what their records hold and how they read back, what a
// copy shares with its source, and how a file becomes a cached sound. The record and copy tests
// use made-up paths, since those operations carry paths as plain text. The import tests write real
// files to a temporary folder and compare bytes through this helper, which reads a whole file in
// binary mode; a file that cannot be opened reads as empty, so comparing two unreadable files
// would succeed.
std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(HVSound, RecordOfLeavesAndGroups) {
    HVSoundRef leaf = HVSound::init();
    leaf->setTitle("Horn");
    leaf->setCachePath("/c/A.wav");
    leaf->setOrigPath("/o/horn.wav");
    leaf->setVolume(0.5f);
    Value record = leaf->dictionary();
    EXPECT_EQ(record["CachePath"], "/c/A.wav");
    EXPECT_EQ(record["OrigPath"], "/o/horn.wav");
    // 0.5 is exact both as float and as double, so plain equality holds; a volume such as 0.7
    // would differ after widening.
    EXPECT_EQ(record["Volume"], 0.5);
    EXPECT_EQ(record["Action"], "stop");  // no action set: saved as "stop"
    EXPECT_EQ(record["Children"], Value::array());
    EXPECT_EQ(record["UUID"], leaf->uuid());

    HVSoundRef group = HVSound::folderNamed("Group");
    group->setAction("loop");
    EXPECT_FALSE(group->dictionary(false, true).is_object());  // an empty group has no JSON record
    group->childrenArray()->append(leaf);
    record = group->dictionary();
    EXPECT_EQ(record["Group"], true);
    EXPECT_EQ(record["Action"], "loop");
    EXPECT_TRUE(record.contains("Volume"));
    // A group keeps a volume and an action of its own but no file, so its record has no path.
    EXPECT_FALSE(record.contains("CachePath"));
    ASSERT_EQ(record["Children"].size(), 1u);
    EXPECT_EQ(record["Children"][0]["CachePath"], "/c/A.wav");
}

TEST(HVSound, RecordsReadBack) {
    const Value record = {
        {"title", "Set"},
        {"UUID", "G-1"},
        {"Group", false},  // any value marks a group
        {"Expanded", true},
        {"Action", "loop"},
        {"Volume", 0.25},
        {"Children",
         {{{"title", "a"}, {"UUID", "A-1"}, {"CachePath", "/c/a.mp3"}, {"OrigPath", "/o/a.mp3"}}, "not a record"}}};
    HVSoundRef group = HVSound::soundWithDict(record);
    ASSERT_TRUE(group);
    EXPECT_TRUE(group->group());
    EXPECT_FALSE(group->isLeaf());
    EXPECT_TRUE(group->expanded());
    EXPECT_EQ(group->uuid(), "G-1");
    EXPECT_EQ(group->action(), "loop");
    EXPECT_FLOAT_EQ(group->volume(), 0.25f);
    // The record lists two children; the bare string is dropped without making the whole group
    // fail.
    ASSERT_EQ(group->children().size(), 1u);
    auto leaf = std::static_pointer_cast<HVSound>(group->children()[0]);
    EXPECT_EQ(leaf->cachePath(), "/c/a.mp3");
    EXPECT_EQ(leaf->origPath(), "/o/a.mp3");
    EXPECT_FLOAT_EQ(leaf->volume(), 0.0f);            // no "Volume": 0
    EXPECT_EQ(leaf->action(), "");                    // no "Action": none …
    EXPECT_EQ(leaf->dictionary()["Action"], "stop");  // … saved again as "stop"
    EXPECT_TRUE(leaf->isLeaf());
    // A value that is not a record gives null, not an empty sound.
    EXPECT_FALSE(HVSound::soundWithDict("text"));
}

TEST(HVSound, CopyPlaysTheSameFileUnderANewIdentity) {
    HVSoundRef sound = HVSound::init();
    sound->setTitle("Bell");
    sound->setCachePath("/c/bell.wav");
    sound->setOrigPath("/o/bell.wav");
    sound->setVolume(0.7f);
    sound->setAction("loop");
    // `copy` returns the general outline item type; the dynamic cast proves that the new object
    // really is a sound.
    auto copy = std::dynamic_pointer_cast<HVSound>(sound->copy());
    ASSERT_TRUE(copy);
    EXPECT_NE(copy->uuid(), sound->uuid());
    EXPECT_EQ(copy->title(), "Bell");
    // No second cache file is made: both items name the same one, so deleting it takes the sound
    // from both.
    EXPECT_EQ(copy->cachePath(), "/c/bell.wav");
    EXPECT_EQ(copy->origPath(), "/o/bell.wav");
    EXPECT_FLOAT_EQ(copy->volume(), 0.7f);
    EXPECT_EQ(copy->action(), "loop");
}

TEST(HVSound, NewSoundsAndFilesTheyCopy) {
    test::TempDir dir;
    const fs::path wav = dir / "Door Bell.wav";
    test::writeToneWav(wav, 880, 0.2);
    HVSoundRef sound = HVSound::initWithFile(wav.string());
    ASSERT_TRUE(sound);
    EXPECT_EQ(sound->title(), "Door Bell.wav");
    EXPECT_EQ(sound->origPath(), wav.string());
    EXPECT_FLOAT_EQ(sound->volume(), 1.0f);
    EXPECT_EQ(sound->action(), "stop");
    const fs::path cache = sound->cachePath();
    EXPECT_EQ(cache.parent_path(), HVSound::cacheDirectoryPath());
    EXPECT_EQ(cache.extension(), ".wav");
    EXPECT_EQ(cache.stem().string().size(), 36u);  // a UUID
    // The import is a byte-for-byte copy here; only Ogg Vorbis files are shown to be converted, in
    // the next test.
    EXPECT_EQ(contents(cache), contents(wav));
    EXPECT_NE(HVSound::initWithFile(wav.string())->cachePath(), sound->cachePath());  // each add its own copy

    HVSoundRef plain = HVSound::init();
    // A bare item starts at volume 0 without an action, unlike one made from a file, which starts
    // at 1 with "stop".
    EXPECT_FLOAT_EQ(plain->volume(), 0.0f);
    EXPECT_EQ(plain->action(), "");

    EXPECT_FALSE(HVSound::initWithFile((dir / "absent.wav").string()));
    EXPECT_FALSE(HVSound::initWithFile(dir.path().string()));  // a folder is no sound file
}

TEST(HVSound, OggVorbisIsKeptAsWAV) {
    test::TempDir dir;
    const fs::path ogg = dir / "chime.ogg";
    // Makes half a second of a 660 Hz sine as real Ogg Vorbis; this needs ffmpeg on the path,
    // built with the libvorbis encoder.
    const ProcessResult made = runProcess(
        {"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=f=660:d=0.5", "-c:a", "libvorbis", ogg.string()});
    ASSERT_EQ(made.exitStatus, 0) << made.standardError;
    HVSoundRef sound = HVSound::initWithFile(ogg.string());
    ASSERT_TRUE(sound);
    EXPECT_EQ(sound->title(), "chime.ogg");
    EXPECT_EQ(fs::path(sound->cachePath()).extension(), ".wav");
    // A WAV file begins with "RIFF", so this shows that the content was converted and not merely
    // given a new extension.
    EXPECT_EQ(contents(sound->cachePath()).substr(0, 4), "RIFF");

    // The comparison of the extension is exact: upper-case OGG is copied as it is.
    const fs::path upper = dir / "CHIME.OGG";
    fs::copy_file(ogg, upper);
    HVSoundRef copied = HVSound::initWithFile(upper.string());
    ASSERT_TRUE(copied);
    EXPECT_EQ(fs::path(copied->cachePath()).extension(), ".OGG");
    EXPECT_EQ(contents(copied->cachePath()), contents(ogg));

    // A file that only claims to be Ogg Vorbis gives no sound.
    const fs::path bogus = dir / "bogus.ogg";
    test::writeRandomBytes(bogus, 4096);
    // The lower-case extension sends the random bytes to the conversion, which fails; the result
    // is null, not a plain copy of the file.
    EXPECT_FALSE(HVSound::initWithFile(bogus.string()));
}

TEST(HVSound, BuiltInSounds) {
    HVSoundRef applause = HVSound::soundWithPreloadedMP3("Applause");
    ASSERT_TRUE(applause) << "resources/sounds/Applause.mp3";
    EXPECT_EQ(applause->title(), "Applause");
    // Built-in sounds carry this marker and their name in place of a file path, so a lost copy is
    // restored from the program's resources.
    EXPECT_EQ(applause->origPath(), "PRELOADED/Applause");
    EXPECT_EQ(fs::path(applause->cachePath()).extension(), ".mp3");
    EXPECT_EQ(contents(applause->cachePath()), contents(*HVSound::preloadedResourcePath("Applause")));
    // "../sounds/Applause" would lead back to an existing resource if simply joined to the folder,
    // so looking whether the file exists is not enough: the name itself has to be refused. An
    // absolute name would replace the folder altogether when joined by std::filesystem.
    for (const char* name : {"Kazoo", "", "..", "../sounds/Applause", "/etc/passwd"}) {
        EXPECT_FALSE(HVSound::soundWithPreloadedMP3(name)) << name;
    }
}

}  // namespace
}  // namespace hv
