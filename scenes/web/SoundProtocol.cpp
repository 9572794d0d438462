/*
 * Turns a page's request for a sound into a download and a playback. interceptRequest matches the
 * address, blocks it and posts to the main thread; startLoading sets the busy mark and sends the
 * request; finish checks the body, writes it, converts Ogg Vorbis and queues the playing. The busy
 * mark, mCurrentSound, is touched only under mBusyLock. Every way out of finish clears it, since a
 * mark left behind would refuse the next sound.
 */
#include "scenes/web/SoundProtocol.h"

#include <algorithm>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSaveFile>
#include <QWebEngineUrlRequestInfo>

#include "engine/audio/HVVorbisToWAV.h"
#include "foundation/HalvoLogger.h"
#include "platform/foundation/Dispatch.h"
#include "platform/mainthread/MainThread.h"
#include "platform/net/NetworkAccess.h"
#include "scenes/sounds/HVSound.h"
#include "scenes/sounds/HVSoundEffectPlayer.h"

namespace hv {

namespace fs = std::filesystem;

namespace {

// Marks the studio's own download, which is never caught again.
constexpr QNetworkRequest::Attribute kHandledKey = QNetworkRequest::User;  // "SoundProtocolHandledKey"

// The extension of the last path component of `text` (trailing slashes
// ignored); empty when it has none.
std::string pathExtension(std::string text) {
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    // Only the part after the last slash is searched, so a dot in a folder name does not count:
    // "v1.2/boom" has no extension. "boom.ogg" gives "ogg", while "boom.ogg?v=2" gives "ogg?v=2",
    // which is no format.
    const std::size_t slash = text.rfind('/');
    const std::string last = slash == std::string::npos ? text : text.substr(slash + 1);
    const std::size_t dot = last.rfind('.');
    // A name that merely starts with its dot, such as ".ogg", has no extension.
    if (dot == std::string::npos || dot == 0) return {};
    return last.substr(dot + 1);
}

bool isFormat(const std::string& extension) {
    const auto& formats = SoundProtocol::soundFormats();
    return std::find(formats.begin(), formats.end(), extension) != formats.end();
}

// The file name the server suggests: the Content-Disposition name, else the
// address's last path component.
std::string suggestedFileName(QNetworkReply* reply) {
    const QByteArray disposition = reply->rawHeader("Content-Disposition");
    const qsizetype at = disposition.indexOf("filename=");
    if (at >= 0) {
        // Skips the 9 characters of "filename=". From `attachment; filename="boom.ogg"; size=5`
        // the cut at the semicolon leaves the quoted name, and removing the quotes gives boom.ogg.
        // An empty name falls through to the address.
        QByteArray name = disposition.mid(at + 9);
        const qsizetype semicolon = name.indexOf(';');
        if (semicolon >= 0) name = name.left(semicolon);
        name = name.trimmed();
        if (name.size() >= 2 && name.startsWith('"') && name.endsWith('"')) name = name.mid(1, name.size() - 2);
        if (!name.isEmpty()) return name.toStdString();
    }
    return reply->url().fileName().toStdString();
}

}  // namespace

SoundProtocol::SoundProtocol(std::function<std::shared_ptr<HVSoundEffectPlayer>()> player, QObject* parent)
    : QWebEngineUrlRequestInterceptor(parent), mPlayer(std::move(player)), mNetwork(net::createNetworkAccessManager(this)) {}

SoundProtocol::~SoundProtocol() = default;

fs::path SoundProtocol::cacheDirectoryPath() { return HVSound::cacheDirectoryPath(); }

fs::path SoundProtocol::cachePath(const std::string& fileName) { return HVSound::cachePath(fileName); }

const std::vector<std::string>& SoundProtocol::soundFormats() {
    static const std::vector<std::string> formats = {"wav", "ogg", "mp3", "m4a", "aiff"};
    return formats;
}

bool SoundProtocol::isSound(const std::string& url) { return isFormat(pathExtension(url)); }

std::string SoundProtocol::fileExtension(const std::string& suggestedName, const std::string& url) {
    const std::string suggested = pathExtension(suggestedName);
    // "boom.ogg" from the server wins with "ogg"; for "download.php" and an address ending in
    // "boom.mp3" the result is "mp3".
    return isFormat(suggested) ? suggested : pathExtension(url);
}

std::string SoundProtocol::currentSound() const {
    // The text is copied while the lock is held, so the caller's string cannot change under it.
    std::lock_guard<std::mutex> lock(mBusyLock);
    return mCurrentSound.value_or("");
}

void SoundProtocol::clearCurrentSound() {
    std::lock_guard<std::mutex> lock(mBusyLock);
    mCurrentSound.reset();
}

void SoundProtocol::interceptRequest(QWebEngineUrlRequestInfo& info) {
    const QUrl url = info.requestUrl();
    const std::string text = url.toEncoded().toStdString();
    if (!isSound(text)) return;
    HalvoLog("SOUND! %s %s", info.requestMethod().constData(), text.c_str());
    // The page's own request fails; the studio fetches the file itself.
    info.block(true);
    // The object may be destroyed before the posted call runs; the guarded pointer is then null
    // and the request is dropped.
    QPointer<SoundProtocol> self(this);
    mainthread::post([self, url] {
        if (self) self->startLoading(url);
    });
}

void SoundProtocol::startLoading(const QUrl& url) {
    const std::string text = url.toEncoded().toStdString();
    {
        // Testing and setting the mark under one lock keeps two callers from both finding it free.
        std::lock_guard<std::mutex> lock(mBusyLock);
        if (mCurrentSound) {
            HalvoLog("SoundProtocol refuses %s: %s is still on its way", text.c_str(), mCurrentSound->c_str());
            // If B arrives while A is on its way, B is refused and the mark goes, so a later C is
            // accepted.
            mCurrentSound.reset();
            return;
        }
        mCurrentSound = text;
    }
    QNetworkRequest request(url);
    request.setAttribute(kHandledKey, true);
    request.setTransferTimeout(mTransferTimeoutMs);
    QNetworkReply* reply = mNetwork->get(request);
    // A body over the cap is given up at once, before it is all in memory.
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64 total) {
        // The total is -1 when the server gives no length, so the bytes received are compared as
        // well.
        if (received > kMaxBodyBytes || total > kMaxBodyBytes) {
            // Set before the abort, which can emit `finished` at once; finish needs the mark to
            // tell this case from other errors.
            reply->setProperty("oversized", true);
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, text] {
        reply->deleteLater();
        finish(reply, text);
    });
}

