/*
 * Turns encoded audio into interleaved float samples by running ffmpeg, and measures those
 * samples. Both decoders share one helper that goes through a temporary raw file. The measuring
 * functions take the whole interleaved buffer plus a channel index, and find a frequency either
 * from zero crossings or from a power spectrum. Bare AAC packets carry no framing, so they get an
 * ADTS header each before a decoder can read them.
 */
#include "tests/support/AudioCodecProbe.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <cstring>
#include <fstream>

#include "platform/foundation/Process.h"

namespace hv::test {

namespace {
// The raw samples go to a file beside the input ("a.m4a" gives "a.m4a.f32"), so that directory
// must be writable and two decodes of one file must not overlap.
std::optional<std::vector<float>> decodeWith(const std::filesystem::path& file, int channels,
                                             const std::vector<std::string>& extraInput,
                                             const std::vector<std::string>& filter) {
    const std::filesystem::path raw = file.string() + ".f32";
    std::vector<std::string> argv{"ffmpeg", "-v", "error", "-y"};
    // ffmpeg applies options to the next file named, so these must come before -i to affect
    // reading; the filter and -ac follow it to affect the output.
    argv.insert(argv.end(), extraInput.begin(), extraInput.end());
    argv.insert(argv.end(), {"-i", file.string(), "-map", "0:a:0"});
    argv.insert(argv.end(), filter.begin(), filter.end());
    argv.insert(argv.end(), {"-ac", std::to_string(channels), "-f", "f32le", raw.string()});
    ProcessOptions options;
    options.timeoutSeconds = 60;
    auto result = runProcess(argv, options);
    if (result.exitStatus != 0) return std::nullopt;
    std::ifstream in(raw, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The division drops a trailing partial sample: 10 bytes give 2 floats.
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    std::filesystem::remove(raw);
    return samples;
}
}  // namespace

std::optional<std::vector<float>> decodeToFloat(const std::filesystem::path& file, int channels,
                                                const std::vector<std::string>& extraInput) {
    return decodeWith(file, channels, extraInput, {});
}

std::optional<std::vector<float>> decodeTimelineToFloat(const std::filesystem::path& file, int channels) {
    // Without -copyts ffmpeg shifts the start time, and the trim at 0 could no longer tell priming
    // from sound.
    return decodeWith(file, channels, {"-copyts"}, {"-af", "atrim=start=0"});
}

void writeAdts(const std::filesystem::path& file, const std::vector<std::vector<std::uint8_t>>& packets, int channels,
               int sampleRateIndex) {
    std::ofstream out(file, std::ios::binary);
    for (const auto& p : packets) {
        // The ADTS length counts its own 7 bytes and has 13 bits, split 2, 8 and 3 over three
        // header bytes, so a packet may hold at most 8184 bytes. A 300-byte packet gives 307: 0,
        // then 38, then 3 in the top bits of the sixth byte.
        const std::size_t length = p.size() + 7;
        const std::uint8_t header[7] = {
            0xFF,
            0xF1,                                                               // MPEG-4, no CRC
            std::uint8_t((1 << 6) | (sampleRateIndex << 2) | (channels >> 2)),  // AAC LC
            std::uint8_t(((channels & 3) << 6) | (length >> 11)),
            std::uint8_t((length >> 3) & 0xFF),
            std::uint8_t(((length & 7) << 5) | 0x1F),
            0xFC,
        };
        out.write(reinterpret_cast<const char*>(header), 7);
        out.write(reinterpret_cast<const char*>(p.data()), std::streamsize(p.size()));
    }
}

double measureFrequency(const std::vector<float>& interleaved, int channels, int channel, std::size_t fromFrame,
                        std::size_t toFrame, double sampleRate) {
    const std::size_t frames = interleaved.size() / std::size_t(channels);
    toFrame = std::min(toFrame, frames);
    long first = -1, last = -1;
    int crossings = 0;
    for (std::size_t i = fromFrame + 1; i < toFrame; ++i) {
        const float a = interleaved[(i - 1) * std::size_t(channels) + std::size_t(channel)];
        const float b = interleaved[i * std::size_t(channels) + std::size_t(channel)];
        // Counting zero only on the upper side makes a crossing that lands exactly on 0 count
        // once, and digital silence not at all.
        if (a < 0 && b >= 0) {
            if (first < 0) first = long(i);
            last = long(i);
            ++crossings;
        }
    }
    if (crossings < 2) return 0;
    // Crossings enclose one period fewer than their number: at frames 100, 200 and 300 and 44100
    // Hz, 2 * 44100 / 200 = 441 Hz.
    return (crossings - 1) * sampleRate / double(last - first);
}

double medianFrequency(const std::vector<float>& interleaved, int channels, int channel, double sampleRate,
                       std::size_t windowFrames) {
    const std::size_t frames = interleaved.size() / std::size_t(channels);
    std::vector<double> found;
    // Windows do not overlap and a short tail is ignored; windowFrames must be above 0 or the loop
    // never advances.
    for (std::size_t from = 0; from + windowFrames <= frames; from += windowFrames) {
        const double f = measureFrequency(interleaved, channels, channel, from, from + windowFrames, sampleRate);
        // A window with fewer than two crossings reports 0 and is left out, so silence cannot drag
        // the median down.
        if (f > 0) found.push_back(f);
    }
    if (found.empty()) return 0;
    std::nth_element(found.begin(), found.begin() + long(found.size() / 2), found.end());
    return found[found.size() / 2];
}

namespace {
// The power of `frequency` in the windowed frames (Goertzel).
double powerAt(const std::vector<double>& windowed, double frequency, double sampleRate) {
    const double k = 2 * std::cos(2 * M_PI * frequency / sampleRate);
    double s1 = 0, s2 = 0;
    for (double v : windowed) {
        const double s = v + k * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return s1 * s1 + s2 * s2 - k * s1 * s2;
}

// The best of `frequencies` by their power summed over the windows.
double loudestOf(const std::vector<std::vector<double>>& windows, double from, double to, double step,
                 double sampleRate) {
    // Starting below any real power lets the first candidate win on silence, so the result is then
    // `from`; ties keep the lower frequency.
    double best = from, bestPower = -1;
    for (double f = from; f <= to; f += step) {
        double power = 0;
        for (const auto& window : windows) power += powerAt(window, f, sampleRate);
        if (power > bestPower) best = f, bestPower = power;
    }
    return best;
}
}  // namespace

double spectrumPeak(const std::vector<float>& interleaved, int channels, int channel, double sampleRate, double lowHz,
                    double highHz) {
    constexpr std::size_t kWindow = 16384, kMostWindows = 16;
    const std::size_t frames = interleaved.size() / std::size_t(channels);
    if (frames < kWindow) return 0;
    const std::size_t count = std::min(kMostWindows, frames / kWindow);
    // Spreads the windows so the last ends at or just before the end: 40000 frames give 2 windows,
    // 23616 apart. The max avoids dividing by zero for a single window.
    const std::size_t stride = (frames - kWindow) / std::max<std::size_t>(1, count - 1);
    std::vector<std::vector<double>> windows;
    for (std::size_t w = 0; w < count; ++w) {
        std::vector<double> windowed(kWindow);
        for (std::size_t i = 0; i < kWindow; ++i) {
            // Fading both ends to zero keeps the cut edges from spreading power into other
            // frequencies.
            const double hann = 0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(kWindow - 1));
            windowed[i] = hann * interleaved[(w * stride + i) * std::size_t(channels) + std::size_t(channel)];
        }
        windows.push_back(std::move(windowed));
    }
    // Whole hertz first (the window's main lobe is wider than 2 Hz), then tenths around the best.
    const double coarse = loudestOf(windows, lowHz, highHz, 1.0, sampleRate);
    // Reaches past the neighbouring whole hertz on both sides but stays in the caller's range: 440
    // searches 438.5 to 441.5.
    return loudestOf(windows, std::max(lowHz, coarse - 1.5), std::min(highHz, coarse + 1.5), 0.1, sampleRate);
}

// The returned index counts from the start of the sound, not from `fromFrame`.
long firstFrameAbove(const std::vector<float>& interleaved, int channels, int channel, float threshold,
                     std::size_t fromFrame) {
    const std::size_t frames = interleaved.size() / std::size_t(channels);
    for (std::size_t i = fromFrame; i < frames; ++i) {
        if (std::fabs(interleaved[i * std::size_t(channels) + std::size_t(channel)]) >= threshold) return long(i);
    }
    return -1;
}

}  // namespace hv::test
