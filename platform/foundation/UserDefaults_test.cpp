/*
 * Checks the settings store against real files: each test makes a temporary folder, prepares or
 * damages a file in it, opens a UserDefaults on it and compares values, log lines and what is left
 * on disk. Many of the tests close one instance, or let its scope end, and open a second on the
 * same path, because only a fresh load proves what was saved. LogCapture stands in for the
 * platform log, and a helper process serves as the writer that gets killed.
 */
#include "platform/foundation/UserDefaults.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <csignal>
#include <cstdlib>
#include <limits>
#include <optional>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/foundation/PlatformLog.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestEnv.h"
#include "tests/support/UserDefaultsRecords.h"

namespace {

namespace fs = std::filesystem;
using hv::UserDefaults;
using hv::Value;

// A file that cannot be opened reads as an empty string, which callers polling for a file rely on.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Collects platform log lines for the life of the object.
class LogCapture {
public:
    // The sink is shared by the whole process and captures this, so only one capture may be active
    // at a time and the destructor has to detach it.
    LogCapture() {
        hv::setPlatformLogSink([this](const std::string& line) {
            // Lines may also arrive from the writer thread of an instance with coalesced writes.
            std::lock_guard guard(mLock);
            mLines.push_back(line);
        });
    }
    ~LogCapture() { hv::setPlatformLogSink(nullptr); }
    std::vector<std::string> lines() {
        std::lock_guard guard(mLock);
        return mLines;
    }

private:
    std::mutex mLock;
    std::vector<std::string> mLines;
};

std::vector<fs::path> temporaryFiles(const fs::path& file) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(file.parent_path())) {
        // rfind with position 0 matches only at the start of the name, which makes it a prefix
        // test.
        if (entry.path().filename().string().rfind(file.filename().string() + ".tmp-", 0) == 0) {
            found.push_back(entry.path());
        }
    }
    return found;
}

TEST(UserDefaults, StoredValuesSurviveAReloadAndRegisteredOnesAreNeverWritten) {
    hv::test::TempDir dir;
    const fs::path file = dir / "config/HalvoVida/defaults.json";  // folders do not exist yet
    {
        UserDefaults defaults(file);
        // AudioDelay is registered as 0 and stored as 120 below, so the reload has to show the
        // stored one; RecordingFormat is only registered and must not reach the file.
        defaults.registerDefaults({{"RecordingFormat", "mp4"}, {"AudioDelay", 0}});
        defaults.setBool("ShowSafeAreas", true);
        defaults.setInteger("AudioDelay", 120);
        defaults.setDouble("MasterVolume", 0.75);
        defaults.setString("LastScene", "Intro \"quoted\" ünïcode");
        defaults.setObject("Layouts", Value{{"main", Value::array({1, 2, 3})}});
        // Five bytes cover both a full group of three and a rest of two: the file holds
        // "AP8QIH8=".
        defaults.setObject("Color", Value::binary({0x00, 0xff, 0x10, 0x20, 0x7f}));
        defaults.setInteger("Gone", 1);
        defaults.removeObjectForKey("Gone");
    }
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // Only the owner may read or write the saved file.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(Value::parse(readFile(file)).count("RecordingFormat"), 0u) << "a registered default was written";

    UserDefaults reloaded(file);
    EXPECT_TRUE(reloaded.boolForKey("ShowSafeAreas"));
    EXPECT_EQ(reloaded.integerForKey("AudioDelay"), 120);
    EXPECT_DOUBLE_EQ(reloaded.doubleForKey("MasterVolume"), 0.75);
    EXPECT_EQ(reloaded.stringForKey("LastScene"), "Intro \"quoted\" ünïcode");
    EXPECT_EQ(reloaded.objectForKey("Layouts"), (Value{{"main", Value::array({1, 2, 3})}}));
    EXPECT_EQ(reloaded.objectForKey("Color"), Value::binary({0x00, 0xff, 0x10, 0x20, 0x7f}));
    EXPECT_FALSE(reloaded.hasStoredValue("Gone"));
    // Registrations belong to an instance, so the second one knows nothing of the first one's.
    EXPECT_TRUE(reloaded.objectForKey("RecordingFormat").is_null());
    auto keys = reloaded.storedKeys();
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"AudioDelay", "Color", "LastScene", "Layouts", "MasterVolume",
                                              "ShowSafeAreas"}));
    EXPECT_TRUE(temporaryFiles(file).empty());
}

