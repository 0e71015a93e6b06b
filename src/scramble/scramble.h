#pragma once
// Scrambles for battles: the built-in random-move scramblers, and the choice between them and
// the background sources (the outside generator, the 3x3 solver's pool).
#include <cstddef>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <utility>

namespace vq::scramble {

// Size codes of the puzzles that are not N x N x N cubes, and the inverse map.
inline const std::map<std::string, int> SPECIAL_PUZZLE_SIZES = {{"square1", -1}, {"skewb", -2}, {"pyraminx", -3}};
inline const std::map<int, std::string> CUBE_SIZE_TO_PUZZLE = {{-1, "square1"}, {-2, "skewb"}, {-3, "pyraminx"}};

inline constexpr const char* SIMPLE_LABEL = "Simple Random Move";
inline constexpr const char* KOCIEMBA_LABEL = "kociemba";
inline constexpr const char* KOCIEMBA_MODE = "kociemba";
inline constexpr const char* RANDOM_MODE = "random";

// "square1", "skewb", "pyraminx" for their codes, "{n}x{n}" for any other code.
std::string puzzle_name(int cube_size);

// The size codes every scramble source knows: 2 to 7 and the three special puzzles.
bool is_known_puzzle(int cube_size);

// Built-in random-move scramblers.
std::string generate_simple_scramble(int cube_size);
std::string generate_special_scramble(int cube_size);

// Ready scrambles that a background worker keeps filled. Thread-safe; never waits for the
// worker.
class ScramblePool {
 public:
  virtual ~ScramblePool() = default;
  // One ready scramble for the puzzle, or nothing when none is ready or the pool has none for
  // that puzzle. May throw when the source fails.
  virtual std::optional<std::string> take(int cube_size) = 0;
  // Ready scrambles for the puzzle at this moment.
  virtual std::size_t pooled(int cube_size) const = 0;
};

// The scramble sources of a server, as the battle code asks them. A default object has the
// built-in scramblers only. Cheap to copy; the pools are not owned and must outlive it. Used on
// the event loop; never waits.
// The label of the source that a mode asks for first for this puzzle; a scramble with another
// label came from a fallback.
std::string preferred_source_label(int cube_size, const std::string& mode);

class Sources {
 public:
  Sources() = default;
  // `kociemba`: random-state 3x3 scrambles. `generator`: the outside generator, asked for the
  // cubes 2 to 7 and the special puzzles. Null: that source is not available.
  Sources(ScramblePool* kociemba, ScramblePool* generator) : kociemba_(kociemba), generator_(generator) {}

  bool has_kociemba() const { return kociemba_ != nullptr; }
  bool has_generator() const { return generator_ != nullptr; }
  // The pools, for reporting their levels; null when not available.
  const ScramblePool* kociemba_pool() const { return kociemba_; }
  const ScramblePool* generator_pool() const { return generator_; }

  // (scramble text, source label) for a puzzle under a scrambler mode; never fails.
  //  - "random": the built-in scramblers.
  //  - "kociemba": for 3x3 the solver's pool first, then the generator; other puzzles the generator.
  //  - the generator's name: the generator, then for 3x3 the solver's pool.
  // The built-in scramblers are the last resort. Answers are trimmed; a blank answer or an
  // empty pool falls through quietly; a generator that throws is logged as WARNING
  // "{generator} failed for {puzzle}: {error}" and falls through.
  std::pair<std::string, std::string> generate(int cube_size, const std::string& mode) const;

  // A ready random-state 3x3 scramble labelled "kociemba", or nothing (solver unavailable,
  // tables still being built, or no scramble ready at this moment). A failing pool is logged as
  // WARNING "kociemba scramble generation failed: {error}".
  std::optional<std::pair<std::string, std::string>> try_kociemba() const;

 private:
  std::optional<std::string> try_generator(int cube_size) const;

  ScramblePool* kociemba_ = nullptr;
  ScramblePool* generator_ = nullptr;
};

// The random engine of the calling thread, seeded once from std::random_device.
std::mt19937_64& random_engine();

}  // namespace vq::scramble
