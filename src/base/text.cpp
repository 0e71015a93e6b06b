/*
 * Code-point-aware text helpers. Lengths and prefixes are computed by counting lead bytes.
 * Trimming and word splitting decode UTF-8 with ICU macros and test each code point against
 * Unicode white space plus the ASCII information separators. Lower-casing goes through an ICU
 * UnicodeString.
 */
#include "base/text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <stdexcept>

namespace vq {

std::size_t utf8_length(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) {
    // Counts every byte that is not a continuation byte (10xxxxxx), so "é" (C3 A9) counts as 1.
    if ((c & 0xC0) != 0x80) ++n;
  }
  return n;
}

std::string utf8_prefix(std::string_view s, std::size_t n) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      // Cuts at the lead byte of code point n+1, so n = 0 gives an empty string. A shorter text is
      // returned whole.
      if (count == n) return std::string(s.substr(0, i));
      ++count;
    }
  }
  return std::string(s);
}

bool is_unicode_space(char32_t c) {
  // White space in the Unicode sense, plus the four information separators that
  // common string libraries also strip.
  return u_isUWhiteSpace(static_cast<UChar32>(c)) || (c >= 0x1C && c <= 0x1F);
}

std::string_view trim_view(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  int32_t len = static_cast<int32_t>(s.size());
  int32_t begin = 0;
  while (begin < len) {
    int32_t i = begin;
    UChar32 c;
    U8_NEXT(p, i, len, c);
    // Ill-formed UTF-8 decodes to a negative value, which stops trimming at that point, just like
    // a non-space character.
    if (c < 0 || !is_unicode_space(static_cast<char32_t>(c))) break;
    begin = i;
  }
  int32_t end = len;
  while (end > begin) {
    int32_t i = end;
    UChar32 c;
    U8_PREV(p, 0, i, c);
    if (c < 0 || !is_unicode_space(static_cast<char32_t>(c))) break;
    end = i;
  }
  return s.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

std::string trim(std::string_view s) { return std::string(trim_view(s)); }

std::pair<std::string, std::string> split_first_word(std::string_view text) {
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  const auto len = static_cast<int32_t>(text.size());
  int32_t i = 0;
  int32_t word_end = len;
  while (i < len) {
    const int32_t at = i;
    UChar32 c;
    U8_NEXT(p, i, len, c);
    if (c >= 0 && is_unicode_space(static_cast<char32_t>(c))) {
      // word_end is the byte offset where the first space starts, taken before U8_NEXT moved i
      // past it.
      word_end = at;
      break;
    }
  }
  if (word_end == len) return {std::string(text), ""};
  int32_t rest = word_end;
  while (rest < len) {
    int32_t next = rest;
    UChar32 c;
    U8_NEXT(p, next, len, c);
    if (c < 0 || !is_unicode_space(static_cast<char32_t>(c))) break;
    rest = next;
  }
  return {std::string(text.substr(0, static_cast<std::size_t>(word_end))),
          std::string(text.substr(static_cast<std::size_t>(rest)))};
}

std::string unicode_lower(const std::string& s) {
  std::string out;
  // The root locale applies language-neutral case rules, so the result does not depend on a
  // language-specific mapping such as Turkish dotted and dotless i.
  icu::UnicodeString::fromUTF8(s).toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

}  // namespace vq
