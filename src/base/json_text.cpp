/*
 * Serializes nlohmann JSON values to text with its own code: a one-line form using ", " and ": "
 * separators, and an indented form with two spaces per level. Strings go through
 * write_valid_string, which copies runs of ordinary bytes in one append and escapes the rest, and
 * they fall back to the library's dump with U+FFFD replacement only when the bytes are not valid
 * UTF-8. Integers go through std::to_chars, and doubles get a shortest round-trip form laid out as
 * fixed or scientific by decimal exponent.
 */
#include "base/json_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace vq {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void append_u_escape(unsigned unit, std::string& out) {
  const char esc[6] = {
      '\\', 'u', kHex[(unit >> 12) & 0xF], kHex[(unit >> 8) & 0xF], kHex[(unit >> 4) & 0xF], kHex[unit & 0xF]};
  out.append(esc, 6);
}

// The length of the valid UTF-8 sequence at p[0..n) and its code point, or 0 when the bytes
// there are not one (overlong forms, surrogates and code points past U+10FFFF included).
std::size_t utf8_sequence(const unsigned char* p, std::size_t n, unsigned& cp) {
  // Lead bytes 0x80 to 0xC1 and 0xF5 up fall through to 0: stray continuation bytes, overlong
  // two-byte leads, and code points past U+10FFFF.
  const unsigned c = p[0];
  // The i < n test makes a sequence cut off at the end of the text invalid.
  auto cont = [&](std::size_t i, unsigned lo, unsigned hi) { return i < n && p[i] >= lo && p[i] <= hi; };
  if (c >= 0xC2 && c <= 0xDF) {
    if (!cont(1, 0x80, 0xBF)) return 0;
    cp = ((c & 0x1F) << 6) | (p[1] & 0x3F);
    return 2;
  }
  if (c >= 0xE0 && c <= 0xEF) {
    // After E0 the second byte must be at least A0, which rules out overlong forms; after ED it
    // must be at most 9F, which keeps surrogates U+D800 to U+DFFF out.
    const unsigned lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
    if (!cont(1, lo, hi) || !cont(2, 0x80, 0xBF)) return 0;
    cp = ((c & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F);
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    // After F0 the second byte must be at least 90 (no overlong forms), and after F4 at most 8F,
    // so nothing goes past U+10FFFF.
    const unsigned lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
    if (!cont(1, lo, hi) || !cont(2, 0x80, 0xBF) || !cont(3, 0x80, 0xBF)) return 0;
    cp = ((c & 0x07) << 18) | ((p[1] & 0x3F) << 12) | ((p[2] & 0x3F) << 6) | (p[3] & 0x3F);
    return 4;
  }
  return 0;
}

// Escapes as nlohmann::json writes them: the short escapes, \u00XX for other control
// characters and, with ensure_ascii, \uXXXX (surrogate pairs past U+FFFF) from U+007F up.
// Returns false, having written nothing, when the text is not valid UTF-8.
bool write_valid_string(std::string_view s, std::string& out, bool ensure_ascii) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  // The starting length lets a failure roll out back to exactly what it held before.
  const std::size_t start = out.size();
  out.push_back('"');
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < n;) {
    const unsigned c = p[i];
    // Printable ASCII is not copied here; it stays in the pending run and is appended together
    // with its neighbours.
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      unsigned cp = 0;
      const std::size_t len = utf8_sequence(p + i, n - i, cp);
      if (len == 0) {
        out.resize(start);
        return false;
      }
      // Without ensure_ascii a valid multibyte sequence stays in the run and is copied as it is.
      if (ensure_ascii) {
        out.append(s.data() + run, i - run);
        if (cp <= 0xFFFF) {
          append_u_escape(cp, out);
        } else {
          append_u_escape(0xD7C0u + (cp >> 10), out);
          append_u_escape(0xDC00u + (cp & 0x3FFu), out);
        }
        run = i + len;
      }
      i += len;
      continue;
    }
    out.append(s.data() + run, i - run);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c == 0x7F && !ensure_ascii) {
          out.push_back(static_cast<char>(c));
        } else {
          append_u_escape(c, out);
        }
    }
    // The run restarts just past the escaped byte.
    run = ++i;
  }
  out.append(s.data() + run, n - run);
  out.push_back('"');
  return true;
}

void write_string(std::string_view s, std::string& out, bool ensure_ascii) {
  if (write_valid_string(s, out, ensure_ascii)) return;
  // Invalid UTF-8 is rare (what clients send is repaired on arrival); the library's own
  // replacement rules decide how many U+FFFD characters such a string gets.
  out += Json(std::string(s)).dump(-1, ' ', ensure_ascii, Json::error_handler_t::replace);
}

