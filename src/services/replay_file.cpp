// The replay file of a finished battle.
#include "services/replay_file.h"

#include <fcntl.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <ctime>
#include <system_error>

#include "base/file_util.h"
#include "base/log.h"
#include "protocol/constants.h"
#include "scramble/scramble.h"
#include "services/core.h"

namespace vq {
namespace battle {

std::string replay_safe_name(const std::string& room_name) {
  const auto* p = reinterpret_cast<const uint8_t*>(room_name.data());
  const auto len = static_cast<int32_t>(room_name.size());
  std::string out;
  for (int32_t i = 0; i < len;) {
    const int32_t begin = i;
    UChar32 c;
    U8_NEXT(p, i, len, c);
    const bool keep = c >= 0 && (c == '_' || c == '-' || (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK)) != 0 ||
                                 u_getNumericValue(c) != U_NO_NUMERIC_VALUE);
    if (keep) {
      out.append(room_name, static_cast<std::size_t>(begin), static_cast<std::size_t>(i - begin));
    } else {
      out.push_back('_');
    }
  }
  return out;
}

std::string replay_match_type(const RoomInfo& room) { return room.is_random_match ? "random_match" : "custom_room"; }

std::string replay_spectator_setting(const RoomInfo& room) {
  return room.allow_spectators ? "spectators_on" : "spectators_off";
}

std::string replay_puzzle(const RoomInfo& room) { return scramble::puzzle_name(room.cube_size); }

}  // namespace battle

namespace {

// Local time of an instant, with its microseconds.
std::string format_time(const std::tm& tm, const char* pattern) {
  char buf[64];
  const std::size_t n = std::strftime(buf, sizeof buf, pattern, &tm);
  return std::string(buf, n);
}

// The name a replay is written under before it gets its own.
constexpr const char* kReplayTempName = ".replay_write.tmp";

// File systems refuse names longer than this many bytes.
constexpr std::size_t kMaxFileNameBytes = 255;
// Room for the longest "_{k}.json" ending a name may get.
constexpr std::size_t kNameEndingBytes = 32;

// The stem cut to fit a file name with its ending, at a character boundary. Two rooms whose
// names differ only past the cut share the stem; the numbered endings keep their files apart.
std::string fit_stem(const std::string& stem) {
  const std::size_t limit = kMaxFileNameBytes - kNameEndingBytes;
  if (stem.size() <= limit) return stem;
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
  return stem.substr(0, cut);
}

// Writes `text` as a new file in `dir` named after `stem` ("{stem}.json", else "{stem}_2.json",
// "{stem}_3.json", ...), never replacing a file. The text goes to a temporary file first, so the
// final name only ever holds a complete document. Returns the file name.
std::string write_new_file(const std::filesystem::path& dir, const std::string& stem, const std::string& text) {
  const std::filesystem::path tmp = dir / kReplayTempName;
  write_synced_file(tmp, text);
  for (int k = 1;; ++k) {
    const std::string name = stem + (k == 1 ? std::string() : "_" + std::to_string(k)) + ".json";
    const std::filesystem::path target = dir / name;
    std::error_code ec;
    if (std::filesystem::symlink_status(target, ec).type() != std::filesystem::file_type::not_found && !ec) continue;
    try {
      rename_file(tmp, target);
      sync_directory(dir);
    } catch (...) {
      ::unlink(tmp.c_str());
      throw;
    }
    return name;
  }
}

}  // namespace

ReplayWrite ServerCore::prepare_replay(const RoomInfo& room, const Json& results, const Json& replay_data) const {
  const std::string match_type = battle::replay_match_type(room);
  const std::string spectator_status = battle::replay_spectator_setting(room);
  const std::string cube_type = battle::replay_puzzle(room);
  const LocalTime when = clock.local(now());
  std::string saved_at = format_time(when.tm, "%Y-%m-%dT%H:%M:%S");
  if (when.micros != 0) saved_at += fmt::format(".{:06d}", when.micros);

  Json doc = Json::object();
  doc["version"] = std::string(SERVER_VERSION);
  doc["saved_at"] = saved_at;
  doc["room_name"] = room.room_name;
  doc["room_id"] = room.room_id;
  doc["cube_size"] = room.cube_size;
  doc["cube_type"] = cube_type;
  doc["match_type"] = match_type;
  doc["spectators_enabled"] = room.allow_spectators;
  doc["scramble"] = room.scramble;
  doc["scramble_source"] = room.scramble_source;
  doc["results"] = results;
  doc["replay"] = replay_data;

  ReplayWrite out;
  out.folder = match_type + "/" + spectator_status + "/" + cube_type;
  out.dir = paths.replay_dir / match_type / spectator_status / cube_type;
  out.stem =
      fit_stem("battle_" + format_time(when.tm, "%Y%m%d_%H%M%S") + "_" + battle::replay_safe_name(room.room_name));
  out.text = dump_indented(doc, false);
  return out;
}

std::optional<std::filesystem::path> write_replay(const ReplayWrite& w, std::string* error) {
  try {
    std::filesystem::create_directories(w.dir);
    const std::string filename = write_new_file(w.dir, w.stem, w.text);
    log::info("Battle replay saved: {}/{}", w.folder, filename);
    return w.dir / filename;
  } catch (const std::exception& e) {
    log::error("Failed to save replay: {}", e.what());
    if (error) *error = e.what();
    return std::nullopt;
  }
}

void remove_stale_temporary_files(const Paths& paths) {
  std::vector<std::filesystem::path> stale{paths.banlist_file.string() + ".tmp"};
  // Replays lie three folders deep: match type, spectator setting, puzzle.
  std::vector<std::filesystem::path> level{paths.replay_dir};
  for (int depth = 0; depth <= 3; ++depth) {
    std::vector<std::filesystem::path> next;
    for (const auto& dir : level) {
      stale.push_back(dir / kReplayTempName);
      std::error_code ec;
      if (depth == 3) continue;
      for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        if (it->is_directory(type_ec)) next.push_back(it->path());
      }
    }
    level = std::move(next);
  }
  for (const auto& file : stale) {
    std::error_code ec;
    if (std::filesystem::remove(file, ec)) log::info("Removed stale temporary file {}", file.string());
  }
}

std::optional<std::filesystem::path> ServerCore::save_battle_replay_file(const RoomInfo& room, const Json& results,
                                                                         const Json& replay_data) {
  return write_replay(prepare_replay(room, results, replay_data));
}

}  // namespace vq
