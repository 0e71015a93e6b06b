// The ban list file and the server's load and save of it.
#include "services/banlist.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "base/file_util.h"
#include "base/json_text.h"
#include "base/local_time.h"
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
    // The server runs on with no bans, and the file is kept for the operator: it is moved aside
    // before anything can be written in its place.
    const LocalTime when = clock.local(now());
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &when.tm);
    try {
      const std::filesystem::path aside = keep_unreadable_file(file, stamp);
      log::error("Unreadable ban list {} kept as {}; starting with no bans", file.string(), aside.string());
    } catch (const std::exception& move_error) {
      banlist_unwritable = "the unreadable ban list " + file.string() + " could not be moved aside (" +
                           move_error.what() + "), so it is not written over";
      log::error("Unreadable ban list {} could not be moved aside: {}; it is not written over while the server runs",
                 file.string(), move_error.what());
    }
  }
}

void ServerCore::save_banlist(int reply_fd, std::function<void(const std::string& error)> done) {
  // Written and synced on the file lane; saves leave in the order of the changes, and the
  // answer comes only once the file (and its directory entry) is on disk.
  auto error = std::make_shared<std::string>();
  auto job = [file = paths.banlist_file, text = banlist::format(banned_ips), count = banned_ips.size(),
              refused = banlist_unwritable, error] {
    try {
      if (!refused.empty()) throw std::runtime_error(refused);
      write_file_atomically(file, text);
      log::info("Saved {} banned IPs to {}", count, file.string());
    } catch (const std::exception& e) {
      *error = e.what();
      log::error("Failed to save banlist: {}", e.what());
    }
  };
  auto answer = [error, done = std::move(done)] {
    if (done) done(*error);
  };
  // The administrator's later commands wait for this answer, so replies keep their order.
  if (sessions.find(reply_fd)) {
    await_storage(reply_fd, "CHAT", std::move(job), std::move(answer), &file_lane);
  } else {
    auto took = std::make_shared<StorageClock>();
    file_lane.submit(
        [job = std::move(job), took] {
          const StorageClock::Lap lap(*took);
          job();
        },
        [this, took] { metrics.storage_done("banlist_write", took->seconds); });
  }
}

}  // namespace vq