void write_scalar(const Json& v, std::string& out, bool ensure_ascii) {
  switch (v.type()) {
    case Json::value_t::string:
      write_string(v.get_ref<const std::string&>(), out, ensure_ascii);
      break;
    case Json::value_t::number_integer:
      append_integer(v.get<std::int64_t>(), out);
      break;
    case Json::value_t::number_unsigned:
      append_unsigned(v.get<std::uint64_t>(), out);
      break;
    case Json::value_t::number_float:
      append_double(v.get<double>(), out);
      break;
    case Json::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      break;
    case Json::value_t::null:
      out += "null";
      break;
    default:
      // Types not handled above, such as binary, are left to the library's dump.
      out += v.dump(-1, ' ', ensure_ascii, Json::error_handler_t::replace);
  }
}

}  // namespace

void append_integer(long long value, std::string& out) {
  // 24 bytes hold the longest long long, "-9223372036854775808", which is 20 characters.
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, res.ptr);
}

void append_unsigned(unsigned long long value, std::string& out) {
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, res.ptr);
}

// A double in its shortest round-trip form, written the way the clients and stored files
// expect: fixed notation for decimal exponents from -4 to 15 ("0.0001", "1750042215.40546",
// "3.0"), scientific outside it ("1e-05", "1e+16"); not-a-number and infinities as null.
void append_double(double v, std::string& out) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  char buf[64];
  // Scientific to_chars without a precision gives the shortest digits that read back as the same
  // double; 1750042215.40546 becomes "1.75004221540546e+09".
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const char* p = buf;
  if (*p == '-') {
    out.push_back('-');
    ++p;
  }
  // "d[.ddd]e±XX": the significant digits, then the decimal exponent.
  char digits[32];
  int n = 0;
  // The decimal point is dropped, so that example leaves the 15 digits "175004221540546" with
  // exponent 9; a shortest double needs at most 17 digits.
  for (; *p != 'e'; ++p) {
    if (*p != '.') digits[n++] = *p;
  }
  ++p;
  if (*p == '+') ++p;
  int exponent = 0;
  std::from_chars(p, res.ptr, exponent);
  // The exponent is padded to two digits, so 1e-5 is written as "1e-05" and 1e16 as "1e+16".
  if (exponent < -4 || exponent >= 16) {
    out.push_back(digits[0]);
    if (n > 1) {
      out.push_back('.');
      out.append(digits + 1, static_cast<std::size_t>(n - 1));
    }
    out.push_back('e');
    out.push_back(exponent < 0 ? '-' : '+');
    const int a = std::abs(exponent);
    if (a < 10) out.push_back('0');
    append_integer(a, out);
  } else if (exponent >= n - 1) {
    out.append(digits, static_cast<std::size_t>(n));
    out.append(static_cast<std::size_t>(exponent - (n - 1)), '0');
    out += ".0";
  } else if (exponent >= 0) {
    // With exponent 9 and 15 digits, the first 10 digits go before the point and the other 5 after
    // it: "1750042215.40546".
    out.append(digits, static_cast<std::size_t>(exponent + 1));
    out.push_back('.');
    out.append(digits + exponent + 1, static_cast<std::size_t>(n - exponent - 1));
  } else {
    // For 0.0001, "1e-04" gives exponent −4: "0.", then 3 zeros, then "1".
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out.append(digits, static_cast<std::size_t>(n));
  }
}

// Non-ASCII characters are copied as they are and only control characters, quotes and backslashes
// are escaped.
void append_string(std::string_view text, std::string& out) { write_string(text, out, false); }

void append_line(const Json& v, std::string& out) {
  if (v.is_object()) {
    out += '{';
    bool first = true;
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (!first) out += ", ";
      first = false;
      write_string(it.key(), out, false);
      out += ": ";
      append_line(it.value(), out);
    }
    out += '}';
  } else if (v.is_array()) {
    out += '[';
    bool first = true;
    for (const auto& item : v) {
      if (!first) out += ", ";
      first = false;
      append_line(item, out);
    }
    out += ']';
  } else {
    write_scalar(v, out, false);
  }
}

void append_indented(const Json& v, std::string& out, bool ensure_ascii, int depth) {
  const bool object = v.is_object();
  // Empty objects and arrays skip the line breaks and come out as "{}" and "[]".
  if ((object || v.is_array()) && !v.empty()) {
    out += object ? '{' : '[';
    bool first = true;
    // Members sit two spaces deeper than their container, and the closing bracket returns to the
    // container's own indent.
    const auto inner = static_cast<std::size_t>(2 * (depth + 1));
    for (auto it = v.begin(); it != v.end(); ++it) {
      out += first ? "\n" : ",\n";
      first = false;
      out.append(inner, ' ');
      if (object) {
        write_string(it.key(), out, ensure_ascii);
        out += ": ";
      }
      append_indented(it.value(), out, ensure_ascii, depth + 1);
    }
    out += '\n';
    out.append(static_cast<std::size_t>(2 * depth), ' ');
    out += object ? '}' : ']';
  } else if (object) {
    out += "{}";
  } else if (v.is_array()) {
    out += "[]";
  } else {
    write_scalar(v, out, ensure_ascii);
  }
}

std::string dump_line(const Json& value) {
  std::string out;
  append_line(value, out);
  return out;
}

std::string dump_indented(const Json& value, bool ensure_ascii) {
  std::string out;
  append_indented(value, out, ensure_ascii, 0);
  return out;
}

}  // namespace vq
