// libfakedecklink.so: a stand-in for the capture-card driver's library, with
// the same entry points and interfaces (platform/decklink/DeckLinkAPI.h, every
// method of each implemented, refusing what the driver refuses) over
// scripted cards:
//   "Fake Recorder Auto"   detects its format (persistent id 1111), 720×486,
//                          sends green
//   "Fake Recorder Modes"  a mode list (persistent id 2222), sends magenta in
//                          the mode's size
//   "Fake Encoder"         no input interface
// A started card sends frames at 59.94 a second (stream times 1001/60000 s
// apart) on a thread of its own, in the pixel format the input was enabled
// with (2vuy, v210 or BGRA; r210 after a colour-space change to RGB 4:4:4).
// Tests steer the cards through two more entry points (found with dlsym):
// FakeDeckLinkRemoveCard(id) reports a card's removal to the discovery's
// callback; FakeDeckLinkSignalChange(id, flags) reports a colour-space change
// to a started card's input callback with the detected-signal flags as the
// driver sets them: one colour space (1 YCbCr 4:2:2, 2 RGB 4:4:4), with or
// without 3D (4) and at most one bit depth (8 12-bit, 16 10-bit, 32 8-bit); it
// answers 0, or -1 without calling for flags the driver never sends.
// Environment: HV_FAKE_DECKLINK_REFUSE_V210=1 makes "Fake Recorder Modes"
// refuse v210; HV_FAKE_DECKLINK_LOG names a file where each delivered frame's
// stream time is appended as a line "frame <card> <time in ns>", and each
// enabled input as "enable <card> <pixel format>"; HV_FAKE_DECKLINK_UNPLUG
// names a file that tests outside the process write persistent ids into (one
// a line): each card named there stops sending and is reported removed, as
// when its cable is pulled (the file is looked at ten times a second).
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/decklink/DeckLinkAPI.h"

using namespace hv::decklink;

namespace {

REFIID iidOf(const char* text) {
    REFIID want{};
    int n = 0;
    for (const char* p = text; *p && n < 32; ++p) {
        int v;
        if (*p >= '0' && *p <= '9')
            v = *p - '0';
        else if (*p >= 'A' && *p <= 'F')
            v = *p - 'A' + 10;
        else
            continue;
        want.bytes[n / 2] = uint8_t(want.bytes[n / 2] << 4 | v);
        ++n;
    }
    return want;
}

bool sameIID(REFIID iid, const char* text) { return std::memcmp(iid.bytes, iidOf(text).bytes, 16) == 0; }

struct Mode {
    const char* name;
    BMDDisplayMode code;
    long width, height;
    BMDFieldDominance dominance;
};
const Mode kModes[] = {
    {"HD 1080p 29.97", code("Hp29"), 1920, 1080, bmdProgressiveFrame},
    {"NTSC", bmdModeNTSC, 720, 486, bmdLowerFieldFirst},
    {"HD 720p 59.94", code("hp59"), 1280, 720, bmdProgressiveFrame},
    {"HD 1080i 59.94", code("Hi59"), 1920, 1080, bmdUpperFieldFirst},
    {"HD 720p 50", code("hp50"), 1280, 720, bmdProgressiveFrame},
};

class FakeMode : public IDeckLinkDisplayMode {
public:
    explicit FakeMode(const Mode& m) : mMode(m) {}
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return ++mRefs; }
    ULONG Release() override {
        const ULONG left = --mRefs;
        if (left == 0) delete this;
        return left;
    }
    HRESULT GetName(const char** name) override { return *name = strdup(mMode.name), S_OK; }
    BMDDisplayMode GetDisplayMode() override { return mMode.code; }
    long GetWidth() override { return mMode.width; }
    long GetHeight() override { return mMode.height; }
    HRESULT GetFrameRate(BMDTimeValue* duration, BMDTimeScale* scale) override {
        *duration = 1001;
        *scale = 60000;
        return S_OK;
    }
    BMDFieldDominance GetFieldDominance() override { return mMode.dominance; }
    BMDDisplayModeFlags GetFlags() override { return 0; }

private:
    Mode mMode;
    std::atomic<ULONG> mRefs{1};
};

