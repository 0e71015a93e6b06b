// The Node.js runtime lookup and the packaged build's resource directory.
#include "scramble/node_runtime.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "base/text.h"
#include "protocol/constants.h"
#include "scramble/child_process.h"

namespace vq::scramble {
namespace {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Cap on the version output kept; 1u << 16 is 65536 bytes, handed to read_available as its size
// limit.
constexpr std::size_t MAX_VERSION_OUTPUT = 1u << 16;
// Time allowed for the bundled runtime's version query, so a stuck runtime holds up start-up for
// at most five seconds.
constexpr milliseconds BUNDLE_VERSION_LIMIT{5000};

// True only for an existing regular file the process may execute; a directory with execute
// permission fails the S_ISREG test, and a failing stat gives false.
bool is_executable_file(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<fs::path> find_program(const std::string& name, const std::string& search_path) {
  // Any slash makes `name` a path, relative or absolute, which is checked as it stands and never
  // searched for.
  if (name.find('/') != std::string::npos) {
    if (is_executable_file(name)) return fs::path(name);
    return std::nullopt;
  }
  std::size_t start = 0;
  // The <= lets a trailing colon or an empty search_path yield a final empty entry: for "/bin:"
  // the loop checks "/bin/name", then "./name", and stops when start reaches 6.
  while (start <= search_path.size()) {
    std::size_t end = search_path.find(':', start);
    if (end == std::string::npos) end = search_path.size();
    const std::string dir = search_path.substr(start, end - start);
    const fs::path candidate = (dir.empty() ? fs::path(".") : fs::path(dir)) / name;
    if (is_executable_file(candidate)) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

std::string query_runtime_version(const fs::path& runtime, milliseconds limit) {
  Child c = spawn_child({runtime.string(), "--version"}, ChildStdio::merged_output);
  const auto deadline = SteadyClock::now() + limit;
  std::string output;
  bool eof = false;
  for (;;) {
    if (!eof) read_available(c.out.get(), output, eof, MAX_VERSION_OUTPUT, false);
    // Once the child has exited, one last read collects output written just before exit;
    // kill_and_reap runs on this path too, so the child is collected either way.
    if (has_exited(c.pid)) {
      if (!eof) read_available(c.out.get(), output, eof, MAX_VERSION_OUTPUT, false);
      kill_and_reap(c.pid);
      break;
    }
    // The deadline is checked after the exit check, so a child that finishes right at the deadline
    // still counts as a success.
    if (SteadyClock::now() >= deadline) {
      kill_and_reap(c.pid);
      throw std::runtime_error(runtime.filename().string() + " --version did not finish within " + seconds_text(limit) +
                               " seconds");
    }
    // After end of output there is nothing to poll, so it sleeps 5 ms between exit checks;
    // otherwise poll waits for data, at most 50 ms or the time left, so an exit is noticed
    // promptly.
    if (eof) {
      std::this_thread::sleep_for(milliseconds(5));
    } else {
      pollfd p{c.out.get(), POLLIN, 0};
      ::poll(&p, 1, std::min(poll_timeout(deadline), 50));
    }
  }
  return trim(output);
}

fs::path resolve_runtime(const fs::path& runtime, const std::string& search_path) {
  // A runtime that is given is returned without checking that it exists or can run.
  if (!runtime.empty()) return runtime;
  if (auto found = find_program("node", search_path)) return *found;
  throw std::runtime_error("node not found on the executable search path");
}

std::optional<fs::path> find_node_modules(const fs::path& from) {
  std::error_code ec;
  // Walks up to the root, where parent_path equals the path; a relative "a/b" checks a/b, a and
  // then the bare relative node_modules before it stops on the empty path. Errors land in ec and
  // count as not found.
  for (fs::path dir = from;; dir = dir.parent_path()) {
    if (fs::is_regular_file(dir / "node_modules" / "cubing" / "package.json", ec)) return dir / "node_modules";
    if (dir == dir.parent_path() || dir.empty()) return std::nullopt;
  }
}

BundleFindings inspect_bundle(const fs::path& resource_dir) {
  BundleFindings f;
  std::error_code ec;
  const fs::path node_dir = resource_dir / "node";
  // Without a node directory the build is not packaged and gives no [BUNDLE] lines at all.
  if (!fs::is_directory(node_dir, ec)) return f;
  f.packaged = true;
  f.lines.push_back("[BUNDLE] Resource directory: " + resource_dir.string());
  const fs::path file = node_dir / "node";
  if (is_executable_file(file)) {
    f.runtime = file;
    f.lines.push_back("[BUNDLE] Node.js runtime: " + file.string());
    // A failing version query becomes a line only; the runtime is still kept.
    try {
      const std::string version = query_runtime_version(file, BUNDLE_VERSION_LIMIT);
      f.lines.push_back("[BUNDLE] Node.js version: " + (version.empty() ? std::string("(no output)") : version));
    } catch (const std::exception& e) {
      f.lines.push_back(std::string("[BUNDLE] Node.js version query failed: ") + e.what());
    }
  } else {
    f.lines.push_back("[BUNDLE] No Node.js runtime file in " + node_dir.string());
  }
  // The cubing directory is only reported; it changes neither packaged nor runtime.
  const fs::path package = resource_dir / "node_modules" / "cubing";
  f.lines.push_back(std::string("[BUNDLE] ") + std::string(GENERATOR_NAME) + " package directory " +
                    (fs::is_directory(package, ec) ? "found: " : "missing: ") + package.string());
  f.lines.push_back("[BUNDLE] kociemba solver: built into the executable, no directory needed");
  return f;
}

BundleFindings use_bundled_runtime(const fs::path& resource_dir) {
  BundleFindings f = inspect_bundle(resource_dir);
  for (const std::string& line : f.lines) std::cout << line << "\n";
  std::cout.flush();
  // Prepending the runtime's directory makes find_program("node", PATH) find it first; with PATH
  // unset or empty no colon is added, since a trailing empty entry would also search the current
  // directory.
  if (!f.runtime.empty()) {
    const char* old = std::getenv("PATH");
    const std::string path = f.runtime.parent_path().string() + (old && *old ? std::string(":") + old : std::string());
    ::setenv("PATH", path.c_str(), 1);
  }
  return f;
}

}  // namespace vq::scramble