TEST(UserDefaults, TypedGettersConvertLikeSettingsDo) {
    hv::test::TempDir dir;
    UserDefaults defaults(dir / "defaults.json");
    // Registered values pass through the same conversions as stored ones, so no file is needed
    // here.
    defaults.registerDefaults({{"bool", true},
                               {"int", 42},
                               {"float", 2.75},
                               {"yes", "YES"},
                               {"numberText", "17"},
                               {"list", Value::array({1})}});
    // One row per key: the answer expected from each of the four typed reads of the same value.
    struct Case {
        const char* key;
        bool asBool;
        std::int64_t asInteger;
        double asDouble;
        const char* asString;
    };
    // The rows show where the reads differ: "YES" is true as a boolean but 0 as a number, 2.75 is
    // cut to 2, and a boolean or a list has no text form. A missing key gives the zero value of
    // each type.
    const Case cases[] = {
        {"bool", true, 1, 1.0, ""},     {"int", true, 42, 42.0, "42"},        {"float", true, 2, 2.75, "2.75"},
        {"yes", true, 0, 0.0, "YES"},   {"numberText", true, 17, 17.0, "17"}, {"list", false, 0, 0.0, ""},
        {"missing", false, 0, 0.0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(defaults.boolForKey(c.key), c.asBool);
        EXPECT_EQ(defaults.integerForKey(c.key), c.asInteger);
        EXPECT_DOUBLE_EQ(defaults.doubleForKey(c.key), c.asDouble);
        EXPECT_EQ(defaults.stringForKey(c.key), c.asString);
    }
}

TEST(UserDefaults, IntegersOutsideTheRangeSaturate) {
    hv::test::TempDir dir;
    const fs::path file = dir / "defaults.json";
    // Each number takes its own path through the integer read: two floats beyond either end, an
    // unsigned value above the signed range, and a fraction that is cut rather than rounded.
    writeFile(file, R"({"huge": 1e300, "tiny": -1e300, "unsigned": 18446744073709551615, "fps": 29.97})");
    UserDefaults defaults(file);
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    EXPECT_EQ(defaults.integerForKey("huge"), kMax);
    EXPECT_EQ(defaults.integerForKey("tiny"), kMin);
    EXPECT_EQ(defaults.integerForKey("unsigned"), kMax);
    EXPECT_EQ(defaults.integerForKey("fps"), 29);
}

TEST(UserDefaults, ObserversFireOncePerChangeOfTheEffectiveValue) {
    hv::test::TempDir dir;
    UserDefaults defaults(dir / "defaults.json");
    std::vector<Value> seen;
    int otherKeyCalls = 0;
    defaults.addObserver("AudioDelay", [&](const std::string& key, const Value& value) {
        EXPECT_EQ(key, "AudioDelay");
        // Reading back inside the callback proves the value is stored before observers run, and
        // that they may call the object.
        EXPECT_EQ(defaults.objectForKey(key), value) << "observer called before the value is in place";
        seen.push_back(value);
    });
    defaults.addObserver("Other", [&](const std::string&, const Value&) { ++otherKeyCalls; });

    struct Step {
        const char* what;
        std::function<void()> act;
        std::optional<Value> fires;  // the value the observer must see, or no call
    };
    // The steps build on each other, so their order matters. Stored 1 hides the registered 5 until
    // it is removed; after the default becomes 6, storing 6 and removing it again both leave the
    // effective value alone; the text "6" then differs from the number 6.
    const Step steps[] = {
        {"first set", [&] { defaults.setInteger("AudioDelay", 1); }, Value(1)},
        {"same value again", [&] { defaults.setInteger("AudioDelay", 1); }, std::nullopt},
        {"same value as double", [&] { defaults.setDouble("AudioDelay", 1.0); }, std::nullopt},
        {"default under a stored value",
         [&] {
             defaults.registerDefaults({{"AudioDelay", 5}});
         },
         std::nullopt},
        {"remove reveals the default", [&] { defaults.removeObjectForKey("AudioDelay"); }, Value(5)},
        {"remove when nothing stored", [&] { defaults.removeObjectForKey("AudioDelay"); }, std::nullopt},
        {"same default again",
         [&] {
             defaults.registerDefaults({{"AudioDelay", 5}});
         },
         std::nullopt},
        {"new default",
         [&] {
             defaults.registerDefaults({{"AudioDelay", 6}});
         },
         Value(6)},
        {"store the default's value", [&] { defaults.setInteger("AudioDelay", 6); }, std::nullopt},
        {"set null removes, default stays", [&] { defaults.setObject("AudioDelay", nullptr); }, std::nullopt},
        {"new type", [&] { defaults.setString("AudioDelay", "6"); }, Value("6")},
        {"other key", [&] { defaults.setInteger("Unrelated", 3); }, std::nullopt},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // Cleared before each step, so a call is counted for the step that caused it.
        seen.clear();
        step.act();
        if (step.fires) {
            ASSERT_EQ(seen.size(), 1u);
            EXPECT_EQ(seen[0], *step.fires);
        } else {
            EXPECT_TRUE(seen.empty()) << seen.size() << " calls";
        }
    }
    // Nothing ever changes "Other", so a call here would mean keys are mixed up.
    EXPECT_EQ(otherKeyCalls, 0);
    EXPECT_TRUE(defaults.hasStoredValue("AudioDelay"));
}

TEST(UserDefaults, ObserverRemovedInsideACallbackIsNotCalledAgain) {
    hv::test::TempDir dir;
    UserDefaults defaults(dir / "defaults.json");
    int first = 0, second = 0;
    // Zero matches no observer, since tokens start at 1. Both tokens are captured by reference and
    // have their values by the time the first change fires.
    UserDefaults::ObserverToken secondToken = 0;
    UserDefaults::ObserverToken firstToken = defaults.addObserver("k", [&](const std::string&, const Value&) {
        ++first;
        defaults.removeObserver(firstToken);
        defaults.removeObserver(secondToken);
    });
    secondToken = defaults.addObserver("k", [&](const std::string&, const Value&) { ++second; });
    // Both observers are already in the list of calls for this change when the first one removes
    // them; the second must be skipped all the same.
    defaults.setInteger("k", 1);
    // Nobody is left to call, so the counts stay at 1 and 0.
    defaults.setInteger("k", 2);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
}

TEST(UserDefaults, ConcurrentWritersLeaveAFileWithEveryChange) {
    hv::test::TempDir dir;
    const fs::path file = dir / "defaults.json";
    {
        UserDefaults defaults(file);
        std::atomic<int> notified{0};
        for (int t = 0; t < 4; ++t) {
            defaults.addObserver("shared", [&](const std::string&, const Value&) { ++notified; });
        }
        std::vector<std::thread> writers;
        for (int t = 0; t < 4; ++t) {
            writers.emplace_back([&, t] {
                for (int i = 0; i < 25; ++i) {
                    // Each thread uses keys of its own, so no change can hide another, and every
                    // call writes the whole file before it returns.
                    defaults.setInteger("key" + std::to_string(t) + "_" + std::to_string(i), i);
                    (void)defaults.objectForKey("shared");
                }
            });
        }
        for (auto& w : writers) w.join();
        // The only change of "shared", made after the threads have ended: four observers, one call
        // each.
        defaults.setString("shared", "last");
        EXPECT_EQ(notified.load(), 4);
    }
    UserDefaults reloaded(file);
    // Four threads with 25 keys each, plus "shared".
    EXPECT_EQ(reloaded.storedKeys().size(), 101u);
    EXPECT_EQ(reloaded.integerForKey("key3_24"), 24);
    EXPECT_TRUE(temporaryFiles(file).empty());
}

TEST(UserDefaults, DamagedFileIsKeptAsBadAndDefaultsStartEmpty) {
    // Far deeper than any setting: reading it would exhaust the stack.
    const std::string deep = "{\"AudioDelay\": " + std::string(100000, '[') + std::string(100000, ']') + "}";
    // Well-formed, but larger than any settings the studio writes.
    const std::string huge = "{\"AudioDelay\": 12, \"Big\": \"" + std::string(64u << 20, 'x') + "\"}";
    // In order: a dictionary cut short, an empty file, valid JSON that is a list or a string
    // instead of a dictionary, raw bytes, too deep, too large. The raw bytes need the explicit
    // length 3 because the literal begins with a zero byte.
    const std::string damaged[] = {"{\"AudioDelay\": 12,",       "",  "[1, 2, 3]", "\"text\"",
                                   std::string("\0\xff\x01", 3), deep, huge};
    for (const std::string& contents : damaged) {
        // Shortened because two of the contents are far too long to print.
        SCOPED_TRACE(contents.substr(0, 40));
        hv::test::TempDir dir;
        const fs::path file = dir / "defaults.json";
        writeFile(file, contents);
        LogCapture log;
        UserDefaults defaults(file);
        EXPECT_TRUE(defaults.storedKeys().empty());
        EXPECT_EQ(readFile(file.string() + ".bad"), contents);
        const auto lines = log.lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(file.string()), std::string::npos) << lines[0];

        defaults.setInteger("AudioDelay", 3);
        // A second instance reads the file just written, which shows that a fresh file took the
        // place of the damaged one.
        EXPECT_EQ(UserDefaults(file).integerForKey("AudioDelay"), 3);
        EXPECT_EQ(readFile(file.string() + ".bad"), contents) << "the damaged copy was overwritten";
    }
}