class FakeIterator : public IDeckLinkDisplayModeIterator {
public:
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return ++mRefs; }
    ULONG Release() override {
        const ULONG left = --mRefs;
        if (left == 0) delete this;
        return left;
    }
    HRESULT Next(IDeckLinkDisplayMode** mode) override {
        if (mNext >= sizeof kModes / sizeof kModes[0]) return *mode = nullptr, S_FALSE;
        *mode = new FakeMode(kModes[mNext++]);
        return S_OK;
    }

private:
    size_t mNext = 0;
    std::atomic<ULONG> mRefs{1};
};

// The sound that comes with a frame: 48 kHz, 16-bit, two channels, a
// 1 kHz tone at half scale (801 sample frames a frame at 59.94).
class FakeAudio : public IDeckLinkAudioInputPacket {
public:
    explicit FakeAudio(BMDTimeValue time) : mTime(time), mSamples(2 * kFrames) {
        for (long i = 0; i < kFrames; ++i) {
            const double t = double(time * 48000 / 60000 + i) / 48000.0;
            mSamples[std::size_t(2 * i)] = mSamples[std::size_t(2 * i + 1)] =
                int16_t(16384 * std::sin(2 * 3.14159265358979 * 1000 * t));
        }
    }
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    long GetSampleFrameCount() override { return kFrames; }
    HRESULT GetBytes(void** buffer) override {
        *buffer = mSamples.data();
        return S_OK;
    }
    HRESULT GetPacketTime(BMDTimeValue* time, BMDTimeScale scale) override {
        *time = mTime * scale / 60000;
        return S_OK;
    }

private:
    static constexpr long kFrames = 801;
    BMDTimeValue mTime;  // in 1/60000 s
    std::vector<int16_t> mSamples;
};

