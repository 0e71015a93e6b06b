#pragma once
// Cutting a byte stream into lines and decoding them.
#include <string>
#include <string_view>
#include <vector>

namespace vq {

// Appends `data` to `buffer`, then moves every complete line (without its line feed) out of
// the buffer in order; bytes after the last line feed stay in the buffer. Empty lines are kept
// in the result so that callers decide what to skip.
std::vector<std::string> cut_lines(std::string& buffer, std::string_view data);

// Whether every byte is below 0x80.
bool is_ascii(std::string_view bytes);

// Decodes UTF-8, replacing every invalid sequence with U+FFFD, and returns valid UTF-8.
std::string decode_utf8_lossy(std::string_view bytes);

}  // namespace vq
