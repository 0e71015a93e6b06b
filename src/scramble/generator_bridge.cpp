// The bridge to the `cubing` scramble generator. A Node.js worker process answers JSON lines on
// its standard input and output; a background thread keeps a few ready scrambles per puzzle
// (one request in flight at a time, round-robin over the puzzles whose pools are low), restarts
// the worker with a growing pause when it stops, and never lets a caller wait for it.
#include "scramble/generator_bridge.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include "base/json_text.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/text.h"
#include "protocol/constants.h"
#include "scramble/child_process.h"
#include "scramble/node_runtime.h"

namespace vq::scramble {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr const char* WORKER_SCRIPT = "cubing_worker.mjs";
// Caps one answer line: once more than this many bytes are buffered with no newline, next_line
// throws and the worker is restarted.
constexpr std::size_t MAX_ANSWER_LINE = 1u << 20;
constexpr std::size_t STDERR_TAIL = 4096;

// The size codes the bridge accepts; known_only keeps them in this order, so this order is also
// the order of the round-robin over the pools.
const std::vector<int>& known_codes() {
  static const std::vector<int> kCodes{2, 3, 4, 5, 6, 7, -1, -2, -3};
  return kCodes;
}

// ---- the worker process and its protocol ----

struct Worker {
  Child child;
  std::string out;       // answer text not yet split into lines
  std::string err_tail;  // the end of what it wrote on standard error
  bool out_eof = false;
  bool err_eof = false;
  std::int64_t next_id = 1;
};

// Standard output and standard error are separate, so answers and diagnostics are buffered apart;
// next_id starts at 1 for each new process.
Worker launch_worker(const std::vector<std::string>& argv) {
  Worker w;
  w.child = spawn_child(argv, ChildStdio::separate);
  return w;
}

// The line of the worker's error output that best says why it stopped.
std::string stderr_summary(const std::string& tail) {
  // Splits on newlines, trims and drops blank lines; `start <= size` also takes a last line that
  // has no newline, and start = end + 1 then ends the loop.
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= tail.size()) {
    std::size_t end = tail.find('\n', start);
    if (end == std::string::npos) end = tail.size();
    std::string line = trim(std::string_view(tail).substr(start, end - start));
    if (!line.empty()) lines.push_back(std::move(line));
    start = end + 1;
  }
  std::string pick;
  // The first line that mentions "Error" wins, else the last non-blank one; for "at a\nTypeError:
  // b\n  at c" this gives "TypeError: b", and an empty tail gives "".
  for (const std::string& l : lines) {
    if (l.find("Error") != std::string::npos) {
      pick = l;
      break;
    }
  }
  if (pick.empty() && !lines.empty()) pick = lines.back();
  if (pick.size() > 300) pick = pick.substr(0, 300) + "...";
  return pick;
}

void read_worker(Worker& w) {
  // Asks for one byte more than MAX_ANSWER_LINE, so next_line can see that a line has overrun it;
  // a stream already at end of file is not read again.
  if (!w.out_eof) read_available(w.child.out.get(), w.out, w.out_eof, MAX_ANSWER_LINE + 1, false);
  if (!w.err_eof) read_available(w.child.err.get(), w.err_tail, w.err_eof, STDERR_TAIL, true);
}

// The next complete answer line; throws when a line grows beyond any sensible answer.
std::optional<std::string> next_line(Worker& w) {
  // Removes the first complete line and its newline from the buffer; a partial line stays buffered
  // until more output arrives.
  const std::size_t pos = w.out.find('\n');
  if (pos == std::string::npos) {
    if (w.out.size() > MAX_ANSWER_LINE) throw std::runtime_error("the worker wrote an overlong line");
    return std::nullopt;
  }
  std::string line = w.out.substr(0, pos);
  w.out.erase(0, pos + 1);
  return line;
}

