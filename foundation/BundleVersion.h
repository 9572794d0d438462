#pragma once
// The version of an installed component's bundle (the studio's helpers and
// plug-ins are installed as bundles with an information file).
#include <string>

namespace hv {

// The numeric version of the bundle at `path`: its "CFBundleVersion" read as
// up to four integers a.b.c.d = a + b·0.1 + c·0.01 + d·0.0001; 0 when the path
// is empty or the bundle has no readable version. A bundle's information is
// the file "Contents/Info.plist" (an XML property list) or "Info.json" in it.
double GetBundleVersion(const std::string& path);
// The number a version text stands for, as above.
double bundleVersionNumber(const std::string& version);

}  // namespace hv
