/*
 * Checks the protocol's text layer: cutting a byte stream into newline-ended lines across separate
 * reads, turning invalid UTF-8 into replacement characters, and the exact JSON text the server
 * writes. The JSON cases fix both forms byte for byte: the one-line form with a blank after each
 * comma and colon, and the indented form with two-space steps, including how doubles and integers
 * are spelled.
 */
#include <gtest/gtest.h>

#include "base/json_text.h"
#include "protocol/framing.h"

namespace vq {
namespace {

TEST(Framing, CutsCompleteLinesAndKeepsTheRest) {
  std::string buf;
  // A chunk with no newline yields no line and stays whole in the buffer, so a later read can
  // complete it.
  EXPECT_TRUE(cut_lines(buf, "{\"type\":").empty());
  EXPECT_EQ(buf, "{\"type\":");
  // The buffered half joins this chunk: three newlines give three lines, the one between two
  // newlines being empty, and the unterminated "cd" stays behind.
  auto lines = cut_lines(buf, "\"PING\"}\nab\n\ncd");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "{\"type\":\"PING\"}");
  EXPECT_EQ(lines[1], "ab");
  EXPECT_EQ(lines[2], "");
  EXPECT_EQ(buf, "cd");
  lines = cut_lines(buf, "\n");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "cd");
  EXPECT_TRUE(buf.empty());
}

TEST(Framing, InvalidUtf8BecomesReplacementCharacters) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"a\xff" "b", "a\xef\xbf\xbd" "b"},
      {"\xc3", "\xef\xbf\xbd"},                          // truncated sequence
      {"\xe2\x82" "x", "\xef\xbf\xbd" "x"},              // one replacement for a broken prefix
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // encoded surrogate
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},          // astral plane stays
  };
  // Valid sequences of any length pass through; an invalid byte or a truncated or broken prefix
  // becomes one replacement character, while each byte of an encoded surrogate becomes its own.
  for (const auto& c : cases) EXPECT_EQ(decode_utf8_lossy(c.in), c.out) << c.in;
}

TEST(JsonText, OneLineFormUsesBlankSeparatorsAndRawUnicode) {
  Json v = Json::parse(R"({"type":"CHAT","room_id":null,"payload":{"a":[1,2.5,true],"b":"é\n\"x\"","c":{}}})");
  EXPECT_EQ(dump_line(v),
            "{\"type\": \"CHAT\", \"room_id\": null, \"payload\": {\"a\": [1, 2.5, true], \"b\": \"é\\n\\\"x\\\"\", "
            "\"c\": {}}}");
}

TEST(JsonText, IndentedFormWithAndWithoutAsciiEscapes) {
  Json v = Json::object();
  v["name"] = "Zoë";
  v["list"] = Json::array({1, 0.1, 1e-7});
  v["empty"] = Json::array();
  EXPECT_EQ(dump_indented(v, false),
            "{\n  \"name\": \"Zoë\",\n  \"list\": [\n    1,\n    0.1,\n    1e-07\n  ],\n  \"empty\": []\n}");
  EXPECT_EQ(dump_indented(Json::array({"Zoë"}), true), "[\n  \"Zo\\u00eb\"\n]");
}

TEST(JsonText, DoublesInShortestRoundTripForm) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {3.0, "3.0"},           {-0.0, "-0.0"},          {0.1, "0.1"},
      {1e-4, "0.0001"},       {1e-5, "1e-05"},         {1.5e-7, "1.5e-07"},
      {1e16, "1e+16"},        {1.2345e16, "1.2345e+16"}, {7641663221391731.0, "7641663221391731.0"},
      {1750042215.40546, "1750042215.40546"},          {123456.789, "123456.789"},
      {0.6499999999999999, "0.6499999999999999"},      {-2.5, "-2.5"},
      {1e22, "1e+22"},        {5e-324, "5e-324"},
  };
  // Integral doubles keep a ".0", and plain notation holds from 1e-4 up to just below 1e16;
  // outside that the exponent form is used with at least two digits, so 1e-5 gives 1e-05 and 1e16
  // gives 1e+16.
  for (const auto& c : cases) {
    EXPECT_EQ(dump_line(Json(c.value)), c.text);
    EXPECT_EQ(dump_indented(Json::array({c.value}), false), std::string("[\n  ") + c.text + "\n]");
  }
  // Integers, unlike integral doubles, print without a ".0".
  EXPECT_EQ(dump_line(Json::array({1, -7, 12345678901234LL})), "[1, -7, 12345678901234]");
}

}  // namespace
}  // namespace vq
