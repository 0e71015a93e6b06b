#pragma once
// The server core behind the front (velquar_server.h): the subsystems' wiring and every request
// handler. It does no I/O of its own; it talks to the outside through Transport, Scheduler and
// Clock (see interfaces.h). Only the server's own sources include this header.
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/interfaces.h"
#include "base/json_text.h"
#include "base/named_timers.h"
#include "base/ordered_map.h"
#include "base/paths.h"
#include "models/match_queue.h"
#include "models/room_info.h"
#include "models/room_registry.h"
#include "protocol/bad_request.h"
#include "protocol/constants.h"
#include "protocol/envelope.h"
#include "protocol/metrics.h"
#include "protocol/move_request.h"
#include "protocol/payload.h"
#include "scramble/scramble.h"
#include "services/config.h"
#include "services/outbox.h"
#include "services/sessions.h"
#include "storage/storage.h"
#include "storage/user_store.h"

namespace vq {

// A replay file to write: its folder, the file stem (made unique on writing) and its text.
struct ReplayWrite {
  std::filesystem::path dir;
  std::string folder;  // "{match type}/{spectators}/{puzzle}", for the log line
  std::string stem;
  std::string text;
};
// Writes a replay file (temporary name, synced, renamed) and logs it. Runs on any thread. On
// failure returns nothing and puts the reason in `error` when given.
std::optional<std::filesystem::path> write_replay(const ReplayWrite& w, std::string* error = nullptr);
// Removes temporary files that a write cut short by a crash left behind (in the replay folders
// and beside the ban list). Called once at start-up.
void remove_stale_temporary_files(const Paths& paths);

// Replays that could not be written are kept this long in memory, oldest first, and retried.
inline constexpr std::size_t MAX_PENDING_REPLAYS = 64;
inline constexpr std::size_t MAX_PENDING_REPLAY_BYTES = 16 * 1024 * 1024;
inline constexpr double FIRST_REPLAY_RETRY_S = 1.0;
inline constexpr double MAX_REPLAY_RETRY_S = 60.0;
// How long stopping waits for the storage lanes' answers.
inline constexpr double DRAIN_LIMIT_S = 3.0;
// The last system message of a stopping server.
inline constexpr const char* SERVER_STOPPING_TEXT = "\u26A0\uFE0F The server is stopping. Please reconnect later.";

// What the read path does after one received line: go on with the next, or end the session
// (the line could not be an envelope at all); `reason` goes into the log line.
struct LineVerdict {
  bool close = false;
  std::string reason;
  static LineVerdict go_on() { return {}; }
  static LineVerdict close_with(std::string why) { return {true, std::move(why)}; }
};

class ServerCore {
 public:
  // Without a storage, slow work runs inline and its completions are posted to the scheduler.
  // Without a file lane, ban-list and replay writes share the storage. Battles take their scrambles from
  // `scramble_sources`; by default the built-in scramblers.
  ServerCore(const ServerConfig& config, const Paths& paths, Transport& transport, Scheduler& scheduler,
             const Clock& clock, Storage* storage = nullptr, scramble::Sources scramble_sources = {},
             Storage* file_lane = nullptr);

  // ---- configuration -------------------------------------------------------------------
  std::string host;
  int port;
  int max_room_players;
  int max_room_spectators;
  int countdown_ms;
  int inspection_ms;
  int solve_timeout_ms;
  int max_rooms;
  int ip_limit;
  bool chat_enabled;
  bool replay_enabled;
  std::string admin_pass_hash;
  std::string server_password;
  std::string scrambler_mode;
  Paths paths;

  // ---- run-time state ------------------------------------------------------------------
  bool running = false;
  std::set<std::string> banned_ips;
  std::string current_announcement;
  Sessions sessions;  // every connection's session, and the player names they show under
  RoomRegistry rooms;
  std::shared_ptr<AccountStore> accounts;  // reached only from storage jobs

  Transport& transport;
  Outbox outbox{transport, sessions};  // after the transport and the sessions it uses
  Scheduler& scheduler;
  NamedTimers timers{scheduler};  // a room's countdown, inspection, solve and reset timers
  // Counters for the operators' view (the web door's /metrics and /healthz).
  Metrics metrics;
  const Clock& clock;
  std::unique_ptr<Storage> own_storage;
  Storage& storage;
  // Ban-list and replay writes, on a lane of their own so that they never wait behind account
  // jobs (the account storage itself when none is given).
  Storage& file_lane;
  scramble::Sources scramble_sources;
  double now() const { return clock.now(); }

