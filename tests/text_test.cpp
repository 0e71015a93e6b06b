// Unicode word splitting, trimming and lower case, as the chat commands read their words.
#include <gtest/gtest.h>

#include <string>

#include "base/text.h"

namespace vq::test {
namespace {

TEST(Text, SplitFirstWordAtAnyRunOfUnicodeWhiteSpace) {
  struct Case {
    std::string text, word, rest;
  } cases[] = {
      {"/ban bob", "/ban", "bob"},
      {"/ban  \t bob x ", "/ban", "bob x "},   // the whole run goes; the rest keeps its blanks
      {"/kick\u3000bob", "/kick", "bob"},      // ideographic space
      {"/ban\u00a0bob", "/ban", "bob"},        // no-break space
      {"/ban\u2028\u1680bob", "/ban", "bob"},  // line separator, ogham space mark
      {"/ban\x1fpat", "/ban", "pat"},          // an information separator counts as space
      {"/listusers", "/listusers", ""},
      {"/ban ", "/ban", ""},
      {" bob", "", "bob"},
      {"", "", ""},
      {"/b\u00e4n b", "/b\u00e4n", "b"},       // letters outside ASCII stay in the word
      {"/ban\u200bbob", "/ban\u200bbob", ""},  // a zero-width space is no white space
      {"a\xff b", "a\xff", "b"},               // a broken byte is part of the word
  };
  for (const Case& c : cases) {
    const auto [word, rest] = split_first_word(c.text);
    EXPECT_EQ(word, c.word) << c.text;
    EXPECT_EQ(rest, c.rest) << c.text;
  }
}

TEST(Text, TrimAndLowerCase) {
  struct Case {
    std::string text, trimmed;
  } trims[] = {
      {"  s3cret pass \t", "s3cret pass"},
      {"\u3000\u00a0x y\u2029\x1c", "x y"},
      {" \t ", ""},
      {"\u200bx", "\u200bx"},
  };
  for (const Case& c : trims) EXPECT_EQ(trim(c.text), c.trimmed) << c.text;

  struct Lower {
    std::string text, lowered;
  } lowers[] = {
      {"/LOGIN", "/login"},
      {"/Kick", "/kick"},
      {"/\u212Aick", "/kick"},  // Kelvin sign
      {"/\u00c4NDERN", "/\u00e4ndern"},
      {"/I\u0130", "/ii\u0307"},  // not the Turkish rules: the locale plays no part
      {"/ban", "/ban"},
  };
  for (const Lower& c : lowers) EXPECT_EQ(unicode_lower(c.text), c.lowered) << c.text;
}

}  // namespace
}  // namespace vq::test
