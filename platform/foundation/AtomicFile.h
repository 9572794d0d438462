#pragma once
// Writing a whole file so that a crash at any moment leaves either the old file
// or the new one: the bytes go to a temporary file beside it
// ("<name>.tmp-<pid>-<n>"), are flushed to the disk, renamed over the file, and
// the folder is flushed.
#include <filesystem>
#include <string>
#include <string_view>

namespace hv {

// Writes `bytes` to `file` (folders made as needed; the file gets mode 0600).
// Returns an error text, empty on success.
std::string writeFileAtomically(const std::filesystem::path& file, std::string_view bytes);

// The whole of `file`; empty when it is missing or cannot be read.
std::string readWholeFile(const std::filesystem::path& file);

// The start of the temporary names used for `file`.
std::string atomicTemporaryPrefix(const std::filesystem::path& file);

}  // namespace hv
