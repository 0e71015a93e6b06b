#pragma once
// The server core: every registry and every request handler. It does no I/O of its own; it
// talks to the outside through Transport, Scheduler and Clock (see interfaces.h).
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

#include "accounts/user_store.h"
#include "matchmaking/matchmaking.h"
#include "room/room_info.h"
#include "scramble/scramble.h"
#include "server/constants.h"
#include "server/interfaces.h"
#include "server/json_text.h"
#include "server/metrics.h"
#include "server/move_request.h"
#include "server/name_registry.h"
#include "server/ordered_map.h"
#include "server/paths.h"
#include "storage/storage.h"

namespace vq {

// A replay file to write: its folder, the file stem (made unique on writing) and its text.
struct ReplayWrite {
  std::filesystem::path dir;
  std::string folder;  // "{match type}/{spectators}/{puzzle}", for the log line
  std::string stem;
  std::string text;
};
// Writes a replay file (temporary name, synced, renamed) and logs it. Runs on any thread.
std::optional<std::filesystem::path> write_replay(const ReplayWrite& w);

// Configuration fields, all set from the command line.
struct ServerConfig {
  std::string host = std::string(DEFAULT_HOST);
  int port = DEFAULT_PORT;
  int max_room_players = MAX_ROOM_PLAYERS;
  int max_room_spectators = MAX_ROOM_SPECTATORS;
  int countdown_ms = COUNTDOWN_MS;
  int inspection_ms = INSPECTION_MS;
  int solve_timeout_ms = SOLVE_TIMEOUT_MS;
  int max_rooms = DEFAULT_MAX_ROOMS;
  int ip_limit = DEFAULT_IP_LIMIT;
  bool chat_enabled = DEFAULT_CHAT_ENABLED;
  bool replay_enabled = DEFAULT_REPLAY_ENABLED;
  std::string admin_pass;  // the password as given; only its digest is kept by the server
  std::string server_password;
  std::string scrambler_mode = std::string(GENERATOR_NAME);
};

// The session record of one connection.
struct ClientInfo {
  int fd = -1;
  std::string host;  // peer host: ban checks, the per-address limit and the chat log use it
  int port = 0;
  std::string player_name;
  std::string user_id;
  bool is_stealth = false;
  std::string room_id;
  bool is_authenticated = false;
  bool is_admin = false;
  std::string recv_buffer;      // bytes received and not yet handled
  std::size_t recv_scanned = 0;  // bytes of recv_buffer known to hold no line feed
  std::uint64_t serial = 0;      // tells this session from a later one on the same descriptor
  bool awaiting_storage = false;  // a request of it waits for the storage thread
  bool dropping = false;         // its output overflowed or failed: it runs nothing more
  bool input_paused = false;     // reading stopped while its handled lines wait
  bool pump_scheduled = false;
  double tokens = REQUEST_BURST;  // request budget (token bucket)
  double tokens_at = 0.0;
  bool rate_limited_logged = false;
  double last_ping = 0.0;  // logged in: the last PING or the login; before: the last line received
  Json player_settings = Json::object();
};

class VelquarServer {
 public:
  // Without a storage, slow work runs inline and its completions are posted to the scheduler.
  // Battles take their scrambles from `scramble_sources`; by default the built-in scramblers.
  VelquarServer(const ServerConfig& config, const Paths& paths, Transport& transport, Scheduler& scheduler,
                const Clock& clock, Storage* storage = nullptr, scramble::Sources scramble_sources = {});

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
  std::map<int, ClientInfo> clients;  // descriptor order is registry order
  NameRegistry name_to_fd;            // the only writer of the name -> connection map
  OrderedMap<std::string, RoomInfo> rooms;
  std::map<std::string, TimerId> timers;
  long long room_counter = 0;
  UserStore users;

