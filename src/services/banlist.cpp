// The ban list file and the server's load and save of it.
#include "services/banlist.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "base/file_util.h"
#include "base/json_text.h"
#include "base/log.h"
#include "services/core.h"

namespace vq::banlist {
namespace {

[[noreturn]] void fail_errno(const std::string& what, const std::filesystem::path& file) {
  throw std::runtime_error(what + " " + file.string() + ": " + std::strerror(errno));
}

}  // namespace

std::set<std::string> parse(const std::string& text) {
  Json data;
  try {
    data = Json::parse(text);
  } catch (const Json::exception& e) {
    throw std::runtime_error(e.what());
  }
  if (!data.is_object()) throw std::runtime_error(std::string("expected a JSON object, found ") + data.type_name());
  std::set<std::string> ips;
  auto it = data.find("banned_ips");
  if (it == data.end()) return ips;
  if (!it->is_array()) throw std::runtime_error("'banned_ips' is not an array");
  for (const Json& ip : *it) {
    if (!ip.is_string()) throw std::runtime_error("'banned_ips' holds a value that is not a string");
    ips.insert(ip.get<std::string>());
  }
  return ips;
}

std::string format(const std::set<std::string>& ips) {
  Json data = Json::object();
  data["banned_ips"] = Json::array();
  for (const std::string& ip : ips) data["banned_ips"].push_back(ip);  // std::set keeps them sorted
  return dump_indented(data, /*ensure_ascii=*/true);
}

std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) fail_errno("cannot open", file);
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) fail_errno("cannot read", file);
  return text.str();
}

void write_file_atomically(const std::filesystem::path& file, const std::string& text) {
  const std::filesystem::path dir = file.parent_path();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) throw std::runtime_error("cannot create " + dir.string() + ": " + ec.message());

  const std::filesystem::path tmp = dir / (file.filename().string() + ".tmp");
  write_synced_file(tmp, text);
  if (::rename(tmp.c_str(), file.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    errno = err;
    fail_errno("cannot replace", file);
  }
  // Make the rename itself durable; a failure here leaves the new file in place.
  const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
}

}  // namespace vq::banlist

namespace vq {

void ServerCore::load_banlist() {
  const std::filesystem::path& file = paths.banlist_file;
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return;
  try {
    banned_ips = banlist::parse(banlist::read_file(file));
    log::info("Loaded {} banned IPs from {}", banned_ips.size(), file.string());
  } catch (const std::exception& e) {
    banned_ips.clear();
    log::warning("Failed to load banlist: {}", e.what());
  }
}

void ServerCore::save_banlist() {
  // Written and synced on the storage thread; saves leave in the order of the changes.
  auto took = std::make_shared<StorageClock>();
  storage.submit(
      [file = paths.banlist_file, text = banlist::format(banned_ips), count = banned_ips.size(), took] {
        const StorageClock::Lap lap(*took);
        try {
          banlist::write_file_atomically(file, text);
          log::info("Saved {} banned IPs to {}", count, file.string());
        } catch (const std::exception& e) {
          log::error("Failed to save banlist: {}", e.what());
        }
      },
      [this, took] { metrics.storage_done("banlist_write", took->seconds); });
}

}  // namespace vq