// A frame in the card's memory: one colour in the format asked for. Its
// pixels are reached through its buffer (QueryInterface), readable only
// between StartAccess and EndAccess, as the driver's frames are.
class FakeFrame : public IDeckLinkVideoInputFrame, public IDeckLinkVideoBuffer {
public:
    FakeFrame(long w, long h, BMDPixelFormat format, uint8_t r, uint8_t g, uint8_t b, BMDTimeValue time)
        : mWidth(w), mHeight(h), mFormat(format), mTime(time) {
        if (format == bmdFormat10BitYUV) {
            mRowBytes = ((w + 47) / 48) * 128;
            fillV210(r, g, b);
        } else if (format == bmdFormat8BitYUV) {
            mRowBytes = w * 2;
            fill2vuy(r, g, b);
        } else {
            mRowBytes = w * 4;
            mBytes.assign(size_t(mRowBytes) * h, 0);
            for (long i = 0; i < w * h; ++i) {
                uint8_t* p = &mBytes[size_t(i) * 4];
                if (format == bmdFormat10BitRGB) {  // big-endian x:2 R:10 G:10 B:10
                    const uint32_t v = uint32_t(r) << 22 | uint32_t(g) << 12 | uint32_t(b) << 2;
                    p[0] = v >> 24, p[1] = v >> 16, p[2] = v >> 8, p[3] = v;
                } else {
                    p[0] = b, p[1] = g, p[2] = r, p[3] = 255;
                }
            }
        }
    }
    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (sameIID(iid, IID_IDeckLinkVideoBuffer)) return *out = static_cast<IDeckLinkVideoBuffer*>(this), S_OK;
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    long GetWidth() override { return mWidth; }
    long GetHeight() override { return mHeight; }
    long GetRowBytes() override { return mRowBytes; }
    BMDPixelFormat GetPixelFormat() override { return mFormat; }
    BMDFrameFlags GetFlags() override { return 0; }
    HRESULT GetBytes(void** buffer) override {
        if (!mAccess) return *buffer = nullptr, E_ACCESSDENIED;
        return *buffer = mBytes.data(), S_OK;
    }
    HRESULT StartAccess(BMDBufferAccessFlags flags) override {
        if (flags == 0 || (flags & ~bmdBufferAccessReadAndWrite)) return E_INVALIDARG;
        mAccess |= flags;
        return S_OK;
    }
    HRESULT EndAccess(BMDBufferAccessFlags flags) override {
        if ((mAccess & flags) != flags) return E_FAIL;
        mAccess &= ~flags;
        return S_OK;
    }
    HRESULT GetTimecode(BMDTimecodeFormat, IDeckLinkTimecode**) override { return E_NOINTERFACE; }
    HRESULT GetAncillaryData(IDeckLinkVideoFrameAncillary**) override { return E_NOINTERFACE; }
    // The same picture at a later time (the next frame of an unchanged input).
    void setTime(BMDTimeValue time) { mTime = time; }
    bool sameAs(long w, long h, BMDPixelFormat format) const {
        return w == mWidth && h == mHeight && format == mFormat;
    }
    HRESULT GetStreamTime(BMDTimeValue* time, BMDTimeValue* duration, BMDTimeScale scale) override {
        *time = mTime * scale / 60000;
        *duration = 1001 * scale / 60000;
        return S_OK;
    }
    HRESULT GetHardwareReferenceTimestamp(BMDTimeScale, BMDTimeValue*, BMDTimeValue*) override { return E_FAIL; }
    // Whether the studio still reads the frame: a callback must not leave its buffer open.
    bool accessed() const { return mAccess != 0; }

private:
    static void yuvOf(uint8_t r, uint8_t g, uint8_t b, int& y, int& cb, int& cr) {
        // BT.709, video range.
        y = int(16 + (0.2126 * r + 0.7152 * g + 0.0722 * b) * 219 / 255 + 0.5);
        cb = int(128 + (-0.1146 * r - 0.3854 * g + 0.5 * b) * 224 / 255 + 0.5);
        cr = int(128 + (0.5 * r - 0.4542 * g - 0.0458 * b) * 224 / 255 + 0.5);
    }
    void fill2vuy(uint8_t r, uint8_t g, uint8_t b) {
        int y, cb, cr;
        yuvOf(r, g, b, y, cb, cr);
        mBytes.resize(size_t(mRowBytes) * mHeight);
        for (size_t i = 0; i + 3 < mBytes.size(); i += 4)
            mBytes[i] = uint8_t(cb), mBytes[i + 1] = uint8_t(y), mBytes[i + 2] = uint8_t(cr),
            mBytes[i + 3] = uint8_t(y);
    }
    void fillV210(uint8_t r, uint8_t g, uint8_t b) {
        int y, cb, cr;
        yuvOf(r, g, b, y, cb, cr);
        const uint32_t Y = uint32_t(y) << 2, U = uint32_t(cb) << 2, V = uint32_t(cr) << 2;
        // Cb Y Cr | Y Cb Y | Cr Y Cb | Y Cr Y, ten bits each, little-endian words.
        const uint32_t words[4] = {U | Y << 10 | V << 20, Y | U << 10 | Y << 20, V | Y << 10 | U << 20,
                                   Y | V << 10 | Y << 20};
        mBytes.assign(size_t(mRowBytes) * mHeight, 0);
        for (long row = 0; row < mHeight; ++row)
            for (long w = 0; w < mRowBytes / 4; ++w)
                std::memcpy(&mBytes[size_t(row) * mRowBytes + w * 4], &words[w % 4], 4);
    }

    long mWidth, mHeight, mRowBytes = 0;
    BMDPixelFormat mFormat;
    BMDTimeValue mTime;
    std::vector<uint8_t> mBytes;
    BMDBufferAccessFlags mAccess = 0;
};