  Transport& transport;
  Scheduler& scheduler;
  // Counters for the operators' view (the web door's /metrics and /healthz).
  Metrics metrics;
  const Clock& clock;
  std::unique_ptr<Storage> own_storage_;
  Storage& storage;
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
  // `kind` marks whole snapshots (room list, online list) that a newer one may replace while
  // still unwritten.
  void send_to_client(int fd, std::string_view type, const Json& payload = Json::object(),
                      const std::optional<std::string>& room_id = std::nullopt, SendKind kind = SendKind::ordinary);
  // Queue already-encoded bytes (one line with its line feed) for a connection.
  void send_encoded(int fd, const std::shared_ptr<const std::string>& bytes, SendKind kind = SendKind::ordinary);
  static std::shared_ptr<const std::string> encode(std::string_view type, const Json& payload,
                                                   const std::optional<std::string>& room_id);
  void disconnect_client(int fd);
  // Handles the session's received lines in order, as far as its budget, its request rate and
  // a pending answer allow; the rest waits for a later loop turn.
  void pump_input(int fd);
  void schedule_pump(int fd, double delay_seconds);
  // Runs `job` on the storage thread for the request `type` of a session, then `done` on the
  // loop when the session is still there. The session's later lines wait for the answer. A job
  // that throws is answered like a failing handler.
  void await_storage(int fd, std::string_view type, std::function<void()> job, std::function<void()> done);
  // Logs a failing handler and answers "Server error: {type}".
  void report_handler_error(int fd, const std::string& type, const std::exception& e);
  std::uint64_t next_serial_ = 0;
  void start_timer(const std::string& key, double delay_seconds, std::function<void()> action);
  void cancel_timer(const std::string& key);
  void cancel_room_timers(const std::string& room_id);
  void ping_monitor();
  // Marks the server running and starts the periodic activities (matchmaking ticker, presence sweep).
  void start_background();
  // The presence sweep runs every PING_INTERVAL seconds while the server is running.
  void schedule_ping_monitor();
  void stop();
  ClientInfo* client(int fd);

  // ---- dispatch (server/dispatch.cpp) ---------------------------------------------------------
  // One received line (without its line feed): repaired to valid UTF-8, parsed and handed to
  // the handler of its type from the command table.
  void process_packet(int fd, std::string_view raw);
  void send_error(int fd, const std::string& message);
  void handle_ping(int fd, const Json& payload, const Json& room_id);

  // ---- rooms: records and broadcast (room/broadcast.cpp) ------------------------------------
  RoomInfo* room(const std::string& room_id) { return rooms.find(room_id); }
  // The sender's current room when the envelope's room id names it, else nullptr.
  RoomInfo* member_room(int fd, const Json& room_id);
  RoomInfo* member_room(int fd, std::string_view room_id);
  void broadcast_to_room(const std::string& room_id, std::string_view type, const Json& payload = Json::object(),
                         int exclude_fd = -1);
  // Already-encoded bytes to every member (players, then spectators) but `exclude_fd`.
  void broadcast_bytes_to_room(const RoomInfo& r, const std::shared_ptr<const std::string>& bytes,
                                int exclude_fd = -1);
  // The encoded ROOM_LIST line of the visible rooms.
  std::shared_ptr<const std::string> room_list_line() const;
  void broadcast_room_list();
  void handle_room_list(int fd);

  // ---- accounts (src/accounts) ------------------------------------------------------------------
  void handle_login(int fd, const Json& payload, const Json& room_id);
  void handle_register(int fd, const Json& payload, const Json& room_id);
  void handle_logout(int fd, const Json& payload, const Json& room_id);
  void handle_stealth_toggle(int fd, const Json& payload, const Json& room_id);
  void broadcast_lobby_state();
  void handle_update_profile(int fd, const Json& payload, const Json& room_id);
  void handle_change_password(int fd, const Json& payload, const Json& room_id);
  void handle_delete_account(int fd, const Json& payload, const Json& room_id);
  void handle_friend_add(int fd, const Json& payload, const Json& room_id);
  void handle_friend_remove(int fd, const Json& payload, const Json& room_id);
  void handle_friend_list(int fd);
  // A friend added or removed in the store, answered with the fresh friend list.
  using FriendChange = StoreResult (UserStore::*)(const std::string&, const std::string&);
  void change_friend(int fd, const Json& payload, std::string_view type, FriendChange change);
  // The FRIEND_LIST entries of these friends, with their live statuses.
  Json friend_statuses(const std::vector<FriendRow>& friends) const;
  void notify_friends_login(const std::string& user_id, const std::string& display_name,
                            const std::vector<std::string>& owners);
  // What a login does once the store accepted the password.
  void complete_login(int fd, const std::string& user_id, const std::string& display_name, bool stealth,
                      const std::vector<FriendRow>& friends, const std::vector<std::string>& friend_of);
  // A stored display-name change, applied to the session, its room and the lists.
  void apply_display_name(int fd, const std::string& new_display_name);
  // accounts: section for further declarations

