#pragma once
// Writing whole files so that a crash never leaves half a file under the final name, and keeping
// a file that could not be read instead of writing over it.
#include <filesystem>
#include <string>

namespace vq {

// Writes `text` to `file` (created or truncated) and forces it to disk. On failure the file is
// removed and a std::runtime_error names the path and the system's reason.
void write_synced_file(const std::filesystem::path& file, const std::string& text);

// Renames `from` to `to` (replacing `to`). Throws std::runtime_error with the reason.
void rename_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Forces a directory's entries (a rename into it) to disk. Throws std::runtime_error.
void sync_directory(const std::filesystem::path& dir);

// Replaces `file` with `text` in one step: a temporary file beside it ("{name}.tmp") is written,
// synced and renamed over it, then the directory is synced. Creates the directory when it is
// missing. Throws std::runtime_error when any step fails; the old file is then left as it was
// (a failed directory sync leaves the new file in place, but not known to be durable).
void write_file_atomically(const std::filesystem::path& file, const std::string& text);

// Moves a data file that could not be read out of the way, to "{name}.unreadable-{stamp}" beside
// it ("{name}.unreadable-{stamp}-2", ... when that exists), so that nothing is ever written over
// it. `stamp` is the local time as YYYYmmdd-HHMMSS. Returns the new path; throws
// std::runtime_error when the move fails.
std::filesystem::path keep_unreadable_file(const std::filesystem::path& file, const std::string& stamp);

// Failures that tests inject into the writes above: a full disk (write_errno = ENOSPC), a
// read-only file (open_errno = EROFS), a failed rename (rename_errno). Only paths whose text
// contains `path_contains` are affected; `times` counts how many more operations fail (-1: all).
struct FileFaults {
  int open_errno = 0;
  int write_errno = 0;
  int rename_errno = 0;
  int dir_sync_errno = 0;
  std::string path_contains;
  int times = -1;
};
void inject_file_faults(const FileFaults& faults);
void clear_file_faults();

}  // namespace vq
