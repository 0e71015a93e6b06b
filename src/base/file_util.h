#pragma once
// Writing whole files so that a crash never leaves half a file under the final name.
#include <filesystem>
#include <string>

namespace vq {

// Writes `text` to `file` (created or truncated) and forces it to disk. On failure the file is
// removed and a std::runtime_error names the path and the system's reason.
void write_synced_file(const std::filesystem::path& file, const std::string& text);

}  // namespace vq
