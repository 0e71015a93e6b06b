// Choosing the scramble source: the start-up probe, the availability state and the fallbacks.
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

#include "scramble/facelet.h"
#include "scramble/scramble.h"
#include "server/constants.h"
#include "server/log.h"
#include "server/text.h"

namespace vq::scramble {
namespace {

Sources& state() {
  static Sources s;
  return s;
}

const std::string& generator_label() {
  static const std::string label(GENERATOR_NAME);
  return label;
}

std::pair<std::string, std::string> built_in(int cube_size) {
  return {cube_size < 0 ? generate_special_scramble(cube_size) : generate_simple_scramble(cube_size), SIMPLE_LABEL};
}

// One call of the generator's scrambler for the code; nothing when it has none, fails or
// answers with an empty text.
std::optional<std::string> try_generator(int cube_size) {
  const Sources& s = state();
  if (!s._HAS_GENERATOR) return std::nullopt;
  const auto it = s._generator_scramblers.find(cube_size);
  if (it == s._generator_scramblers.end() || !it->second) return std::nullopt;
  try {
    const std::optional<std::string> answer = it->second();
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

void probe_solver() {
  Sources& s = state();
  if (start_solver_worker()) {
    s._HAS_KOCIEMBA = true;
    s.kociemba_source = take_pooled_kociemba;
    log::info("kociemba: Available (3x3 random-state scrambles enabled)");
  } else {
    s._HAS_KOCIEMBA = false;
    s.kociemba_source = nullptr;
    log::info("kociemba: Not available, using {} or simple scrambler for 3x3", GENERATOR_NAME);
  }
}

void probe_generator() {
  try {
    set_generator(load_generator());
    log::info("{}: Available (WCA-compliant scrambles enabled)", GENERATOR_NAME);
  } catch (const std::exception& e) {
    Sources& s = state();
    s._HAS_GENERATOR = false;
    s._generator_scramblers.clear();
    log::info("{}: Not available ({}), using simple random-move scrambler", GENERATOR_NAME, e.what());
  }
}

}  // namespace

const Sources& sources() { return state(); }

Sources exchange_sources(Sources replacement) { return std::exchange(state(), std::move(replacement)); }

bool has_generator() { return state()._HAS_GENERATOR; }
bool has_kociemba() { return state()._HAS_KOCIEMBA; }

void probe() {
  probe_solver();
  probe_generator();
}

void set_generator(std::map<int, GeneratorScrambler> scramblers) {
  std::map<int, GeneratorScrambler> kept;
  for (int code = 2; code <= 7; ++code) {
    auto it = scramblers.find(code);
    if (it == scramblers.end() || !it->second)
      throw std::runtime_error("no scrambler for " + puzzle_name(code));
    kept[code] = std::move(it->second);
  }
  for (const auto& [name, code] : SPECIAL_PUZZLE_SIZES) {
    auto it = scramblers.find(code);
    if (it != scramblers.end() && it->second) kept[code] = std::move(it->second);
  }
  Sources& s = state();
  s._generator_scramblers = std::move(kept);
  s._HAS_GENERATOR = true;
}

std::optional<std::pair<std::string, std::string>> _try_kociemba_scramble() {
  const Sources& s = state();
  if (!s._HAS_KOCIEMBA || !s.kociemba_source) return std::nullopt;
  try {
    const std::optional<std::string> ready = s.kociemba_source();
    if (!ready) return std::nullopt;
    std::string text = trim(*ready);
    if (text.empty()) return std::nullopt;
    return std::pair<std::string, std::string>{std::move(text), KOCIEMBA_LABEL};
  } catch (const std::exception& e) {
    log::warning("kociemba scramble generation failed: {}", e.what());
  }
  return std::nullopt;
}

std::optional<std::string> kociemba_scramble_with(const SolverFn& solver) {
  try {
    const std::string facelets = apply_turns(random_turns(60));
    std::string text = trim(solver(facelets));
    if (text.empty()) return std::nullopt;
    return text;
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

std::pair<std::string, std::string> generate_scramble(int cube_size, const std::string& mode) {
  if (mode == RANDOM_MODE) return built_in(cube_size);
  const bool kociemba_mode = mode == KOCIEMBA_MODE;
  const bool kociemba_here = cube_size == 3 && state()._HAS_KOCIEMBA;

  if (kociemba_mode && kociemba_here) {
    if (auto r = _try_kociemba_scramble()) return std::move(*r);
  }
  if (auto text = try_generator(cube_size)) return {std::move(*text), generator_label()};
  if (!kociemba_mode && kociemba_here) {
    if (auto r = _try_kociemba_scramble()) return std::move(*r);
  }
  return built_in(cube_size);
}

}  // namespace vq::scramble