struct Card;

class FakeInput : public IDeckLinkInput {
public:
    explicit FakeInput(Card& card) : mCard(card) {}
    ~FakeInput() override { StopStreams(); }
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT DoesSupportVideoMode(BMDVideoConnection, BMDDisplayMode mode, BMDPixelFormat, BMDVideoInputConversionMode,
                                 BMDSupportedVideoModeFlags, BMDDisplayMode* actual, bool* supported) override {
        const Mode* m = find(mode);
        if (actual) *actual = m ? mode : 0;
        if (supported) *supported = m != nullptr;
        return S_OK;
    }
    HRESULT GetDisplayMode(BMDDisplayMode mode, IDeckLinkDisplayMode** result) override {
        const Mode* m = find(mode);
        *result = m ? new FakeMode(*m) : nullptr;
        return m ? S_OK : E_INVALIDARG;
    }
    HRESULT GetDisplayModeIterator(IDeckLinkDisplayModeIterator** iterator) override;
    HRESULT SetScreenPreviewCallback(IDeckLinkScreenPreviewCallback*) override { return S_OK; }
    HRESULT EnableVideoInput(BMDDisplayMode mode, BMDPixelFormat format, BMDVideoInputFlags flags) override;
    HRESULT EnableVideoInputWithAllocatorProvider(BMDDisplayMode, BMDPixelFormat, BMDVideoInputFlags,
                                                  IDeckLinkVideoBufferAllocatorProvider*) override {
        return E_NOTIMPL;
    }
    HRESULT DisableVideoInput() override { return S_OK; }
    HRESULT GetAvailableVideoFrameCount(uint32_t* count) override { return *count = 0, S_OK; }
    HRESULT EnableAudioInput(BMDAudioSampleRate rate, BMDAudioSampleType type, uint32_t channels) override {
        const bool known = rate == bmdAudioSampleRate48kHz && (type == 16 || type == 32);
        return known && (channels == 2 || channels == 8 || channels == 16) ? S_OK : E_INVALIDARG;
    }
    HRESULT DisableAudioInput() override { return S_OK; }
    HRESULT GetAvailableAudioSampleFrameCount(uint32_t* count) override { return *count = 0, S_OK; }
    HRESULT StartStreams() override;
    HRESULT StopStreams() override {
        mRunning = false;
        if (mThread.joinable() && mThread.get_id() != std::this_thread::get_id()) mThread.join();
        return S_OK;
    }
    HRESULT PauseStreams() override { return S_OK; }
    HRESULT FlushStreams() override { return S_OK; }
    HRESULT SetCallback(IDeckLinkInputCallback* callback) override {
        mCallback = callback;
        return S_OK;
    }
    HRESULT GetHardwareReferenceClock(BMDTimeScale, BMDTimeValue*, BMDTimeValue*, BMDTimeValue*) override {
        return E_FAIL;
    }

private:
    static const Mode* find(BMDDisplayMode mode) {
        for (const Mode& m : kModes)
            if (m.code == mode) return &m;
        return nullptr;
    }
    void run();
    // The mode is changed by the caller while the frame thread reads it.
    Mode mode() const {
        std::lock_guard<std::mutex> hold(mModeLock);
        return mMode;
    }
    friend void signalChange(Card& card, uint32_t flags);
    Card& mCard;
    IDeckLinkInputCallback* mCallback = nullptr;
    mutable std::mutex mModeLock;
    Mode mMode = kModes[1];
    std::atomic<BMDPixelFormat> mFormat{bmdFormat8BitYUV};
    bool mDetect = false;
    std::atomic<bool> mRunning{false};
    std::thread mThread;
};

void signalChange(Card& card, uint32_t flags);

