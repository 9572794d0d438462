#pragma once
// What the studio reports about itself and the system it runs on: the
// application's version, the machine's model (DMI), the system's version
// (os-release) and the version of an installed component's bundle.
#include <string>

namespace hv {

// The numeric version of the bundle at `path`: its "CFBundleVersion" read as
// up to four integers a.b.c.d = a + b·0.1 + c·0.01 + d·0.0001; 0 when the path
// is empty or the bundle has no readable version. A bundle's information is
// the file "Contents/Info.plist" (an XML property list) or "Info.json" in it.
double GetBundleVersion(const std::string& path);
// The number a version text stands for, as above.
double bundleVersionNumber(const std::string& version);

namespace sysinfo {

// The application's short version string.
std::string appVersion();
// The machine's model: DMI product name (with vendor when known), else "unknown".
std::string hardwareModel();
std::string hardwareModelFrom(const std::string& dmiFolder);
// The system's version as major.minor.patch from os-release (VERSION_ID,
// padded with zeros), else the kernel release.
std::string systemVersionString();
std::string systemVersionFrom(const std::string& osReleaseText);

}  // namespace sysinfo

// The operating-system flags other subsystems read to pick styles: this
// system counts as the newest release, so all are set.
inline bool runningOn1012OrLater = true;
inline bool runningOn1014OrLater = true;
inline bool runningOn1015OrLater = true;

}  // namespace hv