TEST(UserDefaults, EveryDamagedFileIsKeptUnderANameOfItsOwnUpToTheBound) {
    hv::test::TempDir dir;
    const fs::path file = dir / "defaults.json";
    // Builds the names independently of the class, which keeps its own version private.
    const auto kept = [&file](int n) {
        return fs::path(file.string() + ".bad" + (n > 1 ? "." + std::to_string(n) : std::string()));
    };
    const int bound = UserDefaults::kMaxSetAsideFiles;
    // Write times one second apart, all in the past, make it certain which copy is the oldest,
    // however fast the loop runs.
    const auto written = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (int damage = 1; damage <= bound + 2; ++damage) {
        // The closing brace is left out on purpose, so the file does not parse and yet shows its
        // number.
        writeFile(file, "{\"damage\": " + std::to_string(damage));
        fs::last_write_time(file, written + std::chrono::seconds(damage));
        LogCapture log;
        UserDefaults defaults(file);
        EXPECT_TRUE(defaults.storedKeys().empty());
        // A file that was set aside does not count as unreadable, so saving stays possible.
        EXPECT_TRUE(defaults.unreadableReason().empty());
        ASSERT_EQ(log.lines().size(), 1u);
        // The damaged file was moved, not copied.
        EXPECT_FALSE(fs::exists(file));
    }
    // The first ten each under their own name; then the oldest made room for the newest.
    for (int n = 1; n <= bound; ++n) {
        // With a bound of 10, the 11th file replaces ".bad", which held number 1. That copy is
        // then the newest, so the 12th replaces ".bad.2". Copies 3 to 10 keep their own numbers.
        const int expected = n == 1 ? bound + 1 : n == 2 ? bound + 2 : n;
        EXPECT_EQ(readFile(kept(n)), "{\"damage\": " + std::to_string(expected)) << kept(n);
    }
    EXPECT_FALSE(fs::exists(kept(bound + 1)));
    // The folder holds the ten copies and nothing else.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), bound);
}