  // ---- connection loop (server/session.cpp) ------------------------------------------------
  // A new connection from `host`:`port`. Returns false when it is refused (banned host or the
  // per-address limit); the caller then closes it without a word.
  bool on_accept(int fd, const std::string& peer_host, int peer_port);
  // Bytes received on a connection: cut into lines and dispatch them.
  void on_data(int fd, std::string_view bytes);
  // The peer closed the connection or it failed.
  void on_closed(int fd);
  // The transport could not take or write this connection's output: the session runs nothing
  // more and is disconnected on the next loop turn.
  void on_send_failed(int fd);
  void disconnect_client(int fd);
  // Handles the session's received lines in order, as far as its budget, its request rate and
  // a pending answer allow; the rest waits for a later loop turn.
  void pump_input(int fd);
  void schedule_pump(int fd, double delay_seconds);
  // Runs `job` on the storage thread for the request `type` of a session, then `done` on the
  // loop when the session is still there. The session's later lines wait for the answer. A job
  // that throws is answered like a failing handler.
  void await_storage(int fd, std::string_view type, std::function<void()> job, std::function<void()> done,
                     Storage* lane = nullptr);
  // The same for slow computation (password hashing): `job` runs on the storage's compute pool,
  // or at once when it has none.
  void await_compute(int fd, std::string_view type, std::function<void()> job, std::function<void()> done);
  // Logs a failing handler and answers "Server error: {type}".
  void report_handler_error(int fd, const std::string& type, const std::exception& e);
  void cancel_room_timers(const std::string& room_id);
  void ping_monitor();
  // Marks the server running and starts the periodic activities (matchmaking ticker, presence sweep).
  void start_background();
  // The presence sweep runs every PING_INTERVAL seconds while the server is running.
  void schedule_ping_monitor();
  void stop();
  // The first step of stopping: no request is handled any more, and `then` runs on the loop once
  // every job the storage lanes hold has been answered (or after DRAIN_LIMIT_S), after every
  // logged-in client was told that the server stops.
  void drain(std::function<void()> then);
  bool draining = false;

  // ---- dispatch (server/dispatch.cpp) ---------------------------------------------------------
  // One received line (without its line feed): repaired to valid UTF-8, parsed and handed to
  // the handler of its type from the command table.
  // Handlers that fail are answered here; the verdict says whether the session goes on.
  LineVerdict process_packet(int fd, std::string_view raw);
  void send_error(int fd, const std::string& message);
  void handle_ping(Session& session, const Json& payload, const Json& room_id);

  // ---- rooms: records and broadcast (room/broadcast.cpp) ------------------------------------
  RoomInfo* room(const std::string& room_id) { return rooms.find(room_id); }
  // The sender's current room when the envelope's room id names it, else nullptr.
  RoomInfo* member_room(int fd, const Json& room_id);
  RoomInfo* member_room(int fd, std::string_view room_id);
  void broadcast_to_room(const std::string& room_id, std::string_view type, const Json& payload = Json::object(),
                         int exclude_fd = -1);
  void broadcast_room_list();
  void handle_room_list(Session& session);

  // ---- accounts (src/accounts) ------------------------------------------------------------------
  void handle_login(Session& session, const Json& payload, const Json& room_id);
  void handle_register(Session& session, const Json& payload, const Json& room_id);
  void handle_logout(Session& session, const Json& payload, const Json& room_id);
  void handle_stealth_toggle(Session& session, const Json& payload, const Json& room_id);
  void broadcast_lobby_state();
  void handle_update_profile(Session& session, const Json& payload, const Json& room_id);
  void handle_change_password(Session& session, const Json& payload, const Json& room_id);
  void handle_delete_account(Session& session, const Json& payload, const Json& room_id);
  void handle_friend_add(Session& session, const Json& payload, const Json& room_id);
  void handle_friend_remove(Session& session, const Json& payload, const Json& room_id);
  void handle_friend_list(Session& session);
  // A friend added or removed in the store, answered with the fresh friend list.
  using FriendChange = StoreResult (AccountStore::*)(const std::string&, const std::string&);
  void change_friend(Session& session, const Json& payload, std::string_view type, FriendChange change);
  // The FRIEND_LIST entries of these friends, with their live statuses.
  Json friend_statuses(const std::vector<FriendRow>& friends) const;
  void notify_friends_login(const std::string& user_id, const std::string& display_name,
                            const std::vector<std::string>& owners);
  // What a login does once the store accepted the password.
  void complete_login(int fd, const std::string& user_id, const std::string& display_name, bool stealth,
                      const std::vector<FriendRow>& friends, const std::vector<std::string>& friend_of);
  // A stored display-name change, applied to the session, its room and the lists.
  void apply_display_name(int fd, const std::string& new_display_name);

  // ---- rooms: membership (src/room) -----------------------------------------------------------
  void handle_room_create(Session& session, const Json& payload, const Json& room_id);
  void handle_room_join(Session& session, const Json& payload, const Json& room_id);
  void handle_room_leave(Session& session, const Json& room_id);
  void handle_room_kick(Session& session, const Json& payload, const Json& room_id);
  void handle_ready(Session& session, const Json& room_id, bool ready);
  void handle_seat(Session& session, const Json& room_id, bool take);
  void handle_force_start(Session& session, const Json& payload, const Json& room_id);
  void handle_player_settings(Session& session, const Json& payload, const Json& room_id);