void SoundProtocol::finish(QNetworkReply* reply, const std::string& url) {
    // Tested before the error, because an aborted reply also carries one and would be logged as a
    // failed download.
    if (reply->property("oversized").toBool()) {
        HalvoLog("SoundProtocol gives up %s: more than %lld bytes", url.c_str(), static_cast<long long>(kMaxBodyBytes));
        clearCurrentSound();
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        HalvoLog("SoundProtocol cannot download %s: %s", url.c_str(), reply->errorString().toUtf8().constData());
        clearCurrentSound();
        return;
    }
    const QByteArray body = reply->readAll();
    // A body of 10 bytes or fewer is dropped without a log line; 11 bytes pass.
    if (static_cast<std::size_t>(body.size()) < kMinBodyBytes) {
        clearCurrentSound();
        return;
    }
    const fs::path path = cachePath("sound." + fileExtension(suggestedFileName(reply), url));
    // QSaveFile writes to a temporary file and puts it in place on commit, so a failed write
    // leaves no partial sound at the path.
    QSaveFile file(QString::fromStdString(path.string()));
    if (!file.open(QIODevice::WriteOnly) || file.write(body) != body.size() || !file.commit()) {
        HalvoLog("SoundProtocol cannot write %s", path.c_str());
        clearCurrentSound();
        return;
    }
    std::string playPath = path.string();
    if (HVVorbisToWAV::isVorbis(playPath)) {
        fs::path wav = path;
        wav.replace_extension("wav");
        // If the conversion fails, the path of the downloaded file is kept and played as it is.
        if (HVVorbisToWAV::vorbisFile(playPath, wav.string())) playPath = wav.string();
    }
    auto player = mPlayer ? mPlayer() : nullptr;
    // The queued block holds its own reference to the player, which therefore lives until the
    // sound is started.
    DispatchQueue::main().async([player, playPath] {
        if (player) player->playSound(playPath, 1.0f, "stop");
    });
    clearCurrentSound();
}

}  // namespace hv
