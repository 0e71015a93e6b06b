#pragma once
// The ban list file: {"banned_ips": [...]}, sorted, two-space indent, non-ASCII escaped,
// no final line feed.
#include <filesystem>
#include <set>
#include <string>

namespace vq::banlist {

// The set held by a ban list file's text. A missing "banned_ips" is an empty set.
// Throws std::runtime_error (with the reason) when the text is not such a file.
std::set<std::string> parse(const std::string& text);

// The file text for a set of addresses.
std::string format(const std::set<std::string>& ips);

// Reads the whole file. Throws std::runtime_error when it cannot be read.
std::string read_file(const std::filesystem::path& file);

}  // namespace vq::banlist
