// Choosing the scramble source: the order of the sources per mode and the fallbacks.
#include <exception>
#include <string>
#include <utility>

#include "base/log.h"
#include "base/text.h"
#include "protocol/constants.h"
#include "scramble/scramble.h"

namespace vq::scramble {
namespace {

const std::string& generator_label() {
  static const std::string kLabel(GENERATOR_NAME);
  return kLabel;
}

// The puzzles the generator is asked for: the cubes 2 to 7 and the special puzzles.
bool generator_puzzle(int cube_size) {
  return (cube_size >= 2 && cube_size <= 7) || CUBE_SIZE_TO_PUZZLE.count(cube_size) != 0;
}

std::pair<std::string, std::string> built_in(int cube_size) {
  return {cube_size < 0 ? generate_special_scramble(cube_size) : generate_simple_scramble(cube_size), SIMPLE_LABEL};
}

}  // namespace

// One take from the generator's pool for the code; nothing when it has none, fails or answers
// with an empty text.
std::optional<std::string> Sources::try_generator(int cube_size) const {
  if (!generator_ || !generator_puzzle(cube_size)) return std::nullopt;
  try {
    const std::optional<std::string> answer = generator_->take(cube_size);
    if (!answer) return std::nullopt;
    std::string text = trim(*answer);
    if (text.empty()) return std::nullopt;
    return text;
  } catch (const std::exception& e) {
    log::warning("{} failed for {}: {}", GENERATOR_NAME, puzzle_name(cube_size), e.what());
  } catch (...) {
    log::warning("{} failed for {}: {}", GENERATOR_NAME, puzzle_name(cube_size), "unknown error");
  }
  return std::nullopt;
}

std::optional<std::pair<std::string, std::string>> Sources::try_kociemba() const {
  if (!kociemba_) return std::nullopt;
  try {
    const std::optional<std::string> ready = kociemba_->take(3);
    if (!ready) return std::nullopt;
    std::string text = trim(*ready);
    if (text.empty()) return std::nullopt;
    return std::pair<std::string, std::string>{std::move(text), KOCIEMBA_LABEL};
  } catch (const std::exception& e) {
    log::warning("kociemba scramble generation failed: {}", e.what());
  }
  return std::nullopt;
}

std::string preferred_source_label(int cube_size, const std::string& mode) {
  if (mode == RANDOM_MODE) return SIMPLE_LABEL;
  if (mode == KOCIEMBA_MODE && cube_size == 3) return KOCIEMBA_LABEL;
  return generator_label();
}

std::pair<std::string, std::string> Sources::generate(int cube_size, const std::string& mode) const {
  if (mode == RANDOM_MODE) return built_in(cube_size);
  const bool kociemba_mode = mode == KOCIEMBA_MODE;
  const bool kociemba_here = cube_size == 3 && kociemba_;

  if (kociemba_mode && kociemba_here) {
    if (auto r = try_kociemba()) return std::move(*r);
  }
  if (auto text = try_generator(cube_size)) return {std::move(*text), generator_label()};
  if (!kociemba_mode && kociemba_here) {
    if (auto r = try_kociemba()) return std::move(*r);
  }
  return built_in(cube_size);
}

}  // namespace vq::scramble
