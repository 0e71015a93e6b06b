#pragma once
// Scramble selection: the outside generator, the 3x3 solver and the built-in scramblers.
#include <functional>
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

// Probes the optional sources once at start-up and logs what it found: first the solver
// (which starts the solver worker), then the generator (through load_generator()).
void probe();
bool has_generator();
bool has_kociemba();

// (scramble text, source label); never fails.
std::pair<std::string, std::string> generate_scramble(int cube_size, const std::string& mode);
// The label of the source that a mode asks for first for this puzzle; a scramble with another
// label came from a fallback.
std::string preferred_source_label(int cube_size, const std::string& mode);

// Built-in random-move scramblers.
std::string generate_simple_scramble(int cube_size);
std::string generate_special_scramble(int cube_size);

// A ready random-state 3x3 scramble labelled "kociemba", or nothing (solver unavailable,
// tables still being built, or no scramble ready at this moment).
std::optional<std::pair<std::string, std::string>> _try_kociemba_scramble();

// ---- the outside generator ----

// One scrambler of the generator: a scramble text, nothing when the answer is not text, or an
// exception when the call fails.
using GeneratorScrambler = std::function<std::optional<std::string>()>;

// Loads the generator's scramblers keyed by size code. Defined by the generator bridge; throws
// with the reason when the generator cannot be used.
std::map<int, GeneratorScrambler> load_generator();

// Installs the generator's scramblers: the codes 2 to 7 must all be present (otherwise
// std::runtime_error and nothing changes); -1, -2 and -3 are kept when present, other codes are
// dropped. Marks the generator available. Called by probe(); must not run while scrambles are
// being generated.
void set_generator(std::map<int, GeneratorScrambler> scramblers);

// ---- the random-state 3x3 source ----

// Solves a facelet string: the solving move sequence, or an exception.
using SolverFn = std::function<std::string(const std::string& facelets)>;

// One random-state 3x3 scramble: 60 random turns of the solved cube handed to `solver`; its
// answer, trimmed, is the scramble. An empty answer gives nothing; an exception is logged as
// WARNING "kociemba scramble generation failed: {error}" and gives nothing.
std::optional<std::string> kociemba_scramble_with(const SolverFn& solver);

// The solver worker: builds the solver tables on a thread of its own, then keeps a small pool of
// ready scrambles filled. start is idempotent and returns false when the thread cannot be
// created; stop wakes and joins the thread (also done at process exit) and empties the pool.
bool start_solver_worker();
void stop_solver_worker();
// True once the tables are built (the pool starts filling then).
bool solver_tables_ready();
// Takes one scramble from the pool; nothing when the pool is empty.
std::optional<std::string> take_pooled_kociemba();
// Scrambles ready in the pool at this moment.
std::size_t pooled_kociemba();
// Number of scrambles the worker keeps ready.
inline constexpr std::size_t KOCIEMBA_POOL_SIZE = 4;

// ---- availability state and the test seam ----

struct Sources {
  bool _HAS_KOCIEMBA = false;
  bool _HAS_GENERATOR = false;
  std::map<int, GeneratorScrambler> _generator_scramblers;
  // Hands out one ready random-state 3x3 scramble text, or nothing.
  std::function<std::optional<std::string>()> kociemba_source;
};

// The process-wide sources, written by probe() only (and by tests through exchange_sources).
const Sources& sources();
// Replaces the process-wide sources and returns the previous ones (tests).
Sources exchange_sources(Sources replacement);

// The random engine of the calling thread, seeded once from std::random_device.
std::mt19937_64& random_engine();

}  // namespace vq::scramble
