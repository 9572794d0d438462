#pragma once
// Sounds of web-widget pages: every request a widget page makes for a sound
// file ("wav", "ogg", "mp3", "m4a" or "aiff" at the very end of its address)
// is blocked for the page, whose load of it fails, and downloaded by the
// studio instead. The file is kept in the Sounds folder (an Ogg Vorbis file
// also as WAV) and played by the program overlay list's sound-effect player
// on bus 7 at volume 1.0 with the action "stop".
//
// One download at a time: a sound asked for while another is on its way is
// refused, and the busy mark is cleared so the next request is accepted. A
// body is at most `kMaxBodyBytes` long and the download gives up after
// `kTransferTimeoutMs` without data; a body under 11 bytes is no sound.
//
// Threads: requests are caught on the web engine's UI thread; downloads run
// and finish on the thread of this object; the busy mark is guarded.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <QWebEngineUrlRequestInterceptor>

class QNetworkAccessManager;
class QNetworkReply;

namespace hv {

class HVSoundEffectPlayer;

class SoundProtocol : public QWebEngineUrlRequestInterceptor {
public:
    static constexpr std::int64_t kMaxBodyBytes = 50LL * 1024 * 1024;
    static constexpr int kTransferTimeoutMs = 30000;
    static constexpr std::size_t kMinBodyBytes = 11;

    // `player` answers the player of the program overlay list (bus 7); null: nothing plays.
    explicit SoundProtocol(std::function<std::shared_ptr<HVSoundEffectPlayer>()> player, QObject* parent = nullptr);
    ~SoundProtocol() override;

    void interceptRequest(QWebEngineUrlRequestInfo& info) override;

    static std::filesystem::path cacheDirectoryPath();
    // A new path in the Sounds folder with the extension of `fileName`.
    static std::filesystem::path cachePath(const std::string& fileName);
    static const std::vector<std::string>& soundFormats();
    // YES when the extension of the whole text (query included) is one of the
    // formats, case as written.
    static bool isSound(const std::string& url);
    // The extension the downloaded file keeps: the suggested name's when it is
    // one of the formats, otherwise the address's.
    static std::string fileExtension(const std::string& suggestedName, const std::string& url);

    // How long a download may go without data (tests shorten it).
    void setTransferTimeoutMs(int ms) { mTransferTimeoutMs = ms; }

    // The address of the sound being downloaded; empty when none.
    std::string currentSound() const;

private:
    void startLoading(const QUrl& url);
    void finish(QNetworkReply* reply, const std::string& url);
    void clearCurrentSound();

    std::function<std::shared_ptr<HVSoundEffectPlayer>()> mPlayer;
    QNetworkAccessManager* mNetwork;
    int mTransferTimeoutMs = kTransferTimeoutMs;
    mutable std::mutex mBusyLock;
    std::optional<std::string> mCurrentSound;
};

}  // namespace hv
