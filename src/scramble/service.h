#pragma once
// The background scramble sources of a serving process: the solver worker and the `cubing`
// generator's worker process. main() creates the service when the server is about to serve and
// hands its sources() to the server; nothing runs before start(), and the service stops both
// sources when it is destroyed.
#include <string>

#include "scramble/generator_bridge.h"
#include "scramble/node_runtime.h"
#include "scramble/scramble.h"
#include "scramble/solver_worker.h"

namespace vq::scramble {

class ScrambleService {
 public:
  // `bundle`: what the packaged build's lookup found at start-up. Its runtime becomes the
  // generator's, and its lines are logged again when the generator loads.
  explicit ScrambleService(BundleFindings bundle = {});
  ~ScrambleService();
  ScrambleService(const ScrambleService&) = delete;
  ScrambleService& operator=(const ScrambleService&) = delete;

  // Starts the sources that the scrambler `mode` can use, once, and logs what it found: first
  // the solver ("kociemba: Available ..." or "Not available ..."), then the generator ("cubing:
  // Available ..." or "Not available ({reason}) ..."). The "random" mode uses neither: nothing
  // starts and nothing is logged. Waits (bounded) for the generator's first answer, so it runs
  // before the server serves.
  void start(const std::string& mode);
  // Stops both sources; their pools then hand out nothing. Idempotent.
  void stop();

  // The sources that started, for the server. They stay valid as long as the service.
  Sources sources();

  // For benchmarks: the pools behind the sources.
  SolverWorker& solver() { return solver_; }
  GeneratorBridge& generator() { return generator_; }

 private:
  void start_solver();
  void start_generator();

  BundleFindings bundle_;
  SolverWorker solver_;
  GeneratorBridge generator_;
  bool started_ = false;
  bool solver_available_ = false;
  bool generator_available_ = false;
};

}  // namespace vq::scramble