  // ---- chat and moderation (src/room) ---------------------------------------------------------
  void handle_chat(Session& session, const Json& payload, const Json& room_id);
  bool handle_admin_command(int fd, Session& info, const std::string& text);
  void send_system_chat(int fd, const std::string& text);
  // Bans an address at once and closes its connections; `saved` runs on the loop once the ban
  // list file is on disk (empty error) or could not be written (the reason). `reply_fd`'s later
  // requests wait for that answer.
  std::vector<std::string> ban_ip(
      const std::string& ip, const std::string& admin_name, int reply_fd,
      std::function<void(const std::vector<std::string>& kicked, const std::string& error)> saved);
  // Reads the ban list; a file that cannot be read is moved aside, never written over.
  void load_banlist();
  // Writes the ban list on the file lane; `done` gets the failure's reason, or an empty text.
  void save_banlist(int reply_fd, std::function<void(const std::string& error)> done);
  void unban_ip(const std::string& ip, const std::string& admin_name, int reply_fd,
                std::function<void(const std::string& error)> saved);
  // Why the ban list may not be written while the server runs (empty: it may).
  std::string banlist_unwritable;
  // Failed administrator logins per address.
  struct AdminLoginGuard {
    int failures = 0;
    double blocked_until = 0.0;  // no password is checked before this time
    double last_failure = 0.0;
  };
  std::unordered_map<std::string, AdminLoginGuard> admin_login_guards;
  // Forgets the records of addresses that have been quiet for a while.
  void forget_admin_login_failures();

  // ---- battles (src/battle) ----------------------------------------------------------------------
  void start_countdown(const std::string& room_id);
  void start_inspection(const std::string& room_id, std::uint64_t battle_number);
  void force_solve_phase(const std::string& room_id, std::uint64_t battle_number);
  void timeout_battle(const std::string& room_id, std::uint64_t battle_number);
  void abort_battle(const std::string& room_id, const std::string& reason);
  void finalize_battle(const std::string& room_id);
  void reset_room(const std::string& room_id, std::uint64_t battle_number);
  void handle_move(Session& session, const Json& payload, const Json& room_id);
  // A MOVE in its common shape, read without a JSON value: the same as handle_move.
  void handle_scanned_move(Session& session, const MoveRequest& move);
  // Answers an over-long move action with an error.
  bool move_action_fits(int fd, std::string_view action);
  // Starts the sender's solve on its first turn that is not a rotation, records the move and
  // relays it to the room.
  void relay_move(int fd, RoomInfo& r, Session& sender, std::string_view action, Json move_time,
                  const Json& client_start);
  void handle_solve_start(Session& session, const Json& payload, const Json& room_id);
  void handle_finish(Session& session, const Json& payload, const Json& room_id);
  void handle_dnf(Session& session, const Json& payload, const Json& room_id);
  // The replay document of a finished battle and where it goes.
  ReplayWrite prepare_replay(const RoomInfo& room, const Json& results, const Json& replay_data) const;
  // Writes the replay file of a finished battle at once. Returns its path, or nothing when saving failed
  // (the failure is logged).
  std::optional<std::filesystem::path> save_battle_replay_file(const RoomInfo& room, const Json& results,
                                                               const Json& replay_data);
  // Writes a replay on the file lane. A write that fails is kept (within the bounds above) and
  // retried with back-off until it succeeds or the server stops; `players` hear of it.
  void save_replay(ReplayWrite w, std::vector<std::string> players);
  struct PendingReplay {
    ReplayWrite write;
    std::vector<std::string> players;
  };
  std::deque<PendingReplay> pending_replays;
  std::size_t pending_replay_bytes = 0;
  double replay_retry_delay = FIRST_REPLAY_RETRY_S;
  std::optional<TimerId> replay_retry_timer;
  bool replay_retry_running = false;
  void schedule_replay_retry(double delay_s);
  void retry_pending_replay();
  void tell_players(const std::vector<std::string>& players, const std::string& text);

  // ---- matchmaking (src/matchmaking) ----------------------------------------------------------
  void handle_matchmaking_join(Session& session, const Json& payload, const Json& room_id);
  void handle_matchmaking_cancel(Session& session, const Json& payload, const Json& room_id);
  void cleanup_matchmaking_on_disconnect(int fd);
  void start_matchmaking_timer();
  // One matchmaking pass: carries out what the pairing step decides for every queue (time-outs,
  // random-match rooms, new queue lengths), queue by queue.
  void process_matchmaking_queue();
  // Puts two paired players into a new hidden two-seat room; the first becomes host.
  void create_random_match_room(int fd_a, int fd_b, int cube_size);
  // Who waits for a random match, and what they were last told.
  Matchmaking matchmaking;
};

}  // namespace vq