// A settings file that is there but cannot be read must not be taken for a
// missing one: the next save would replace the user's settings with defaults.
TEST(UserDefaults, AFileThatCannotBeReadIsLeftAsItIsAndNeverWrittenOver) {
    // make puts the obstacle in place and unchanged tells afterwards whether it is still as it
    // was.
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
        std::function<bool(const fs::path&)> unchanged;
    };
    // The folder and the pipe can be opened but are not regular files. The link to itself already
    // fails to open, with an error other than "no such file", so it must not be treated as
    // missing.
    std::vector<Case> cases = {
        {"a folder in its place",
         [](const fs::path& f) {
             fs::create_directories(f);
             writeFile(f / "inside", "mine");
         },
         [](const fs::path& f) { return fs::is_directory(f) && readFile(f / "inside") == "mine"; }},
        {"a pipe in its place", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); },
         [](const fs::path& f) { return fs::is_fifo(fs::symlink_status(f)); }},
        {"a link that leads to itself", [](const fs::path& f) { fs::create_symlink(f.filename(), f); },
         [](const fs::path& f) { return fs::is_symlink(f) && fs::read_symlink(f) == f.filename(); }},
    };
    if (::geteuid() != 0) {  // permissions do not stop root
        cases.push_back({"a file without read permission",
                         [](const fs::path& f) {
                             writeFile(f, "{\"AudioDelay\": 12}");
                             fs::permissions(f, fs::perms::owner_write);
                         },
                         [](const fs::path& f) {
                             // Read permission is given back first, as the check could not read
                             // the contents otherwise.
                             fs::permissions(f, fs::perms::owner_read | fs::perms::owner_write);
                             return readFile(f) == "{\"AudioDelay\": 12}";
                         }});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        hv::test::TempDir dir;
        const fs::path file = dir / "defaults.json";
        c.make(file);
        LogCapture log;
        {
            // The inner scope ends before the checks, so the destructor's attempt to save is
            // covered as well.
            UserDefaults defaults(file);
            EXPECT_FALSE(defaults.unreadableReason().empty());
            EXPECT_TRUE(defaults.storedKeys().empty());
            defaults.registerDefaults({{"AudioDelay", 5}});
            EXPECT_EQ(defaults.integerForKey("AudioDelay"), 5);
            defaults.setInteger("AudioDelay", 3);  // the studio keeps running on its settings in memory
            EXPECT_EQ(defaults.integerForKey("AudioDelay"), 3);
            EXPECT_FALSE(defaults.synchronize());
            // The same refusal has to hold when the writer thread does the saving.
            defaults.setWritesCoalesced(true);
            defaults.setInteger("AudioDelay", 4);
        }
        EXPECT_TRUE(c.unchanged(file)) << "the unreadable settings were touched";
        EXPECT_FALSE(fs::exists(fs::symlink_status(file.string() + ".bad")));
        const auto lines = log.lines();
        // Several saves are refused in the block above, but only the first of them is logged.
        ASSERT_EQ(lines.size(), 2u) << "one line when read, one when first not saved";
        EXPECT_NE(lines[0].find(file.string()), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find("cannot be read"), std::string::npos) << lines[0];
        EXPECT_NE(lines[1].find("not saved"), std::string::npos) << lines[1];
    }
}

