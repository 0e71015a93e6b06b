// Prints the cost of producing scrambles: the built-in scramblers, the solver's table build and
// searches, and the longest single scramble request with the solver worker running.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "scramble/facelet.h"
#include "scramble/kociemba.h"
#include "scramble/scramble.h"
#include "scramble/service.h"

using namespace vq::scramble;
using Clock = std::chrono::steady_clock;

// Elapsed time since t0 in milliseconds as a double, so sub-millisecond timings keep their
// fraction.
static double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Counts whitespace-separated tokens, for example "R U R'" gives 3 and an empty string gives 0.
static int count_moves(const std::string& s) {
  std::istringstream in(s);
  int n = 0;
  for (std::string t; in >> t;) ++n;
  return n;
}

int main() {
  vq::log::init_in_memory();

  std::printf("Built-in scramblers (mean per scramble over 20000)\n");
  // Negative codes go to generate_special_scramble and positive ones to generate_simple_scramble.
  for (int code : {2, 3, 4, 5, 6, 7, -1, -2, -3}) {
    const int n = 20000;
    std::size_t total_chars = 0;
    const auto t0 = Clock::now();
    for (int i = 0; i < n; ++i)
      total_chars += (code < 0 ? generate_special_scramble(code) : generate_simple_scramble(code)).size();
    // total_chars / n is integer division, so the printed average length is truncated.
    std::printf("  %-9s %8.2f us  (%zu chars on average)\n", puzzle_name(code).c_str(), ms_since(t0) * 1000.0 / n,
                total_chars / n);
  }

  auto t0 = Clock::now();
  // The table build is timed on its own, so the solve timings below exclude it.
  kociemba::build_tables();
  std::printf("\nSolver table build: %.0f ms\n", ms_since(t0));

  const int solves = 100;
  std::vector<double> times;
  std::vector<int> lengths;
  int misses = 0;
  for (int i = 0; i < solves; ++i) {
    const std::string state = apply_turns(random_turns(60));
    t0 = Clock::now();
    const auto answer = kociemba::solve(state);  // the worker's limits: 22 moves, 2 s
    times.push_back(ms_since(t0));
    // A state with no answer counts as a miss and adds no length, so the length mean covers found
    // solutions only.
    if (answer) lengths.push_back(count_moves(*answer));
    else ++misses;
  }
  // After sorting, index solves / 2 = 50 is the median and solves * 95 / 100 = 95 is the p95 for
  // 100 states.
  std::sort(times.begin(), times.end());
  double sum = 0;
  for (double t : times) sum += t;
  double len_sum = 0;
  for (int l : lengths) len_sum += l;
  std::printf("Solver per random state (%d states, at most 22 moves, 2 s limit):\n", solves);
  // The mean divides by all 100 states, including those that found no answer.
  std::printf("  mean %.1f ms, median %.1f ms, p95 %.1f ms, max %.1f ms; no result %d\n", sum / solves,
              times[solves / 2], times[solves * 95 / 100], times.back(), misses);
  if (!lengths.empty())
    std::printf("  solution length mean %.1f, max %d\n", len_sum / lengths.size(),
                *std::max_element(lengths.begin(), lengths.end()));

  ScrambleService service;
  service.start("cubing");
  const Sources sources = service.sources();
  // Polls at most 500 times, 10 ms apart (about 5 s), until take(3) on the solver returns true.
  for (int i = 0; i < 500 && !service.solver().take(3); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::seconds(1));  // let the pool refill

  std::printf("\nScramble requests with the solver worker running (10 calls per puzzle and mode,\n"
              "3x3 calls 100 ms apart so the pool can refill):\n");
  double longest = 0;
  std::string longest_what;
  std::map<std::string, int> labels;
  for (const char* mode : {"cubing", "kociemba", "random"}) {
    for (int code : {2, 3, 4, 5, 6, 7, -1, -2, -3}) {
      for (int i = 0; i < 10; ++i) {
        t0 = Clock::now();
        const auto [text, label] = sources.generate(code, mode);
        const double took = ms_since(t0);
        // Each returned label is tallied and printed with its count at the end.
        ++labels[label];
        // Tracks the slowest single call across all modes and puzzles.
        if (took > longest) {
          longest = took;
          longest_what = puzzle_name(code) + " in mode " + mode + " (" + label + ")";
        }
        // Only 3x3 calls are spaced out; the other puzzles are requested back to back.
        if (code == 3) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    }
  }
  std::printf("  longest single call: %.3f ms, %s\n", longest, longest_what.c_str());
  for (const auto& [label, n] : labels) std::printf("  %-20s %d\n", label.c_str(), n);

  service.stop();
  return 0;
}