// The request is one JSON line; short writes and EINTR are retried until every byte is sent.
bool send_request(Worker& w, const Json& request) {
  const std::string line = dump_line(request) + "\n";
  std::size_t done = 0;
  while (done < line.size()) {
    // MSG_NOSIGNAL makes a closed peer show up as an error here instead of a SIGPIPE signal.
    const ssize_t n = ::send(w.child.in.get(), line.data() + done, line.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte send also counts as failure, so the loop cannot spin without progress.
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Ends the worker: its status and what it last said on standard error.
std::string end_worker(Worker& w, bool ended_by_itself) {
  // A pid of -1 marks a worker that was already ended, so a second call does nothing and returns
  // "".
  if (w.child.pid <= 0) return {};
  // A worker that ended by itself is only reaped; otherwise it is killed first.
  std::string status = ended_by_itself ? reap_ended(w.child.pid) : kill_and_reap(w.child.pid);
  w.child.pid = -1;
  // One last read of standard error, so that the summary includes what the worker said just before
  // it stopped.
  if (!w.err_eof && w.child.err.get() >= 0) read_available(w.child.err.get(), w.err_tail, w.err_eof, STDERR_TAIL, true);
  const std::string said = stderr_summary(w.err_tail);
  return said.empty() ? status : status + ": " + said;
}

// Drains the wake-up counter.
void drain_wake(int wake_fd) {
  // The eventfd is non-blocking, so once the counter reads as zero, read fails with EAGAIN and the
  // loop ends.
  std::uint64_t n = 0;
  while (::read(wake_fd, &n, sizeof n) > 0) {
  }
}

// Thrown only when stop() is under way, so run() leaves quietly instead of logging a failed
// restart.
struct Stopped : std::runtime_error {
  Stopped() : std::runtime_error("stopped") {}
};

// Asks the worker for its puzzles and waits (bounded) for the answer: the size codes it offers.
std::vector<int> handshake(Worker& w, Clock::time_point deadline, milliseconds limit, int wake_fd,
                           const std::atomic<bool>& stopping) {
  // The id is taken before the send, so answers with another id, or ones that are not objects, are
  // skipped while waiting.
  const std::int64_t id = w.next_id++;
  const bool sent = send_request(w, Json{{"id", id}, {"op", "puzzles"}});
  for (;;) {
    while (std::optional<std::string> line = next_line(w)) {
      Json answer;
      try {
        answer = Json::parse(*line);
      } catch (const std::exception&) {
        throw std::runtime_error("unreadable answer from the worker: " + utf8_prefix(*line, 120));
      }
      if (!answer.is_object() || !answer.contains("id") || answer["id"] != id) continue;
      if (answer.contains("error") && answer["error"].is_string())
        throw std::runtime_error(answer["error"].get<std::string>());
      if (!answer.contains("puzzles") || !answer["puzzles"].is_array())
        throw std::runtime_error("the worker's puzzle list is missing");
      std::vector<int> codes;
      for (const Json& c : answer["puzzles"])
        if (c.is_number_integer()) codes.push_back(c.get<int>());
      return codes;
    }
    // A failed send is reported only after any answer already buffered has been checked; the
    // worker is then reaped, and its status and last error line go into the message.
    if (w.out_eof || !sent) throw std::runtime_error("the worker stopped at start-up (" + end_worker(w, true) + ")");
    if (Clock::now() >= deadline)
      throw std::runtime_error("the worker did not answer within " + seconds_text(limit) + " seconds");
    // poll ignores a negative descriptor, so standard error stops being polled after its end of
    // file; polling the wake descriptor lets stop() cut the wait short.
    pollfd fds[3] = {
        {wake_fd, POLLIN, 0}, {w.child.out.get(), POLLIN, 0}, {w.err_eof ? -1 : w.child.err.get(), POLLIN, 0}};
    if (::poll(fds, 3, poll_timeout(deadline)) < 0 && errno != EINTR)
      throw std::runtime_error(system_error_text("poll failed", errno));
    if (fds[0].revents) drain_wake(wake_fd);
    if (stopping) throw Stopped();
    read_worker(w);
  }
}

// Keeps the known codes that the worker offered, once each and in known_codes order; offered {7,
// 3, 99, 3} gives {3, 7}.
std::vector<int> known_only(const std::vector<int>& offered) {
  std::vector<int> kept;
  for (int code : known_codes())
    if (std::find(offered.begin(), offered.end(), code) != offered.end()) kept.push_back(code);
  return kept;
}

}  // namespace

// ---- the bridge ----

struct GeneratorBridge::State {
  GeneratorSetup setup;
  std::vector<std::string> argv;
  // Set in start() before the thread exists and not changed afterwards, so run() reads it without
  // the lock.
  std::vector<int> offered;

  // Guards pools and stats, which take(), pooled() and stats() read from other threads while run()
  // fills them.
  mutable std::mutex mutex;  // pools and stats
  // start() creates one entry per offered code; take() treats a missing key as a puzzle not
  // offered and an empty deque as a miss.
  std::map<int, std::deque<std::string>> pools;
  Stats stats;

  std::mutex control;  // start and stop
  bool started = false;
  // An eventfd written by notify() from take() and stop(); run() polls it so that either can wake
  // the thread.
  Fd wake;
  std::atomic<bool> stopping{false};
  std::optional<Worker> first_worker;  // handed from start() to the thread
  std::thread thread;

  // Adds one to the eventfd counter, waking run() or pause(); a failed write is ignored.
  void notify() const {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake.get(), &one, sizeof one);
  }

  std::size_t pool_size(int code) const {
    std::lock_guard<std::mutex> lock(mutex);
    const auto it = pools.find(code);
    return it == pools.end() ? 0 : it->second.size();
  }

  // Waits `d` unless stopped first; false when stopped.
  bool pause(milliseconds d) {
    // A notify() before the deadline only restarts the poll; the pause ends early only when
    // stopping is set.
    const auto deadline = Clock::now() + d;
    while (!stopping) {
      if (Clock::now() >= deadline) return true;
      pollfd p{wake.get(), POLLIN, 0};
      ::poll(&p, 1, poll_timeout(deadline));
      drain_wake(wake.get());
    }
    return false;
  }

  void run();
};

void GeneratorBridge::State::run() {
  // Takes the worker that start() handed over; reset() leaves first_worker empty.
  std::optional<Worker> worker(std::move(first_worker));
  first_worker.reset();
  milliseconds restart_delay = setup.first_backoff;
  // Puzzles whose requests failed wait before the next one.
  std::map<int, milliseconds> puzzle_delay;
  std::map<int, Clock::time_point> puzzle_retry_at;
  std::size_t turn = 0;  // round-robin position in `offered`
  struct InFlight {
    std::int64_t id;
    int code;
    Clock::time_point deadline;
  };
  std::optional<InFlight> in_flight;
  bool announced_full = false;

  const auto back_off_puzzle = [&](int code) {
    // try_emplace starts a puzzle at first_backoff; each failure waits the current delay and then
    // doubles it, so with the defaults the waits are 1 s, 2 s, 4 s and so on, up to 60 s.
    milliseconds& d = puzzle_delay.try_emplace(code, setup.first_backoff).first->second;
    puzzle_retry_at[code] = Clock::now() + d;
    d = std::min(d * 2, setup.max_backoff);
  };
  // Drops the worker and any request in flight, without backing off that puzzle; the caller must
  // already have ended the worker.
  const auto worker_stopped = [&](const std::string& reason) {
    log::warning("{} worker stopped ({}); restarting in {} s", GENERATOR_NAME, reason, seconds_text(restart_delay));
    worker.reset();
    in_flight.reset();
  };

  while (!stopping) {
    if (!worker) {
      // Every restart waits restart_delay first and then doubles it; a delivered scramble resets
      // it to first_backoff.
      if (!pause(restart_delay)) break;
      const milliseconds waited = restart_delay;
      restart_delay = std::min(restart_delay * 2, setup.max_backoff);
      try {
        Worker w = launch_worker(argv);
        {
          std::lock_guard<std::mutex> lock(mutex);
          // Counts every process spawned, including ones that then fail the handshake.
          ++stats.starts;
        }
        try {
          // The puzzle list that a restarted worker sends back is not used; the pools stay the
          // ones set up by start().
          handshake(w, Clock::now() + setup.handshake_limit, setup.handshake_limit, wake.get(), stopping);
        } catch (...) {
          // A worker that fails its handshake is killed before the error is passed on, so none is
          // left running.
          end_worker(w, false);
          throw;
        }
        worker.emplace(std::move(w));
        log::info("{} worker restarted after a pause of {} s", GENERATOR_NAME, seconds_text(waited));
      } catch (const Stopped&) {
        break;
      } catch (const std::exception& e) {
        log::warning("{} worker could not be restarted ({}); next attempt in {} s", GENERATOR_NAME, e.what(),
                     seconds_text(restart_delay));
        // The worker stays empty, so the next pass pauses again with the doubled delay.
        continue;
      }
    }

    const auto now = Clock::now();
    std::optional<Clock::time_point> next_retry;
    if (!in_flight) {
      // The scan starts at `turn`; with offered {2, 3, 4} and turn 1 it tries 3, 4 and then 2.
      // Full pools are skipped, and puzzles still backing off only record their earliest retry
      // time.
      for (std::size_t i = 0; i < offered.size(); ++i) {
        const std::size_t at = (turn + i) % offered.size();
        const int code = offered[at];
        if (pool_size(code) >= generator_pool_target(code)) continue;
        const auto retry = puzzle_retry_at.find(code);
        if (retry != puzzle_retry_at.end() && retry->second > now) {
          if (!next_retry || retry->second < *next_retry) next_retry = retry->second;
          continue;
        }
        const std::int64_t id = worker->next_id++;
        if (!send_request(*worker, Json{{"id", id}, {"op", "scramble"}, {"code", code}})) {
          worker_stopped(end_worker(*worker, true));
          break;
        }
        in_flight = InFlight{id, code, now + setup.request_limit};
        // The next scan starts just after this puzzle; `turn` may equal offered.size(), which the
        // modulo wraps.
        turn = at + 1;
        break;
      }
      // A failed send left no worker, so this goes back to the restart path.
      if (!worker) continue;
    }

    // With nothing in flight and no retry due (for example, every pool full), poll waits until
    // take()'s notify or worker output.
    int timeout = -1;
    if (in_flight)
      timeout = poll_timeout(in_flight->deadline);
    else if (next_retry)
      timeout = poll_timeout(*next_retry);
    pollfd fds[3] = {{wake.get(), POLLIN, 0},
                     {worker->out_eof ? -1 : worker->child.out.get(), POLLIN, 0},
                     {worker->err_eof ? -1 : worker->child.err.get(), POLLIN, 0}};
    // EINTR is treated like a timeout and falls through to the reads and checks below.
    if (::poll(fds, 3, timeout) < 0 && errno != EINTR) {
      worker_stopped(system_error_text("poll failed", errno) + ", " + end_worker(*worker, false));
      continue;
    }
    if (fds[0].revents) drain_wake(wake.get());
    if (stopping) break;
    read_worker(*worker);

    try {
      // Handles every complete line buffered so far; an overlong line throws into the handler
      // below, which kills the worker.
      while (std::optional<std::string> line = next_line(*worker)) {
        Json answer;
        try {
          answer = Json::parse(*line);
        } catch (const std::exception&) {
          log::warning("{} worker wrote an unreadable line: {}", GENERATOR_NAME, utf8_prefix(*line, 120));
          continue;
        }
        // Lines whose id is not the one in flight, and any line while nothing is in flight, are
        // ignored.
        if (!in_flight || !answer.is_object() || !answer.contains("id") || answer["id"] != in_flight->id) continue;
        const int code = in_flight->code;
        // Cleared before handling, so a repeated answer with the same id is ignored and the next
        // pass sends a new request.
        in_flight.reset();
        const Json* text = answer.contains("scramble") ? &answer["scramble"] : nullptr;
        // Only a scramble that is non-blank after trimming is pooled, and it is stored trimmed;
        // success also clears that puzzle's back-off.
        if (text && text->is_string() && !trim(text->get<std::string>()).empty()) {
          {
            std::lock_guard<std::mutex> lock(mutex);
            pools[code].push_back(trim(text->get<std::string>()));
          }
          puzzle_delay.erase(code);
          puzzle_retry_at.erase(code);
          restart_delay = setup.first_backoff;
        } else {
          if (answer.contains("error") && answer["error"].is_string())
            log::warning("{} could not make a scramble for {}: {}", GENERATOR_NAME, puzzle_name(code),
                         answer["error"].get<std::string>());
          // An error answer, or a blank scramble, holds back only this puzzle; the worker keeps
          // running.
          back_off_puzzle(code);
        }
      }
    } catch (const std::exception& e) {
      worker_stopped(std::string(e.what()) + ", " + end_worker(*worker, false));
      continue;
    }

    // Checked after the buffered lines are read, so answers written just before the worker exited
    // are still pooled.
    if (worker->out_eof) {
      worker_stopped(end_worker(*worker, true));
      continue;
    }
    // Checked after reading, so an answer that arrives with the timeout still counts; a request
    // that runs late restarts the whole worker.
    if (in_flight && Clock::now() >= in_flight->deadline) {
      const std::string puzzle = puzzle_name(in_flight->code);
      end_worker(*worker, false);
      worker_stopped("no scramble for " + puzzle + " within " + seconds_text(setup.request_limit) + " s");
      continue;
    }
    // Logged once, the first time every pool reaches its target; with no offered puzzles it logs
    // at once with 0 ready.
    if (!announced_full) {
      std::size_t ready = 0;
      bool full = true;
      for (int code : offered) {
        const std::size_t n = pool_size(code);
        ready += n;
        full = full && n >= generator_pool_target(code);
      }
      if (full) {
        announced_full = true;
        log::info("{}: scramble pools filled ({} scrambles ready)", GENERATOR_NAME, ready);
      }
    }
  }
  // Whatever ends the loop, a running worker is killed here before the thread returns.
  if (worker) end_worker(*worker, false);
}

GeneratorBridge::GeneratorBridge() : state_(std::make_unique<State>()) {}

GeneratorBridge::~GeneratorBridge() { stop(); }

std::vector<int> GeneratorBridge::start(const GeneratorSetup& setup) {
  State& s = *state_;
  std::lock_guard<std::mutex> control(s.control);
  // `started` is set before any step that can fail, so after a failed start a later call still
  // throws here.
  if (s.started) throw std::logic_error("the generator bridge was started before");
  s.started = true;
  s.setup = setup;
  s.setup.runtime = resolve_runtime(setup.runtime, setup.search_path);
  s.argv = {s.setup.runtime.string(), s.setup.script.string()};
  s.argv.insert(s.argv.end(), setup.script_args.begin(), setup.script_args.end());
  // Created before the handshake, which polls it.
  s.wake = Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (s.wake.get() < 0) throw std::runtime_error(system_error_text("cannot create an event descriptor", errno));

  Worker w = launch_worker(s.argv);
  std::vector<int> offered;
  try {
    offered =
        known_only(handshake(w, Clock::now() + setup.handshake_limit, setup.handshake_limit, s.wake.get(), s.stopping));
  } catch (...) {
    end_worker(w, false);
    throw;
  }
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.offered = offered;
    // operator[] creates an empty pool for each offered code.
    for (int code : offered) s.pools[code];
    s.stats.starts = 1;
  }
  // Handed over through State; run() takes it as soon as the thread begins.
  s.first_worker.emplace(std::move(w));
  try {
    // Captures State by reference; the destructor calls stop(), which joins this thread before
    // State is freed.
    s.thread = std::thread([&s] { s.run(); });
  } catch (const std::system_error& e) {
    // If the thread cannot be created, the handed-over worker is killed here.
    end_worker(*s.first_worker, false);
    s.first_worker.reset();
    throw std::runtime_error(std::string("cannot start the pool thread: ") + e.what());
  }
  return offered;
}

