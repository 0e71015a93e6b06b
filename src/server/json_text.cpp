/*
 * Writes Json as text in two layouts. dump_line puts everything on one line, with ", " and ": "
 * separators and non-ASCII text kept as it is. dump_indented uses two-space indentation and
 * escapes non-ASCII text when asked. Both recurse through arrays and objects. Both write doubles
 * through write_double and every other scalar, and every key, through the library's dump, which
 * replaces invalid UTF-8 rather than throwing. Members appear in the Json's own iteration order.
 */
#include "server/json_text.h"

#include <charconv>
#include <cmath>
#include <string_view>

namespace vq {
namespace {

// A double in its shortest round-trip form, written the way the clients and stored files
// expect: fixed notation for decimal exponents from -4 to 15 ("0.0001", "1750042215.40546",
// "3.0"), scientific outside it ("1e-05", "1e+16").
void write_double(double v, std::string& out) {
  // NaN and the infinities have no JSON form, so they are written as null.
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  char buf[64];
  // Without a precision, to_chars gives the shortest digits that round-trip. 1750042215.40546
  // becomes "1.75004221540546e+09", giving the digits "175004221540546" and the exponent 9.
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  bool negative = false;
  if (!sci.empty() && sci.front() == '-') {
    negative = true;
    sci.remove_prefix(1);
  }
  const auto epos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, epos)) {
    if (c != '.') digits.push_back(c);
  }
  int exponent = std::stoi(std::string(sci.substr(epos + 1)));
  if (negative) out.push_back('-');
  const int n = static_cast<int>(digits.size());
  // Scientific form keeps at least two exponent digits, so 0.00001 gives "1e-05".
  if (exponent < -4 || exponent >= 16) {
    out.push_back(digits[0]);
    if (n > 1) {
      out.push_back('.');
      out.append(digits, 1, std::string::npos);
    }
    out.push_back('e');
    out.push_back(exponent < 0 ? '-' : '+');
    const int a = std::abs(exponent);
    if (a < 10) out.push_back('0');
    out += std::to_string(a);
  } else if (exponent >= n - 1) {
    out += digits;
    out.append(static_cast<std::size_t>(exponent - (n - 1)), '0');
    out += ".0";
  } else if (exponent >= 0) {
    out.append(digits, 0, static_cast<std::size_t>(exponent + 1));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(exponent + 1), std::string::npos);
  } else {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
  }
}

void write_scalar(const Json& v, std::string& out, bool ensure_ascii) {
  if (v.is_number_float()) {
    write_double(v.get<double>(), out);
  } else {
    out += v.dump(-1, ' ', ensure_ascii, Json::error_handler_t::replace);
  }
}

void write_string(const std::string& s, std::string& out, bool ensure_ascii) {
  out += Json(s).dump(-1, ' ', ensure_ascii, Json::error_handler_t::replace);
}

void write_line(const Json& v, std::string& out) {
  if (v.is_object()) {
    out += '{';
    bool first = true;
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (!first) out += ", ";
      first = false;
      write_string(it.key(), out, false);
      out += ": ";
      write_line(it.value(), out);
    }
    out += '}';
  } else if (v.is_array()) {
    out += '[';
    bool first = true;
    for (const auto& item : v) {
      if (!first) out += ", ";
      first = false;
      write_line(item, out);
    }
    out += ']';
  } else {
    write_scalar(v, out, false);
  }
}

// Empty containers stay "{}" or "[]". Otherwise each item goes on its own line, indented
// 2*(depth+1) spaces, and the closing bracket is indented 2*depth.
void write_indented(const Json& v, std::string& out, bool ensure_ascii, int depth) {
  const bool object = v.is_object();
  if ((object || v.is_array()) && !v.empty()) {
    out += object ? '{' : '[';
    bool first = true;
    const std::string inner(static_cast<std::size_t>(2 * (depth + 1)), ' ');
    for (auto it = v.begin(); it != v.end(); ++it) {
      out += first ? "\n" : ",\n";
      first = false;
      out += inner;
      if (object) {
        write_string(it.key(), out, ensure_ascii);
        out += ": ";
      }
      write_indented(it.value(), out, ensure_ascii, depth + 1);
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

}  // namespace

std::string dump_line(const Json& value) {
  std::string out;
  write_line(value, out);
  return out;
}

std::string dump_indented(const Json& value, bool ensure_ascii) {
  std::string out;
  write_indented(value, out, ensure_ascii, 0);
  return out;
}

}  // namespace vq
