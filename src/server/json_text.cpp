#include "server/json_text.h"

namespace vq {
namespace {

void write_line(const Json& v, std::string& out) {
  if (v.is_object()) {
    out += '{';
    bool first = true;
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (!first) out += ", ";
      first = false;
      out += Json(it.key()).dump(-1, ' ', false, Json::error_handler_t::replace);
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
    out += v.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
}

}  // namespace

std::string dump_line(const Json& value) {
  std::string out;
  write_line(value, out);
  return out;
}

std::string dump_indented(const Json& value, bool ensure_ascii) {
  return value.dump(2, ' ', ensure_ascii, Json::error_handler_t::replace);
}

}  // namespace vq