TEST(UserDefaults, LeftoverTemporaryFilesDoNotDisturbLoading) {
    hv::test::TempDir dir;
    const fs::path file = dir / "defaults.json";
    // A temporary object: it writes the file during the call and is gone before the leftovers are
    // created.
    UserDefaults(file).setString("LastScene", "Intro");
    // One left by a writer that died (no such process), one by a live writer (us).
    const fs::path dead = file.string() + ".tmp-999999999-0";
    // Carries this process's own number, so the check for a running process finds it alive.
    const fs::path live = file.string() + ".tmp-" + std::to_string(::getpid()) + "-99";
    writeFile(dead, "{\"LastScene\": \"half-wri");
    // Holds a different scene, so loading the wrong file would show up in the value read.
    writeFile(live, "{\"LastScene\": \"other\"}");

    LogCapture log;
    UserDefaults defaults(file);
    EXPECT_EQ(defaults.stringForKey("LastScene"), "Intro");
    // Clearing away leftovers is silent.
    EXPECT_TRUE(log.lines().empty());
    EXPECT_FALSE(fs::exists(dead)) << "a dead writer's temporary file stays behind";
    EXPECT_TRUE(fs::exists(live)) << "a live writer's temporary file was removed";
    fs::remove(live);
}

TEST(UserDefaults, SynchronizeReportsAFolderThatCannotBeMade) {
    hv::test::TempDir dir;
    // A plain file where the path needs a folder. Opening below it fails with ENOTDIR, which
    // counts as a missing file, so saving is attempted and fails rather than being refused.
    writeFile(dir / "plainfile", "x");
    LogCapture log;
    UserDefaults defaults(dir / "plainfile/defaults.json");
    defaults.setInteger("k", 1);  // kept in memory even though it could not be saved
    EXPECT_EQ(defaults.integerForKey("k"), 1);
    EXPECT_FALSE(defaults.synchronize());
    // One line from the save inside setInteger and one from synchronize().
    EXPECT_GE(log.lines().size(), 2u);
}

