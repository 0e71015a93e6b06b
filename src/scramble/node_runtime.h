#pragma once
// Finding the Node.js runtime that runs the scramble generator's worker: a program on the
// executable search path, its version query, the node_modules directory that holds the
// `cubing` package, and the runtime that a packaged build carries beside the executable.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vq::scramble {

// The first executable file called `name` in the directories of `search_path` (the PATH
// variable's form; an empty entry is the current directory). A `name` with a slash is taken as
// a path and only checked.
std::optional<std::filesystem::path> find_program(const std::string& name, const std::string& search_path);

// Runs `runtime --version` with its output and error output captured; the output, trimmed.
// Throws when the runtime cannot be started or does not finish within `limit` (it is then
// killed). The exit status is not examined.
std::string query_runtime_version(const std::filesystem::path& runtime, std::chrono::milliseconds limit);

// `runtime` when it is set, else `node` on `search_path`. Throws when there is none.
std::filesystem::path resolve_runtime(const std::filesystem::path& runtime, const std::string& search_path);

// The nearest node_modules directory holding the `cubing` package, looking in `from` and then
// in each directory above it.
std::optional<std::filesystem::path> find_node_modules(const std::filesystem::path& from);

// ---- the packaged build ----

// What the packaged build's resource directory holds.
struct BundleFindings {
  bool packaged = false;           // the resource directory holds a `node` directory
  std::filesystem::path runtime;   // the runtime file in it, when present
  std::vector<std::string> lines;  // diagnostic lines, each starting "[BUNDLE] "
};

// Looks into `resource_dir` (runs the found runtime's version query). Changes nothing.
BundleFindings inspect_bundle(const std::filesystem::path& resource_dir);

// At start-up, before logging is set up: inspects the resource directory beside the executable
// and prints its lines on standard output; a runtime found there goes first on PATH. Returns
// what it found, for the generator's load (which logs the lines again).
BundleFindings use_bundled_runtime(const std::filesystem::path& resource_dir);

}  // namespace vq::scramble
