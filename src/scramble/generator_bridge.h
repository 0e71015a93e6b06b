#pragma once
// The bridge to the `cubing` scramble generator: one long-lived Node.js worker process
// (cubing_worker.mjs beside the executable) keeps a small pool of ready scrambles per puzzle,
// so that a battle start takes a scramble without waiting for the worker. The worker is started
// through child_process.h; its runtime is found through node_runtime.h.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "scramble/scramble.h"

namespace vq::scramble {

// Where the runtime and the worker are, and the limits the bridge works with.
struct GeneratorSetup {
  // The runtime file; empty: `node` searched on `search_path`.
  std::filesystem::path runtime;
  // The executable search path (the PATH variable's form) used when `runtime` is empty.
  std::string search_path;
  std::filesystem::path script;
  // Extra arguments for the script (the node_modules directory that holds `cubing`).
  std::vector<std::string> script_args;
  std::chrono::milliseconds version_limit{5000};
  // Limit on the worker's first answer (its puzzle list).
  std::chrono::milliseconds handshake_limit{10000};
  // Limit on one scramble request; a worker that takes longer is restarted.
  std::chrono::milliseconds request_limit{120000};
  // Pause before restarting a worker that stopped, doubled after each further failure up to the
  // longest pause; a scramble delivered resets it. The same pauses hold back a puzzle whose
  // scramble requests fail.
  std::chrono::milliseconds first_backoff{1000};
  std::chrono::milliseconds max_backoff{60000};
};

// Ready scrambles kept per puzzle: fewer for the large cubes, whose scrambles are slow to make.
std::size_t generator_pool_target(int cube_size);

// The setup of this process: `bundled_runtime` (the packaged build's runtime) when it is set,
// else `node` on PATH; the worker script beside the executable; the nearest node_modules holding
// `cubing` found from the executable's directory upwards.
GeneratorSetup default_generator_setup(const std::filesystem::path& bundled_runtime = {});

// One worker process and the pools it fills, one per puzzle it offers. Thread-safe; take() never
// waits for the worker.
class GeneratorBridge : public ScramblePool {
 public:
  struct Stats {
    std::uint64_t hits = 0;    // takes answered from a pool
    std::uint64_t misses = 0;  // takes that found the puzzle's pool empty
    std::uint64_t starts = 0;  // worker processes started, the first one included
  };

  GeneratorBridge();
  ~GeneratorBridge() override;
  GeneratorBridge(const GeneratorBridge&) = delete;
  GeneratorBridge& operator=(const GeneratorBridge&) = delete;

  // Starts the worker and asks for its puzzles (bounded by handshake_limit); returns their size
  // codes. Throws with the reason when the worker cannot be started or gives no usable answer.
  // The pools then fill in the background. Runs once per bridge.
  std::vector<int> start(const GeneratorSetup& setup);
  // One ready scramble for the puzzle, or nothing when its pool is empty or the worker does not
  // offer the puzzle (not counted as a miss).
  std::optional<std::string> take(int cube_size) override;
  // Ready scrambles for the puzzle at this moment.
  std::size_t pooled(int cube_size) const override;
  Stats stats() const;
  // Kills the worker, joins the background thread and empties the pools, so that every later
  // take() answers nothing. Idempotent.
  void stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Loads the generator with `setup`: the version query, then the worker's puzzle list through
// `bridge`, whose pools then fill. Returns the size codes of the puzzles the worker offers (among
// 2 to 7, -1, -2 and -3). Throws with the reason when the generator cannot be used, a missing
// cube (2x2x2 to 7x7x7) included; the bridge is then stopped.
std::vector<int> load_generator_with(const GeneratorSetup& setup, GeneratorBridge& bridge);

}  // namespace vq::scramble
