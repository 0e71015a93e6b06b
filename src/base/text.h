#pragma once
// Small text helpers shared by the handlers: lengths in code points, Unicode trimming,
// and the lookups that treat a payload the way the protocol expects.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "base/json_text.h"

namespace vq {

// Number of Unicode code points of a valid UTF-8 text.
std::size_t utf8_length(std::string_view s);
// The first `n` code points of a UTF-8 text.
std::string utf8_prefix(std::string_view s, std::size_t n);
// Removes Unicode white space at both ends.
std::string trim(std::string_view s);
// The same, as a part of `s`.
std::string_view trim_view(std::string_view s);
bool is_unicode_space(char32_t c);

// Splits at the first run of Unicode white space: the first word and what follows the run
// ("/ban  bob x" gives "/ban" and "bob x"). Without white space the rest is empty.
std::pair<std::string, std::string> split_first_word(std::string_view text);
// The text in lower case by Unicode's rules, independent of the machine's locale.
std::string unicode_lower(const std::string& s);

}  // namespace vq
