#pragma once
// How the NDI helper names a source: the name as text, the guest feeds of the
// video-call program ("HOST (Skype - live Guest One)") and its active-speaker
// feed, and which sources are the studio's own output.
#include <optional>
#include <string>
#include <vector>

namespace hv::ndi_names {

// The longest name or metadata name kept, in bytes.
inline constexpr std::size_t kMaxNameBytes = 256;

// The runtime's name bytes as text: UTF-8 when they are, else Mac Roman,
// else ASCII. Control characters are dropped and the text is cut at
// kMaxNameBytes on a character boundary. Nothing when no text remains.
std::optional<std::string> decodeSourceName(const std::string& bytes);
// Valid UTF-8 without control characters, at most kMaxNameBytes: the same
// cleaning for text that must already be UTF-8 (nothing when it is not).
std::optional<std::string> cleanUTF8(const std::string& text);
bool isValidUTF8(const std::string& text);

// The labels the call program gives its active-speaker feed, in its languages.
const std::vector<std::string>& activeSpeakerLabels();
bool isActiveSpeaker(const std::string& name);

struct GuestName {
    bool refused = false;  // the call program's preview of the local camera: no input
    bool guest = false;    // a guest feed of the call program
    std::string name;      // the display name (the guest's part for a guest feed)
};
// How an NDI name splits into a guest's name.
GuestName splitGuestName(const std::string& name);

// The host part of a source URL: "192.168.1.5" of "192.168.1.5:5961",
// "fe80::1" of "[fe80::1]:5961" (and of a bare IPv6 address).
std::string hostOfURL(const std::string& url);
// The source is the studio's own NDI output: its URL's host is one of this
// machine's addresses and its name ends with "(Halvo Vida)".
bool isOurOutput(const std::string& name, const std::string& url, const std::vector<std::string>& localAddresses);
// The numeric text of every IPv4 and IPv6 address of this machine's interfaces.
std::vector<std::string> localAddresses();

}  // namespace hv::ndi_names