class FakeAttributes : public IDeckLinkProfileAttributes {
public:
    explicit FakeAttributes(Card& card) : mCard(card) {}
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT GetFlag(BMDDeckLinkAttributeID id, bool* value) override;
    HRESULT GetInt(BMDDeckLinkAttributeID id, int64_t* value) override;
    HRESULT GetFloat(BMDDeckLinkAttributeID, double*) override { return E_INVALIDARG; }
    HRESULT GetString(BMDDeckLinkAttributeID, const char**) override { return E_INVALIDARG; }

private:
    Card& mCard;
};

struct Card : IDeckLink {
    Card(const char* n, int64_t id, bool in, bool detect, uint8_t r, uint8_t g, uint8_t b)
        : name(n),
          persistentID(id),
          hasInput(in),
          detects(detect),
          red(r),
          green(g),
          blue(b),
          input(*this),
          attributes(*this) {}
    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (hasInput && sameIID(iid, IID_IDeckLinkInput)) return *out = &input, S_OK;
        if (sameIID(iid, IID_IDeckLinkProfileAttributes)) return *out = &attributes, S_OK;
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT GetModelName(const char** model) override { return *model = strdup(name), S_OK; }
    HRESULT GetDisplayName(const char** display) override { return *display = strdup(name), S_OK; }

    const char* name;
    int64_t persistentID;
    bool hasInput, detects;
    std::atomic<bool> unplugged{false};
    uint8_t red, green, blue;
    FakeInput input;
    FakeAttributes attributes;
};

HRESULT FakeAttributes::GetFlag(BMDDeckLinkAttributeID id, bool* value) {
    if (id != BMDDeckLinkSupportsInputFormatDetection) return E_FAIL;
    *value = mCard.detects;
    return S_OK;
}
HRESULT FakeAttributes::GetInt(BMDDeckLinkAttributeID id, int64_t* value) {
    if (id != BMDDeckLinkPersistentID) return E_FAIL;
    *value = mCard.persistentID;
    return S_OK;
}

HRESULT FakeInput::GetDisplayModeIterator(IDeckLinkDisplayModeIterator** iterator) {
    *iterator = new FakeIterator();
    return S_OK;
}

HRESULT FakeInput::EnableVideoInput(BMDDisplayMode mode, BMDPixelFormat format, BMDVideoInputFlags flags) {
    const char* refuse = std::getenv("HV_FAKE_DECKLINK_REFUSE_V210");
    if (format == bmdFormat10BitYUV && !mCard.detects && refuse && *refuse == '1') return E_FAIL;
    for (const Mode& m : kModes)
        if (m.code == mode) {
            std::lock_guard<std::mutex> hold(mModeLock);
            mMode = m;
        }
    mFormat.store(format);
    if (const char* path = std::getenv("HV_FAKE_DECKLINK_LOG"))
        if (FILE* log = std::fopen(path, "a")) {
            std::fprintf(log, "enable %lld %c%c%c%c\n", (long long)mCard.persistentID, char(format >> 24),
                         char(format >> 16), char(format >> 8), char(format));
            std::fclose(log);
        }
    mDetect = flags & bmdVideoInputEnableFormatDetection;
    return S_OK;
}

HRESULT FakeInput::StartStreams() {
    if (mRunning) return S_OK;  // a restart after a format change: the thread reads the new format
    mRunning = true;
    mThread = std::thread([this] { run(); });
    return S_OK;
}

