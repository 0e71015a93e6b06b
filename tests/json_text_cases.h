/*
 * Builds, in a fixed order, the list of Json values that the JSON text table tests render and
 * compare by position against rows of captured output. Strings come first, then null and the
 * booleans, signed and unsigned integers, doubles including NaN and the infinities, and last the
 * empty, mixed and deeply nested containers. Rows are matched only by index, so inserting,
 * removing or reordering a value here shifts every later expected row.
 */
#pragma once
// Values that exercise every rule of the JSON text writer: member order, separators, escapes,
// invalid UTF-8, non-ASCII with and without ASCII escapes, integers at their limits, doubles in
// both notations, and empty and nested containers.
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "base/json_text.h"

namespace vq::test {

inline std::vector<Json> json_text_cases() {
  std::vector<Json> out;
  std::string controls;
  for (int c = 0; c < 0x20; ++c) controls.push_back(static_cast<char>(c));
  controls += "\x7f/\\\"'";
  // The last entry passes its length of 10 explicitly, so the embedded NUL stays in the string
  // instead of ending the literal there.
  const std::vector<std::string> strings = {
      "",
      "plain text",
      controls,
      "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80 \xef\xbf\xbf \xc2\x80",
      "a\xff" "b",
      "\xc3",
      "\xe2\x82" "x",
      "\xed\xa0\x80",
      "\xc0\xaf",
      "ok \xf0\x9f\x98 \xe2\x82\xac \x80\x80 end",
      "\xf4\x90\x80\x80",
      std::string("nul\0inside", 10),
  };
  for (const auto& s : strings) out.emplace_back(s);

  out.emplace_back(nullptr);
  out.emplace_back(true);
  out.emplace_back(false);
  for (std::int64_t i : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{42}, std::int64_t{1750042215123},
                         std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()}) {
    out.emplace_back(i);
  }
  out.emplace_back(std::numeric_limits<std::uint64_t>::max());
  // One past the int64 maximum, so it fits only the unsigned type.
  out.emplace_back(std::uint64_t{9223372036854775808ULL});
  for (double d : {0.0, -0.0, 3.0, 100.0, 0.1, -2.5, 1e-4, 1e-5, 1.5e-7, 0.00012345, 1e15, 1e16, 1.2345e16,
                   123456789012345.0, 1234567890123456.0, 7641663221391731.0, 1750042215.40546, 123456.789,
                   0.6499999999999999, 1e22, 5e-324, 1.7976931348623157e308, -1e-300, 2.2250738585072014e-308,
                   std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                   -std::numeric_limits<double>::infinity()}) {
    out.emplace_back(d);
  }

  out.push_back(Json::object());
  out.push_back(Json::array());
  Json nested = Json::object();
  nested["type"] = "ROOM_LIST";
  nested["room_id"] = nullptr;
  nested["payload"] = Json::object();
  nested["payload"]["rooms"] = Json::array();
  nested["payload"]["rooms"].push_back(Json{{"id", "room_1"}, {"players", Json::array({"a", "b"})}, {"empty", Json::object()}});
  nested["payload"]["rooms"].push_back(Json::array({Json::array(), Json::array({1, 2.5, nullptr}), Json::object()}));
  // The key mixes non-ASCII bytes with a quote and a newline, so escaping is exercised on keys as
  // well as on values.
  nested["\xc3\xa9t\xc3\xa9 \"key\"\n"] = "v\xc3\xa9";
  nested["zeta"] = 1;
  nested["alpha"] = 2;  // insertion order, not sorted
  nested["bad\xff key"] = Json::array({"\xe2\x82", true});
  out.push_back(nested);
  Json deep = Json::array();
  Json* cur = &deep;
  for (int i = 0; i < 6; ++i) {
    cur->push_back(Json::object({{"k" + std::to_string(i), Json::array()}}));
    // Moves cur into the array just stored under key kN, so each round nests one level deeper and
    // leaf lands inside the sixth object.
    cur = &(*cur)[0]["k" + std::to_string(i)];
  }
  cur->push_back("leaf");
  out.push_back(deep);
  return out;
}

}  // namespace vq::test