std::optional<std::string> GeneratorBridge::take(int cube_size) {
  State& s = *state_;
  std::optional<std::string> out;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    const auto it = s.pools.find(cube_size);
    // A puzzle that is not offered returns nothing and is not counted as a miss.
    if (it == s.pools.end()) return std::nullopt;
    if (it->second.empty()) {
      ++s.stats.misses;
      return std::nullopt;
    }
    out = std::move(it->second.front());
    it->second.pop_front();
    ++s.stats.hits;
  }
  // Called after the lock is released, so run() wakes and refills the pool without waiting on the
  // mutex.
  s.notify();
  return out;
}

std::size_t GeneratorBridge::pooled(int cube_size) const { return state_->pool_size(cube_size); }

GeneratorBridge::Stats GeneratorBridge::stats() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->stats;
}

void GeneratorBridge::stop() {
  State& s = *state_;
  std::lock_guard<std::mutex> control(s.control);
  // With no joinable thread (never started, or already stopped) this returns early, which makes
  // repeated calls harmless.
  if (!s.thread.joinable()) return;
  s.stopping = true;
  s.notify();
  s.thread.join();
  std::lock_guard<std::mutex> lock(s.mutex);
  // Pools are emptied but their keys are kept, so a take() after stop() counts as a miss.
  for (auto& [code, pool] : s.pools) pool.clear();
}