void FakeInput::run() {
    FILE* log = nullptr;
    if (const char* path = std::getenv("HV_FAKE_DECKLINK_LOG")) log = std::fopen(path, "a");
    BMDTimeValue time = 0;  // in 1/60000 s
    auto next = std::chrono::steady_clock::now();
    // The picture is made again only when the input's size or format changed.
    std::unique_ptr<FakeFrame> frame;
    while (mRunning) {
        const Mode current = mode();
        const BMDPixelFormat format = mFormat;
        if (frame && frame->sameAs(current.width, current.height, format))
            frame->setTime(time);
        else
            frame = std::make_unique<FakeFrame>(current.width, current.height, format, mCard.red, mCard.green,
                                                mCard.blue, time);
        FakeAudio audio(time);
        if (mCallback && !mCard.unplugged) mCallback->VideoInputFrameArrived(frame.get(), &audio);
        if (frame->accessed()) {
            std::fprintf(stderr, "fake decklink: the callback left a frame's buffer open\n");
            std::abort();
        }
        if (log) {
            std::fprintf(log, "frame %lld %lld\n", (long long)mCard.persistentID,
                         (long long)(time * 1000000000 / 60000));
            std::fflush(log);
        }
        time += 1001;
        next += std::chrono::microseconds(16683);
        std::this_thread::sleep_until(next);
    }
    if (log) std::fclose(log);
}

