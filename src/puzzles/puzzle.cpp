/*
 * Builds a puzzle model from its size code and feeds it turn text. split_turns cuts the text into
 * tokens, apply_sequence hands them to Puzzle::turn in order, and is_rotation lets callers tell
 * whole-puzzle rotations apart.
 */
#include "puzzles/puzzle.h"

#include <cctype>

#include "puzzles/square1.h"
#include "puzzles/sticker_puzzle.h"

namespace vq::puzzles {

std::unique_ptr<Puzzle> make_puzzle(int code) {
  // -1 is Square-1; every other code goes to the sticker models, which return null for a code
  // without tables.
  if (code == -1) return std::make_unique<Square1>();
  return make_sticker_puzzle(code);
}

std::vector<std::string> split_turns(std::string_view text) {
  std::vector<std::string> out;
  std::size_t i = 0;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (i < text.size()) {
    const char c = text[i];
    if (blank(c)) {
      ++i;
    } else if (c == '/') {
      out.emplace_back("/");
      ++i;
    } else if (c == '(') {
      // An unclosed "(" runs to the end of the text. Blanks inside the pair are dropped, so "( 1 ,
      // -2 )" becomes "(1,-2)".
      const auto close = text.find(')', i);
      const std::size_t end = close == std::string_view::npos ? text.size() : close + 1;
      std::string pair;
      for (std::size_t k = i; k < end; ++k)
        if (!blank(text[k])) pair += text[k];
      out.push_back(std::move(pair));
      i = end;
    } else {
      std::size_t end = i;
      while (end < text.size() && !blank(text[end]) && text[end] != '/' && text[end] != '(') ++end;
      out.emplace_back(text.substr(i, end - i));
      i = end;
    }
  }
  return out;
}

SequenceResult apply_sequence(Puzzle& puzzle, std::string_view text) {
  SequenceResult result;
  // One token, the usual case for a player's turn: no splitting.
  if (!text.empty() && text.find_first_of(" \t\n\r") == std::string_view::npos &&
      (text == "/" || text.find('/') == std::string_view::npos) && text.find('(', 1) == std::string_view::npos) {
    result.status = puzzle.turn(text);
    if (result.ok()) {
      result.applied = 1;
    } else {
      result.failed = std::string(text);
    }
    return result;
  }
  for (const auto& token : split_turns(text)) {
    result.status = puzzle.turn(token);
    if (!result.ok()) {
      result.failed = token;
      return result;
    }
    ++result.applied;
  }
  return result;
}

bool is_rotation(std::string_view token) {
  while (!token.empty() && (token.back() == '\'' || token.back() == '2')) token.remove_suffix(1);
  if (token.size() != 1) return false;
  const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(token[0])));
  return c == 'x' || c == 'y' || c == 'z';
}

}  // namespace vq::puzzles
