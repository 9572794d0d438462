#include "foundation/HalvoLogger.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "platform/foundation/Paths.h"
#include "platform/foundation/PlatformLog.h"
#include "platform/foundation/Process.h"
#include "platform/foundation/Redactor.h"

namespace fs = std::filesystem;

namespace hv {
namespace {

// The app-wide default. Never destroyed, so threads that still log while the
// process exits find a valid (possibly empty) reference.
struct DefaultLoggerSlot {
    std::mutex lock;
    std::shared_ptr<HalvoLogger> logger;
};

DefaultLoggerSlot& defaultSlot() {
    static auto* slot = new DefaultLoggerSlot;
    return *slot;
}

std::string vformat(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    int size = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (size <= 0) return {};
    std::string text(static_cast<size_t>(size), '\0');
    std::vsnprintf(text.data(), text.size() + 1, format, args);
    return text;
}

// The console logging call: standard error and the system log, one line each.
void consoleLog(const std::string& text) {
    std::string line = text;
    if (line.empty() || line.back() != '\n') line += '\n';
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    syslog(LOG_NOTICE, "%s", text.c_str());
}

enum class LogKind { plain, error, deferred };

// What the three log functions share: format once, then the default logger's
// file (an error line also goes to the console, with or without a logger).
void logFormatted(LogKind kind, const char* format, va_list args) {
    auto logger = HalvoLogger::defaultLogger();
    if (!logger && kind != LogKind::error) return;
    const std::string message = redactSecrets(vformat(format, args));
    if (kind == LogKind::error) consoleLog((logger ? logger->appName() : HalvoLogger::getAppName()) + ": " + message);
    if (logger) logger->log(message, kind == LogKind::deferred);
}

std::string formatLocal(std::chrono::system_clock::time_point when, const char* pattern) {
    std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    localtime_r(&seconds, &local);
    char buffer[128];
    size_t n = std::strftime(buffer, sizeof buffer, pattern, &local);
    return std::string(buffer, n);
}

std::string expandTilde(const std::string& path) {
    if (path == "~") return paths::homeDir().string();
    if (path.rfind("~/", 0) == 0) return (paths::homeDir() / path.substr(2)).string();
    return path;
}

bool isDirectory(const std::string& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// Starts a desktop helper without waiting for it.
void launchDetached(const std::vector<std::string>& argv) { reapChildWhenItEnds(spawnProcess(argv)); }

bool isFile(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::exists(path, ec);
}

}  // namespace

// ---- the app-wide default ------------------------------------------------

std::shared_ptr<HalvoLogger> HalvoLogger::createDefaultLoggerToFile(bool toFile, bool toStdOut) {
    auto logger = std::make_shared<HalvoLogger>(toFile, toStdOut);
    setDefaultLogger(logger);
    return logger;
}

std::shared_ptr<HalvoLogger> HalvoLogger::defaultLogger() {
    auto& slot = defaultSlot();
    std::lock_guard lock(slot.lock);
    return slot.logger;
}

void HalvoLogger::setDefaultLogger(std::shared_ptr<HalvoLogger> logger) {
    auto& slot = defaultSlot();
    // The sink is switched under the slot's lock so that concurrent replacements
    // leave sink and default in agreement. (platformLog calls its sink without
    // holding its own lock, so this order cannot deadlock.)
    std::lock_guard lock(slot.lock);
    if (logger) {
        setPlatformLogSink([](const std::string& line) {
            if (auto current = defaultLogger()) current->log(line);
        });
    } else {
        setPlatformLogSink(nullptr);
    }
    slot.logger = std::move(logger);
}

std::string HalvoLogger::getAppName() { return "HalvoVida"; }

// ---- creation ------------------------------------------------------------

HalvoLogger::HalvoLogger(bool toFile, bool toStdOut, std::string appName, Clock clock)
    : mLogToFile(toFile),
      mLogToStdOut(toStdOut),
      mAppName(std::move(appName)),
      mLogFileLocation(paths::logsDir(getAppName()).string()),
      mClock(clock ? std::move(clock) : Clock([] { return std::chrono::system_clock::now(); })) {
    if (toFile) createLogFile();
}

HalvoLogger::~HalvoLogger() {
    std::lock_guard lock(mLogLock);
    if (mFileHandle >= 0 && !mDeferredLog.empty()) writeLocked(mDeferredLog);
    mDeferredLog.clear();
    closeFileLocked();
}

// ---- writing -------------------------------------------------------------

std::string HalvoLogger::timeStamp() const {
    auto now = mClock();
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    if (millis < 0) millis += 1000;
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03d ", static_cast<int>(millis));
    return formatLocal(now, "%Y-%m-%d %H:%M:%S") + fraction;
}

void HalvoLogger::log(const std::string& message) { log(message, false); }

void HalvoLogger::log(const std::string& line, bool defer) {
    const std::string message = redactSecrets(line);
    std::lock_guard lock(mLogLock);
    if (mLogToConsole) syslog(LOG_ERR, "%s", message.c_str());
    bool toFile = mLogToFile;
    bool toStdOut = mLogToStdOut;
    if (!toFile && !toStdOut) return;

    std::string stamp = timeStamp();
    std::string text = message;
    if (text.empty() || text.back() != '\n') text += '\n';

    if (toFile && mFileHandle >= 0) {
        if (defer) {
            mDeferredLog += stamp + text;
        } else {
            if (!mDeferredLog.empty()) {
                writeLocked(mDeferredLog);
                mDeferredLog.clear();
            }
            writeLocked(stamp + text);
        }
    }
    if (toStdOut) consoleLog(stamp + mAppName + ": " + text);
}

void HalvoLogger::writeLocked(const std::string& text) {
    const char* data = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(mFileHandle, data, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // a full disk or a vanished file: the line is lost, the run goes on
        data += n;
        left -= static_cast<size_t>(n);
    }
}

// ---- the file ------------------------------------------------------------

void HalvoLogger::createLogFile() {
    std::lock_guard lock(mLogLock);
    createLogFileLocked();
}

void HalvoLogger::closeFileLocked() {
    if (mFileHandle >= 0) ::close(mFileHandle);
    mFileHandle = -1;
    mLogFilePath.clear();
}

void HalvoLogger::createLogFileLocked() {
    closeFileLocked();

    std::error_code ec;
    if (!isDirectory(mLogFileLocation)) fs::create_directories(mLogFileLocation, ec);
    if (!isDirectory(mLogFileLocation)) {
        consoleLog(mAppName + ": Couldn't create log file folder at " + mLogFileLocation);
        return;
    }

    std::string name = mAppName + " " + formatLocal(mClock(), "%Y-%m-%d at %H.%M.%S") + ".log";
    std::string path = (fs::path(mLogFileLocation) / name).string();
    // A file of the same name can only come from this second: a second file of this
    // run or a second instance. Appending keeps what it holds.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        consoleLog(mAppName + ": Couldn't open log file for writing at " + path);
        return;
    }
    mFileHandle = fd;
    mLogFilePath = path;
    markLogLocked();
}

void HalvoLogger::markLog() {
    std::lock_guard lock(mLogLock);
    markLogLocked();
}

void HalvoLogger::markLogLocked() {
    if (!mLogToFile || mFileHandle < 0) return;
    writeLocked("===== " + formatLocal(mClock(), "%x %X") + " =====\n");
    flushLocked();
}

void HalvoLogger::flush() {
    std::lock_guard lock(mLogLock);
    flushLocked();
}

void HalvoLogger::flushLocked() {
    if (mFileHandle >= 0) ::fsync(mFileHandle);
}

void HalvoLogger::setLogToFile(bool on) {
    if (on && !mLogToFile.exchange(true)) {
        createLogFile();
        return;
    }
    flush();
    mLogToFile = on;
}

void HalvoLogger::setLogFileLocation(const std::string& folder) {
    std::string expanded = expandTilde(folder);
    std::lock_guard lock(mLogLock);
    if (expanded == mLogFileLocation) return;
    mLogFileLocation = expanded;
    createLogFileLocked();
}

std::string HalvoLogger::logFileLocation() const {
    std::lock_guard lock(mLogLock);
    return mLogFileLocation;
}

std::string HalvoLogger::logFilePath() const {
    std::lock_guard lock(mLogLock);
    return mLogFilePath;
}

// ---- showing the file ----------------------------------------------------

void HalvoLogger::setOpener(Opener opener) {
    std::lock_guard lock(mOpenerLock);
    mOpener = std::move(opener);
}

std::string HalvoLogger::existingLogFile() {
    std::string path = logFilePath();
    return isFile(path) ? path : std::string();
}

void HalvoLogger::openLogFile() {
    // The program is started outside mLogLock: the process layer may log, and the
    // lock is not recursive.
    std::string path = existingLogFile();
    if (!path.empty()) openWithDesktop(path);
}

void HalvoLogger::revealLogFile() {
    // xdg-open cannot select a file, so the folder that holds it is shown.
    std::string path = existingLogFile();
    if (!path.empty()) openWithDesktop(fs::path(path).parent_path().string());
}

void HalvoLogger::openWithDesktop(const std::string& path) {
    Opener opener;
    {
        std::lock_guard lock(mOpenerLock);
        opener = mOpener;
    }
    std::vector<std::string> argv{"xdg-open", path};
    if (opener)
        opener(argv);
    else
        launchDetached(argv);
}

}  // namespace hv

// ---- the log functions ---------------------------------------------------

void HalvoLog(const char* format, ...) {
    va_list args;
    va_start(args, format);
    hv::logFormatted(hv::LogKind::plain, format, args);
    va_end(args);
}

void HalvoErrorLog(const char* format, ...) {
    va_list args;
    va_start(args, format);
    hv::logFormatted(hv::LogKind::error, format, args);
    va_end(args);
}

void HalvoLogDeferred(const char* format, ...) {
    va_list args;
    va_start(args, format);
    hv::logFormatted(hv::LogKind::deferred, format, args);
    va_end(args);
}
