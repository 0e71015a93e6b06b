// The relay of a battle's requests: moves, solve starts, finishes and DNFs.
#include <cctype>

#include "base/text.h"
#include "services/battle_common.h"

namespace vq {
namespace {

// A whole-cube rotation: lower-cased and without trailing apostrophes and 2s, exactly x, y or z.
bool is_rotation(std::string_view action) {
  while (!action.empty() && (action.back() == '\'' || action.back() == '2')) action.remove_suffix(1);
  // Suffixes are stripped repeatedly: "x2'" becomes "x" (true), "R'" becomes "R" (false), and "2"
  // or "" leaves nothing (false).
  if (action.size() != 1) return false;
  const int c = std::tolower(static_cast<unsigned char>(action.front()));
  return c == 'x' || c == 'y' || c == 'z';
}

// The relayed MOVE line, written once for every receiver:
// {"type": "MOVE", "room_id": ..., "payload": {"player_name": ..., "action": ..., "timestamp": ...}}
std::shared_ptr<const std::string> move_line(const std::string& room_id, const std::string& player,
                                             std::string_view action, const WireNumber& timestamp) {
  // One shared string is built and handed to every receiver. The action and player name pass
  // through append_string, and the timestamp is written in the client's own number form.
  auto line = std::make_shared<std::string>();
  line->reserve(96 + room_id.size() + player.size() + action.size());
  envelope::begin(*line, "MOVE", room_id);
  *line += "{\"player_name\": ";
  append_string(player, *line);
  *line += ", \"action\": ";
  append_string(action, *line);
  *line += ", \"timestamp\": ";
  timestamp.append_to(*line);
  *line += '}';
  envelope::finish(*line);
  return line;
}

// The seated sender's room when it is in one of the given phases.
template <typename RoomId>
RoomInfo* seated_room(ServerCore& s, int fd, const RoomId& room_id, std::initializer_list<RoomState> phases,
                      Session*& sender) {
  // sender is assigned even when null is returned. A result is returned only for a seated sender
  // whose room is in one of the listed states.
  RoomInfo* r = s.member_room(fd, room_id);
  sender = s.sessions.find(fd);
  if (!r || !sender || !r->seated_set.contains(sender->player_name)) return nullptr;
  for (RoomState p : phases) {
    if (r->state == p) return r;
  }
  return nullptr;
}

// A player's solve starts now, at `start` ms since the battle's start.
void begin_solve(ServerCore& s, RoomInfo& r, Session& player, double now_s, const Json& start, int exclude_fd) {
  // exclude_fd of -1 relays the SOLVE_START to everyone, the sender included.
  PlayerProgress& progress = r.battle.player(player.player_name);
  progress.solving = true;
  progress.solve_start_time = now_s;
  r.battle.events.add_solve_start(player.player_name, WireNumber::of(start));
  s.broadcast_to_room(r.room_id, "SOLVE_START", Json{{"player_name", player.player_name}, {"timestamp", start}},
                      exclude_fd);
}

// The first solve start of the battle ends the inspection early; later ones change no timer.
void enter_solving(ServerCore& s, RoomInfo& r) {
  // Only the INSPECTION to SOLVING switch acts. Once the room is SOLVING, whether forced or by
  // another player, later solve starts leave the timers alone.
  if (r.state != RoomState::INSPECTION) return;
  r.state = RoomState::SOLVING;
  // Cancelling "_solve" stops force_solve_phase from running for this battle, and the solve
  // time-out starts now.
  s.timers.cancel(r.room_id + "_solve");
  battle::start_timeout_timer(s, r.room_id, r);
}

void finalize_when_all_done(ServerCore& s, const std::string& room_id) {
  // The room is found again by id; all_finished decides whether the battle ends now.
  RoomInfo* r = s.room(room_id);
  if (r && r->all_finished()) s.finalize_battle(room_id);
}

}  // namespace

void ServerCore::handle_move(Session& session, const Json& payload, const Json& room_id) {
  const int fd = session.fd;
  Session* sender = nullptr;
  RoomInfo* r = seated_room(*this, fd, room_id, {RoomState::INSPECTION, RoomState::SOLVING}, sender);
  if (!r) return;
  // Every member is read before anything changes, so a malformed request changes nothing.
  const std::string action = get_string(payload, "action");
  if (!move_action_fits(fd, action)) return;
  Json move_time = battle::number_member(payload, "timestamp");
  const Json client_start = battle::number_member(payload, "solve_start_timestamp");
  relay_move(fd, *r, *sender, action, std::move(move_time), client_start);
}

void ServerCore::handle_scanned_move(Session& session, const MoveRequest& move) {
  const int fd = session.fd;
  Session* sender = nullptr;
  RoomInfo* r = seated_room(*this, fd, move.room_id, {RoomState::INSPECTION, RoomState::SOLVING}, sender);
  if (!r || !move_action_fits(fd, move.action)) return;
  // A timestamp of 0 for the solve start is not positive, so relay_move uses the server's elapsed
  // time.
  relay_move(fd, *r, *sender, move.action, Json(move.timestamp), Json(0));
}

bool ServerCore::move_action_fits(int fd, std::string_view action) {
  // Over-long actions are refused with an error to the sender and are not relayed.
  if (utf8_length(action) <= MAX_MOVE_ACTION_LENGTH) return true;
  send_error(fd, "Move action too long (max " + std::to_string(MAX_MOVE_ACTION_LENGTH) + ")");
  return false;
}

void ServerCore::relay_move(int fd, RoomInfo& r, Session& sender, std::string_view action, Json move_time,
                            const Json& client_start) {
  // Rotations do not start a solve, so a player may turn the whole cube during inspection; the
  // first other move starts the player's solve.
  if (!r.battle.player(sender.player_name).solving && !is_rotation(action)) {
    const double t = now();
    // The client's solve_start_timestamp is used when positive, otherwise the server's elapsed
    // time.
    const Json start = battle::is_positive(client_start) ? client_start : Json(battle::elapsed_ms(r, t));
    // -1 relays SOLVE_START to the sender as well, since the sender sent only a move and never a
    // separate solve start.
    begin_solve(*this, r, sender, t, start, -1);
    // A move cannot come before its solve start: with start 5000 and a move at 4990 (or 5000), the
    // move becomes 5001.
    if (battle::compare_numbers(move_time, start) <= 0) move_time = battle::plus_one(start);
    enter_solving(*this, r);
  }
  const WireNumber t = WireNumber::of(move_time);
  // Past the per-player bound the move is still relayed; only its recording stops.
  r.battle.events.add_move(sender.player_name, t, action);
  // The sender's own fd is excluded from the relayed MOVE line.
  outbox.to_room(r, move_line(r.room_id, sender.player_name, action, t), fd);
}

void ServerCore::handle_solve_start(Session& session, const Json&, const Json& room_id) {
  const int fd = session.fd;
  Session* sender = nullptr;
  RoomInfo* r = seated_room(*this, fd, room_id, {RoomState::INSPECTION, RoomState::SOLVING}, sender);
  // A repeated solve start from a player who is already solving is ignored.
  if (!r || r->battle.player(sender->player_name).solving) return;
  const double t = now();
  // An explicit solve start always uses the server's elapsed time, and the sender is excluded from
  // the relay.
  begin_solve(*this, *r, *sender, t, Json(battle::elapsed_ms(*r, t)), fd);
  enter_solving(*this, *r);
}

void ServerCore::handle_finish(Session& session, const Json& payload, const Json& room_id) {
  const int fd = session.fd;
  Session* sender = nullptr;
  RoomInfo* r =
      seated_room(*this, fd, room_id, {RoomState::COUNTDOWN, RoomState::INSPECTION, RoomState::SOLVING}, sender);
  // A finish is accepted even during COUNTDOWN; a second finish or one after a DNF is ignored.
  if (!r || r->battle.has_finished(sender->player_name)) return;
  const Json time_ms = battle::number_member(payload, "time_ms");
  const Json move_count = battle::number_member(payload, "move_count");
  const Json local_timestamp = battle::number_member(payload, "local_timestamp");

  PlayerProgress& progress = r->battle.player(sender->player_name);
  progress.finished = true;
  // time_ms is stored as sent, so a negative value makes finalize_battle count the player as a
  // DNF.
  progress.time_ms = time_ms;
  progress.move_count = move_count;
  // The client's local_timestamp is used when positive, otherwise the server's elapsed time.
  const Json f = battle::is_positive(local_timestamp) ? local_timestamp : Json(battle::elapsed_ms(*r, now()));
  r->battle.events.add_finish(sender->player_name, WireNumber::of(f), WireNumber::of(time_ms));
  Json relay = Json::object();
  relay["player_name"] = sender->player_name;
  relay["time_ms"] = time_ms;
  relay["move_count"] = move_count;
  relay["timestamp"] = f;
  // The id is copied out of the room, and both calls below look the room up again by that id.
  const std::string id = r->room_id;
  broadcast_to_room(id, "FINISH", relay, fd);
  finalize_when_all_done(*this, id);
}

void ServerCore::handle_dnf(Session& session, const Json&, const Json& room_id) {
  const int fd = session.fd;
  Session* sender = nullptr;
  RoomInfo* r =
      seated_room(*this, fd, room_id, {RoomState::COUNTDOWN, RoomState::INSPECTION, RoomState::SOLVING}, sender);
  if (!r) return;
  PlayerProgress& progress = r->battle.player(sender->player_name);
  // A DNF after a finish, or a second DNF, changes nothing.
  if (progress.finished) return;
  progress.finished = true;
  progress.time_ms = -1;
  // A DNF's time is always taken from the server clock.
  const long long t = battle::elapsed_ms(*r, now());
  r->battle.events.add_dnf(sender->player_name, t);
  const std::string id = r->room_id;
  broadcast_to_room(id, "DNF", Json{{"player_name", sender->player_name}, {"timestamp", t}}, fd);
  finalize_when_all_done(*this, id);
}

}  // namespace vq
