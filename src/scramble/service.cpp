// Starting the scramble sources and reporting what was found.
#include "scramble/service.h"

#include <exception>
#include <utility>

#include "base/log.h"
#include "protocol/constants.h"

namespace vq::scramble {

ScrambleService::ScrambleService(BundleFindings bundle) : bundle_(std::move(bundle)) {}

ScrambleService::~ScrambleService() { stop(); }

void ScrambleService::start(const std::string& mode) {
  // Random mode never asks the pools, so neither worker is started; started_ makes any later call
  // do nothing.
  if (started_ || mode == RANDOM_MODE) return;
  started_ = true;
  start_solver();
  start_generator();
}

void ScrambleService::stop() {
  generator_.stop();
  solver_.stop();
}

// A source whose start failed is passed as null, which Sources treats as unavailable and falls
// past.
Sources ScrambleService::sources() {
  return Sources(solver_available_ ? &solver_ : nullptr, generator_available_ ? &generator_ : nullptr);
}

void ScrambleService::start_solver() {
  solver_available_ = solver_.start();
  if (solver_available_)
    log::info("kociemba: Available (3x3 random-state scrambles enabled)");
  else
    log::info("kociemba: Not available, using {} or simple scrambler for 3x3", GENERATOR_NAME);
}

void ScrambleService::start_generator() {
  for (const std::string& line : bundle_.lines) log::info("{}", line);
  const GeneratorSetup setup = default_generator_setup(bundle_.runtime);
  try {
    // A loading failure marks the generator unavailable instead of ending start-up; the catch logs
    // the reason.
    load_generator_with(setup, generator_);
    if (bundle_.packaged) {
      // With no script arguments the log names the upward search; otherwise it names the first
      // argument joined with cubing.
      const std::string from = setup.script_args.empty()
                                   ? std::string("the worker script's directory upwards")
                                   : (std::filesystem::path(setup.script_args.front()) / "cubing").string();
      // resolve_runtime can throw here, which also reaches the catch and leaves the generator
      // unavailable although it loaded.
      log::info("[BUNDLE] {} loaded from {} (worker {}, runtime {})", GENERATOR_NAME, from, setup.script.string(),
                resolve_runtime(setup.runtime, setup.search_path).string());
    }
    // Set only after the bundle log line has succeeded, so availability follows the whole try
    // block.
    generator_available_ = true;
    log::info("{}: Available (WCA-compliant scrambles enabled)", GENERATOR_NAME);
  } catch (const std::exception& e) {
    if (bundle_.packaged) log::info("[BUNDLE] {} not loaded: {}", GENERATOR_NAME, e.what());
    generator_available_ = false;
    log::info("{}: Not available ({}), using simple random-move scrambler", GENERATOR_NAME, e.what());
  }
}

}  // namespace vq::scramble