// The number in the last whole line of a writer's output: the newest record
// it knows to be on disk.
std::int64_t lastStoredRecord(const std::string& output) {
    // Text after the last newline is a line cut off in the middle and is ignored: "3\n4\n5" gives
    // 4. Without a single whole line the answer is -1.
    const auto end = output.rfind('\n');
    if (end == std::string::npos) return -1;
    // Guards against end - 1 wrapping around when the newline is the first character.
    const auto before = end == 0 ? std::string::npos : output.rfind('\n', end - 1);
    const auto begin = before == std::string::npos ? 0 : before + 1;
    return std::stoll(output.substr(begin, end - begin));
}

// Kills a process that keeps changing one record at random moments; the file
// must always hold a whole record, never an older one than the writer had
// stored. Each kill waits for the writer to store a random number of records
// first, so a slow machine kills it as deep into its writing as a fast one.
void killWriterRepeatedly(bool coalesced) {
    // One folder for all rounds, so each writer starts from the file its killed predecessor left.
    hv::test::TempDir dir;
    const fs::path file = dir / "HalvoVida/defaults.json";
    // The fixed seed repeats the same record counts and delays on every run.
    std::mt19937 random(12345);
    std::int64_t lastSeen = 0;
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // A program of its own: a copy of this one made by fork could wait
        // forever on a lock another thread held at that moment.
        std::vector<std::string> argv{hv::test::helperProgram("UserDefaults_testhelper").string(), file.string()};
        if (coalesced) argv.push_back("coalesced");
        hv::test::ChildProcess writer(argv);
        ASSERT_TRUE(writer.started());
        // Between 1 and 4 records.
        const auto records = 1 + std::ptrdiff_t(random() % 4);
        ASSERT_TRUE(writer.readUntil(
            [records](const std::string& out) { return std::count(out.begin(), out.end(), '\n') >= records; }, 60))
            << "the writer stored fewer than " << records << " records";
        // Taken before the pause and the kill. The writer may store more after this, so it is a
        // lower bound for what the file must hold.
        const std::int64_t stored = lastStoredRecord(writer.output());
        ::usleep(random() % 15000);
        // SIGKILL cannot be caught, so neither destructors nor exit handlers get a chance to
        // finish a write.
        writer.kill(SIGKILL);
        // The wait also matters for the cleanup: until a killed process has been waited for, its
        // number still counts as existing and its temporary file would be kept.
        const auto status = writer.wait(30);
        ASSERT_TRUE(status && WIFSIGNALED(*status));

        ASSERT_TRUE(fs::exists(file));
        // Parsed directly before a UserDefaults opens the file, since loading would move a damaged
        // one away. The last argument makes a failed parse return a discarded value instead of
        // throwing.
        const Value onDisk = Value::parse(readFile(file), nullptr, false);
        ASSERT_FALSE(onDisk.is_discarded()) << "the file was torn";
        LogCapture log;
        // Loading also removes the temporary file the killed writer may have left.
        UserDefaults defaults(file);
        EXPECT_TRUE(log.lines().empty());
        EXPECT_FALSE(fs::exists(file.string() + ".bad"));
        const Value record = defaults.objectForKey("record");
        const std::int64_t n = hv::test::userDefaultsRecordNumber(record);
        ASSERT_GE(n, lastSeen) << "an older value came back";
        ASSERT_GE(n, stored) << "a record the writer had stored was lost";
        // Rebuilds the whole record from its number, so a mixture of two records would not match.
        EXPECT_EQ(record, hv::test::userDefaultsRecord(n));
        lastSeen = n;
    }
    // Checked once at the end: the load in the last round has cleared what the last writer left.
    EXPECT_TRUE(temporaryFiles(file).empty()) << "killed writers' temporary files were not cleaned up";
}

