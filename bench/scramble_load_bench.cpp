// Prints what a burst of battle starts costs the event loop with the real scramble sources: 50
// scramble requests at once over mixed puzzles, per mode, with the `cubing` worker and the
// solver worker running. Reports the longest single call per puzzle and mode, where the
// scrambles came from, the generator's pool hit rate, how long the pools take to fill and refill,
// and the solver's time per random-state scramble.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "scramble/facelet.h"
#include "scramble/generator_bridge.h"
#include "scramble/kociemba.h"
#include "scramble/scramble.h"
#include "scramble/service.h"
#include "scramble/solver_worker.h"

using namespace vq::scramble;
using Clock = std::chrono::steady_clock;

namespace {

const std::vector<int> kCodes{2, 3, 4, 5, 6, 7, -1, -2, -3};
constexpr int kBurst = 50;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

bool pools_full(const GeneratorBridge& bridge) {
  for (int code : kCodes)
    if (bridge.pooled(code) < generator_pool_target(code)) return false;
  return true;
}

// Waits (bounded) until every generator pool is full; the time it took, or -1.
double wait_for_full_pools(const GeneratorBridge& bridge, std::chrono::seconds limit) {
  const auto t0 = Clock::now();
  while (Clock::now() - t0 < limit) {
    if (pools_full(bridge)) return ms_since(t0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return -1;
}

}  // namespace

int main() {
  vq::log::init_in_memory();
  auto t0 = Clock::now();
  ScrambleService service;
  service.start("cubing");
  const Sources sources = service.sources();
  GeneratorBridge& bridge = service.generator();
  const bool has_generator = sources.has_generator();
  std::printf("Probe: %.0f ms; generator %s, solver %s\n", ms_since(t0),
              has_generator ? "available" : "NOT available", sources.has_kociemba() ? "available" : "NOT available");
  for (const std::string& line : vq::log::take_captured()) std::printf("  %s\n", line.c_str());

  if (has_generator) {
    const double filled = wait_for_full_pools(bridge, std::chrono::seconds(180));
    if (filled < 0)
      std::printf("Generator pools not full after 180 s\n");
    else
      std::printf("Generator pools full %.0f ms after the probe\n", filled + 0.0);
  }
  for (int i = 0; i < 600 && !SolverWorker::tables_ready(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::this_thread::sleep_for(std::chrono::seconds(2));  // let the solver pool fill

  std::printf("\nBurst of %d scramble requests over the nine puzzles, per mode\n", kBurst);
  std::printf("  %-9s %-9s %14s   %s\n", "mode", "puzzle", "longest call", "sources");
  for (const char* mode : {"cubing", "kociemba", "random"}) {
    if (has_generator) wait_for_full_pools(bridge, std::chrono::seconds(120));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const GeneratorBridge::Stats before = bridge.stats();
    std::map<int, double> longest;
    std::map<int, std::map<std::string, int>> labels;
    double total = 0;
    for (int i = 0; i < kBurst; ++i) {
      const int code = kCodes[static_cast<std::size_t>(i) % kCodes.size()];
      const auto start = Clock::now();
      const auto [text, label] = sources.generate(code, mode);
      const double took = ms_since(start);
      total += took;
      longest[code] = std::max(longest[code], took);
      ++labels[code][label];
    }
    const GeneratorBridge::Stats after = bridge.stats();
    for (int code : kCodes) {
      std::string sources;
      for (const auto& [label, n] : labels[code])
        sources += (sources.empty() ? "" : ", ") + label + " " + std::to_string(n);
      std::printf("  %-9s %-9s %11.3f ms   %s\n", mode, puzzle_name(code).c_str(), longest[code], sources.c_str());
    }
    const auto hits = after.hits - before.hits;
    const auto misses = after.misses - before.misses;
    std::printf("  %-9s whole burst %.3f ms; generator pool: %llu hits, %llu misses", mode, total,
                static_cast<unsigned long long>(hits), static_cast<unsigned long long>(misses));
    if (hits + misses > 0)
      std::printf(" (hit rate %.0f%%)", 100.0 * static_cast<double>(hits) / static_cast<double>(hits + misses));
    std::printf("\n");
    if (has_generator && std::string(mode) != "random") {
      const double refill = wait_for_full_pools(bridge, std::chrono::seconds(180));
      if (refill < 0)
        std::printf("  %-9s pools not refilled within 180 s\n", mode);
      else
        std::printf("  %-9s pools refilled in %.0f ms\n", mode, refill);
    }
  }
  std::printf("  worker processes started: %llu\n", static_cast<unsigned long long>(bridge.stats().starts));

  // The solver's cost per scramble, measured with the generator's worker idle (pools full).
  const int solves = 20;
  std::vector<double> times;
  for (int i = 0; i < solves; ++i) {
    const std::string state = apply_turns(random_turns(60));
    const auto start = Clock::now();
    const auto answer = kociemba::solve(state);
    times.push_back(ms_since(start));
    if (!answer) std::printf("  (a search found no scramble within its limits)\n");
  }
  std::sort(times.begin(), times.end());
  double sum = 0;
  for (double t : times) sum += t;
  std::printf("\nSolver per random-state 3x3 scramble (%d): mean %.1f ms, median %.1f ms, max %.1f ms\n", solves,
              sum / solves, times[solves / 2], times.back());

  service.stop();
  return 0;
}