  // ---- rooms: membership (src/room) -----------------------------------------------------------
  void handle_room_create(int fd, const Json& payload, const Json& room_id);
  void handle_room_join(int fd, const Json& payload, const Json& room_id);
  void handle_room_leave(int fd, const Json& room_id);
  void handle_room_kick(int fd, const Json& payload, const Json& room_id);
  void handle_ready(int fd, const Json& room_id, bool ready);
  void handle_seat(int fd, const Json& room_id, bool take);
  void handle_force_start(int fd, const Json& payload, const Json& room_id);
  void handle_player_settings(int fd, const Json& payload, const Json& room_id);
  // rooms: section for further declarations

  // ---- chat and moderation (src/room) ---------------------------------------------------------
  void handle_chat(int fd, const Json& payload, const Json& room_id);
  void broadcast_to_channel(const std::string& channel, std::string_view type, const Json& payload, int exclude_fd);
  bool handle_admin_command(int fd, ClientInfo& info, const std::string& text);
  void send_system_chat(int fd, const std::string& text);
  std::vector<std::string> ban_ip(const std::string& ip, const std::string& admin_name);
  void load_banlist();
  void save_banlist();
  // chat/moderation: section for further declarations
  void unban_ip(const std::string& ip, const std::string& admin_name);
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
  void handle_move(int fd, const Json& payload, const Json& room_id);
  // A MOVE in its common shape, read without a JSON value: the same as handle_move.
  void handle_scanned_move(int fd, const MoveRequest& move);
  // Answers an over-long move action with an error.
  bool move_action_fits(int fd, std::string_view action);
  // Starts the sender's solve on its first turn that is not a rotation, records the move and
  // relays it to the room.
  void relay_move(int fd, RoomInfo& r, ClientInfo& sender, std::string_view action, Json move_time,
                  const Json& client_start);
  void handle_solve_start(int fd, const Json& payload, const Json& room_id);
  void handle_finish(int fd, const Json& payload, const Json& room_id);
  void handle_dnf(int fd, const Json& payload, const Json& room_id);
  // battles: section for further declarations
  // The replay document of a finished battle and where it goes.
  ReplayWrite prepare_replay(const RoomInfo& room, const Json& results, const Json& replay_data) const;
  // Writes the replay file of a finished battle at once. Returns its path, or nothing when saving failed
  // (the failure is logged).
  std::optional<std::filesystem::path> save_battle_replay_file(const RoomInfo& room, const Json& results,
                                                               const Json& replay_data);

  // ---- matchmaking (src/matchmaking) ----------------------------------------------------------
  void handle_matchmaking_join(int fd, const Json& payload, const Json& room_id);
  void handle_matchmaking_cancel(int fd, const Json& payload, const Json& room_id);
  void cleanup_matchmaking_on_disconnect(int fd);
  void start_matchmaking_timer();
  // One matchmaking pass: carries out what the pairing step decides for every queue (time-outs,
  // random-match rooms, new queue lengths), queue by queue.
  void process_matchmaking_queue();
  // matchmaking: section for further declarations
  // Puts two paired players into a new hidden two-seat room; the first becomes host.
  void create_random_match_room(int fd_a, int fd_b, int cube_size);
  // Who waits for a random match, and what they were last told.
  Matchmaking matchmaking;
};

}  // namespace vq