TEST(UserDefaults, AWriterKilledAtAnyMomentLeavesTheOldOrTheNewFile) {
    {
        SCOPED_TRACE("each change written by the caller");
        killWriterRepeatedly(false);
    }
    {
        SCOPED_TRACE("changes written off the caller, coalesced");
        killWriterRepeatedly(true);
    }
}

TEST(UserDefaults, CoalescedChangesReachTheFileWithoutTheCallerWriting) {
    hv::test::TempDir dir;
    const fs::path file = dir / "defaults.json";
    {
        UserDefaults defaults(file);
        defaults.setWritesCoalesced(true);
        // The writer may fold many of these changes into one write; only the final state has to
        // arrive.
        for (int i = 0; i < 200; ++i) defaults.setInteger("key" + std::to_string(i), i);
        EXPECT_EQ(defaults.integerForKey("key199"), 199);  // in memory at once
        // The writer gets there by itself.
        bool written = false;
        // Polls for up to about ten seconds, 1000 times 10 ms, and ends as soon as the last key is
        // on disk.
        for (int i = 0; i < 1000 && !written; ++i) {
            // Until the first write the file does not exist, which reads as empty text and a
            // discarded value.
            const Value onDisk = Value::parse(readFile(file), nullptr, false);
            written = !onDisk.is_discarded() && onDisk.value("key199", -1) == 199;
            if (!written) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(written);
        defaults.setString("last", "synchronized");
        // Returns only after the state, including the change just made, is in the file; no polling
        // is needed.
        ASSERT_TRUE(defaults.synchronize());
        EXPECT_EQ(UserDefaults(file).stringForKey("last"), "synchronized");
        // Left to the destructor, which stops the writer and saves what it had not reached.
        defaults.setString("pending", "at destruction");
    }
    UserDefaults reloaded(file);
    EXPECT_EQ(reloaded.stringForKey("pending"), "at destruction");
    // 200 numbered keys plus "last" and "pending".
    EXPECT_EQ(reloaded.storedKeys().size(), 202u);
    EXPECT_TRUE(temporaryFiles(file).empty());
}

TEST(UserDefaults, StandardDefaultsLiveInTheConfigFolder) {
    // Keeps the test away from the real settings of whoever runs it.
    hv::test::TempDir dir;
    const char* old = std::getenv("XDG_CONFIG_HOME");
    // Copied into a string because the pointer from getenv may become invalid once the variable is
    // set again.
    const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    // The instance is made on the first call in the process and keeps its path from then on, so
    // the variable must be set before it and can be restored right after.
    UserDefaults& standard = UserDefaults::standard();
    if (saved)
        ::setenv("XDG_CONFIG_HOME", saved->c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(standard.file().filename(), "defaults.json");
    EXPECT_EQ(standard.file().parent_path().filename(), "HalvoVida");
    // Asked again with the variable restored, it still has to be the same object.
    EXPECT_EQ(&UserDefaults::standard(), &standard);
}

}  // namespace