// ---- loading ----

std::size_t generator_pool_target(int cube_size) {
  // Codes 4 and above get 2, negative codes get 3, and all others, 2 and 3 included, get 4; for
  // example 5 gives 2, -2 gives 3 and 3 gives 4.
  if (cube_size >= 4) return 2;
  if (cube_size < 0) return 3;
  return 4;
}

GeneratorSetup default_generator_setup(const fs::path& bundled_runtime) {
  GeneratorSetup setup;
  const fs::path exe_dir = Paths::executable_dir();
  setup.runtime = bundled_runtime;
  const char* path = std::getenv("PATH");
  // When PATH is unset, a fixed list of common directories is searched instead.
  setup.search_path = path ? path : "/usr/local/bin:/usr/bin:/bin";
  setup.script = exe_dir / WORKER_SCRIPT;
  // The node_modules directory is passed to the script only when one was found.
  if (auto modules = find_node_modules(exe_dir)) setup.script_args = {modules->string()};
  return setup;
}

std::vector<int> load_generator_with(const GeneratorSetup& setup, GeneratorBridge& bridge) {
  GeneratorSetup s = setup;
  s.runtime = resolve_runtime(setup.runtime, setup.search_path);
  // The version query and the script check run before any worker is started, so their errors come
  // without a process to clean up.
  query_runtime_version(s.runtime, s.version_limit);
  std::error_code ec;
  // The error_code overload does not throw; a path that cannot be checked is reported as not
  // found.
  if (!fs::is_regular_file(s.script, ec)) throw std::runtime_error("worker script not found: " + s.script.string());
  const std::vector<int> offered = bridge.start(s);
  // Every cube from 2x2x2 to 7x7x7 must be offered; otherwise the bridge is stopped, and because
  // start() runs once per bridge, it cannot be started again.
  for (int code = 2; code <= 7; ++code) {
    if (std::find(offered.begin(), offered.end(), code) == offered.end()) {
      bridge.stop();
      throw std::runtime_error("the worker offers no scrambler for " + std::to_string(code) + "x" +
                               std::to_string(code) + "x" + std::to_string(code));
    }
  }
  return offered;
}

}  // namespace vq::scramble
