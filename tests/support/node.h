#pragma once
// Whether the tests that need the real scramble worker can run here.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "scramble/node_runtime.h"

namespace vq::test {

// Empty when `node` is on PATH and new enough for the pinned scramble package (20.16 or
// later); otherwise why the tests that need it are skipped.
inline std::string node_skip_reason() {
  const char* path = std::getenv("PATH");
  const auto node = scramble::find_program("node", path ? path : "");
  if (!node) return "node is not on PATH";
  std::string version;
  try {
    version = scramble::query_runtime_version(*node, std::chrono::seconds(5));
  } catch (const std::exception& e) {
    return std::string("node --version failed: ") + e.what();
  }
  int major = 0, minor = 0;
  if (std::sscanf(version.c_str(), "v%d.%d", &major, &minor) != 2) return "cannot read the Node.js version: " + version;
  if (major < 20 || (major == 20 && minor < 16)) return "Node.js " + version + " is older than 20.16";
  return "";
}

// The node_modules directory holding the npm package `cubing` that the built server finds: the
// nearest one at or above the build directory.
inline std::optional<std::filesystem::path> cubing_modules() {
  return scramble::find_node_modules(std::filesystem::path(VELQUAR_BUILD_DIR));
}

// Empty when the real scramble worker can run here: Node.js as node_skip_reason() wants it and
// the npm package `cubing` installed; otherwise why the tests that need it are skipped.
inline std::string worker_skip_reason() {
  if (std::string why = node_skip_reason(); !why.empty()) return why;
  if (!cubing_modules())
    return "the npm package cubing is not installed in a node_modules directory at or above " +
           std::string(VELQUAR_BUILD_DIR) + " (scripts/bootstrap installs it)";
  return "";
}

}  // namespace vq::test