class FakeDiscovery : public IDeckLinkDiscovery {
public:
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT InstallDeviceNotifications(IDeckLinkDeviceNotificationCallback* callback) override {
        installed() = callback;
        for (Card* card : cards()) callback->DeckLinkDeviceArrived(card);
        if (const char* file = std::getenv("HV_FAKE_DECKLINK_UNPLUG"); file && *file)
            std::thread([path = std::string(file)] { watchUnplugs(path); }).detach();
        return S_OK;
    }
    // Runs for the rest of the process, as the driver's own threads do.
    static void watchUnplugs(const std::string& path) {
        for (;;) {
            std::ifstream in(path);
            long long id = 0;
            while (in >> id)
                for (Card* card : cards())
                    if (card->persistentID == id && !card->unplugged.exchange(true) && installed())
                        installed()->DeckLinkDeviceRemoved(card);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    static IDeckLinkDeviceNotificationCallback*& installed() {
        static IDeckLinkDeviceNotificationCallback* callback = nullptr;
        return callback;
    }
    HRESULT UninstallDeviceNotifications() override { return S_OK; }
    // The cards live as long as the process, removed ones too (a removal only
    // tells the callback), and so does their list: the studio may still hold
    // a card while the process ends.
    static std::vector<Card*>& cards() {
        static std::vector<Card*>& all =
            *new std::vector<Card*>{new Card("Fake Recorder Auto", 1111, true, true, 0, 200, 0),
                                    new Card("Fake Recorder Modes", 2222, true, false, 200, 0, 200),
                                    new Card("Fake Encoder", 3333, false, false, 0, 0, 0)};
        return all;
    }
};

// A frame's buffer with access started: read for the source, written for the
// destination (no bytes when the frame offers no buffer or refuses access).
class BufferAccess {
public:
    BufferAccess(IDeckLinkVideoFrame* frame, BMDBufferAccessFlags flags) : mFlags(flags) {
        void* out = nullptr;
        if (frame->QueryInterface(iidOf(IID_IDeckLinkVideoBuffer), &out) != S_OK || !out) return;
        mBuffer = static_cast<IDeckLinkVideoBuffer*>(out);
        if (mBuffer->StartAccess(flags) != S_OK) return;
        mStarted = true;
        if (mBuffer->GetBytes(&mBytes) != S_OK) mBytes = nullptr;
    }
    ~BufferAccess() {
        if (mStarted) mBuffer->EndAccess(mFlags);
        if (mBuffer) mBuffer->Release();
    }
    BufferAccess(const BufferAccess&) = delete;
    BufferAccess& operator=(const BufferAccess&) = delete;
    uint8_t* bytes() const { return static_cast<uint8_t*>(mBytes); }

private:
    BMDBufferAccessFlags mFlags;
    IDeckLinkVideoBuffer* mBuffer = nullptr;
    bool mStarted = false;
    void* mBytes = nullptr;
};

// Converts r210 into 2vuy of the same size (the only conversion the studio asks for).
class FakeConversion : public IDeckLinkVideoConversion {
public:
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT ConvertFrame(IDeckLinkVideoFrame* source, IDeckLinkVideoFrame* destination) override {
        if (destination->GetPixelFormat() != bmdFormat8BitYUV || source->GetPixelFormat() != bmdFormat10BitRGB)
            return E_FAIL;
        if (destination->GetWidth() != source->GetWidth() || destination->GetHeight() != source->GetHeight())
            return E_INVALIDARG;
        const BufferAccess from(source, bmdBufferAccessRead), to(destination, bmdBufferAccessWrite);
        if (!from.bytes() || !to.bytes()) return E_FAIL;
        const long w = source->GetWidth(), h = source->GetHeight();
        for (long y = 0; y < h; ++y)
            for (long x = 0; x + 1 < w; x += 2) {
                const uint8_t* p = from.bytes() + y * source->GetRowBytes() + x * 4;
                const uint32_t v = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
                // Ten bits each: R in bits 20–29, G in 10–19, B in 0–9.
                const double r = (v >> 20 & 0x3ff) / 4.0, g = (v >> 10 & 0x3ff) / 4.0, b = (v & 0x3ff) / 4.0;
                uint8_t* q = to.bytes() + y * destination->GetRowBytes() + x * 2;
                const int Y = int(16 + (0.2126 * r + 0.7152 * g + 0.0722 * b) * 219 / 255 + 0.5);
                q[0] = uint8_t(128 + (-0.1146 * r - 0.3854 * g + 0.5 * b) * 224 / 255 + 0.5);
                q[1] = uint8_t(Y);
                q[2] = uint8_t(128 + (0.5 * r - 0.4542 * g - 0.0458 * b) * 224 / 255 + 0.5);
                q[3] = uint8_t(Y);
            }
        return S_OK;
    }
    HRESULT ConvertNewFrame(IDeckLinkVideoFrame*, BMDPixelFormat, BMDColorspace, IDeckLinkVideoBuffer*,
                            IDeckLinkVideoFrame** destination) override {
        *destination = nullptr;
        return E_NOTIMPL;
    }
};

void signalChange(Card& card, uint32_t flags) {
    FakeMode mode(card.input.mode());
    if (card.input.mCallback)
        card.input.mCallback->VideoInputFormatChanged(bmdVideoInputColorspaceChanged, &mode, flags);
}

Card* cardWithID(long long id) {
    for (Card* card : FakeDiscovery::cards())
        if (card->persistentID == id) return card;
    return nullptr;
}

// One colour space, 3D or not, and no more than one bit depth.
bool flagsTheDriverSends(uint32_t flags) {
    const uint32_t space = flags & (bmdDetectedVideoInputYCbCr422 | bmdDetectedVideoInputRGB444);
    const uint32_t depth = flags & (bmdDetectedVideoInput12BitDepth | bmdDetectedVideoInput10BitDepth |
                                    bmdDetectedVideoInput8BitDepth);
    const uint32_t known = space | depth | (flags & bmdDetectedVideoInputDualStream3D);
    const auto oneBit = [](uint32_t v) { return v != 0 && (v & (v - 1)) == 0; };
    return known == flags && oneBit(space) && (depth == 0 || oneBit(depth));
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void FakeDeckLinkRemoveCard(long long id) {
    if (Card* card = cardWithID(id))
        if (FakeDiscovery::installed()) FakeDiscovery::installed()->DeckLinkDeviceRemoved(card);
}

extern "C" __attribute__((visibility("default"))) int FakeDeckLinkSignalChange(long long id, unsigned flags) {
    Card* card = cardWithID(id);
    if (!card || !flagsTheDriverSends(flags)) return -1;
    signalChange(*card, flags);
    return 0;
}

extern "C" __attribute__((visibility("default"))) IDeckLinkDiscovery* CreateDeckLinkDiscoveryInstance_0003() {
    return new FakeDiscovery();
}

extern "C" __attribute__((visibility("default"))) IDeckLinkVideoConversion* CreateVideoConversionInstance_0002() {
    return new FakeConversion();
}
