/*
 * Writes files durably and moves aside files that could not be read, throwing std::runtime_error
 * with the path and the system's reason on any failure. write_file_atomically chains
 * write_synced_file on a ".tmp" sibling, rename_file over the target and sync_directory on the
 * parent; keep_unreadable_file reuses the last two. Before touching the file system, each of those
 * steps asks injected() whether a test fault applies, under a global mutex that inject_file_faults
 * and clear_file_faults also take.
 */
#include "base/file_util.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>

namespace vq {
namespace {

// The error number is passed in because close and unlink, called first on some paths, may change
// errno.
[[noreturn]] void fail(const char* what, const std::filesystem::path& file, int err) {
  throw std::runtime_error(std::string(what) + " " + file.string() + ": " + std::strerror(err));
}

std::mutex faults_mutex;
std::optional<FileFaults> faults;

enum class Op { open, write, rename, dir_sync };

// The errno that an injected fault gives this operation on `file`, or 0.
int injected(Op op, const std::filesystem::path& file) {
  std::lock_guard<std::mutex> lock(faults_mutex);
  // times reaches 0 once its faults are used up; -1 never counts down, so with it every matching
  // operation fails.
  if (!faults || faults->times == 0) return 0;
  // An empty path_contains is found in every path, so it matches all files.
  if (file.string().find(faults->path_contains) == std::string::npos) return 0;
  int err = 0;
  switch (op) {
    case Op::open:
      err = faults->open_errno;
      break;
    case Op::write:
      err = faults->write_errno;
      break;
    case Op::rename:
      err = faults->rename_errno;
      break;
    case Op::dir_sync:
      err = faults->dir_sync_errno;
      break;
  }
  // Only an operation that actually gets a fault uses one up; with times = 2 and write_errno set,
  // two writes fail and the third succeeds.
  if (err != 0 && faults->times > 0) --faults->times;
  return err;
}

}  // namespace

void inject_file_faults(const FileFaults& f) {
  std::lock_guard<std::mutex> lock(faults_mutex);
  faults = f;
}

void clear_file_faults() {
  std::lock_guard<std::mutex> lock(faults_mutex);
  faults.reset();
}

void write_synced_file(const std::filesystem::path& file, const std::string& text) {
  if (const int err = injected(Op::open, file)) fail("cannot create", file, err);
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) fail("cannot create", file, errno);
  std::size_t done = 0;
  // The write fault is chosen once per call; the "|| write_fault" term makes the loop run even for
  // empty text, so the fault still fires.
  const int write_fault = injected(Op::write, file);
  while (done < text.size() || write_fault != 0) {
    const ssize_t n =
        write_fault != 0 ? (errno = write_fault, -1) : ::write(fd, text.data() + done, text.size() - done);
    // A write cut short by a signal is retried from the same offset.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      ::unlink(file.c_str());
      fail("cannot write", file, err);
    }
    // A short write advances done and the loop writes the rest.
    done += static_cast<std::size_t>(n);
  }
  // fsync makes the data durable before write_file_atomically renames the file into place.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    const int err = errno;
    ::unlink(file.c_str());
    fail("cannot write", file, err);
  }
}

void rename_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  // The fault is looked up by destination path, so faults can target the final file and spare its
  // ".tmp" sibling.
  int err = injected(Op::rename, to);
  if (err == 0 && ::rename(from.c_str(), to.c_str()) != 0) err = errno;
  if (err != 0) fail("cannot rename to", to, err);
}

void sync_directory(const std::filesystem::path& dir) {
  if (const int err = injected(Op::dir_sync, dir)) fail("cannot sync directory", dir, err);
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) fail("cannot open directory", dir, errno);
  if (::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    fail("cannot sync directory", dir, err);
  }
  ::close(fd);
}

void write_file_atomically(const std::filesystem::path& file, const std::string& text) {
  const std::filesystem::path dir = file.parent_path();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) throw std::runtime_error("cannot create " + dir.string() + ": " + ec.message());

  // The temporary sits in the same directory, for example "users.db.tmp" beside "users.db", so the
  // rename stays within one directory.
  const std::filesystem::path tmp = dir / (file.filename().string() + ".tmp");
  write_synced_file(tmp, text);
  try {
    rename_file(tmp, file);
  } catch (...) {
    ::unlink(tmp.c_str());
    throw;
  }
  // The directory sync makes the rename itself durable, not only the file's contents.
  sync_directory(dir);
}

std::filesystem::path keep_unreadable_file(const std::filesystem::path& file, const std::string& stamp) {
  const std::string base = file.string() + ".unreadable-" + stamp;
  std::filesystem::path aside = base;
  // Candidates go base, base-2, base-3 and so on; symlink_status counts a dangling symbolic link
  // as taken, so it is never renamed over.
  for (int k = 2;; ++k) {
    std::error_code ec;
    if (std::filesystem::symlink_status(aside, ec).type() == std::filesystem::file_type::not_found) break;
    aside = base + "-" + std::to_string(k);
  }
  rename_file(file, aside);
  sync_directory(file.parent_path());
  return aside;
}

}  // namespace vq
