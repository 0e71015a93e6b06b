/*
 * Turns the argument list into a ServerConfig plus run flags with CLI11, and renders the startup
 * banner. The options sit in four groups, each bound straight to a config field or a local flag.
 * After a successful parse, the admin password is settled in the order file, then --admin-pass,
 * then the environment variable. The two negative feature flags are then inverted into
 * chat_enabled and replay_enabled. Help and parse errors do not exit the process: they come back
 * in a ParseOutcome as text with status 0 or 2, and an unreadable password file comes back with
 * status 1.
 */
#include "app/cli.h"

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "services/moderation.h"

namespace vq {
namespace {

const char* const kDescription = "Velquar Online Battle Server - Speedcubing multiplayer battle server";

// The help puts one empty line between the option list and this text; the administrator
// commands follow it.
const char* const kExamples =
    "Examples:\n"
    "  velquar_server --port 8080                     # Start on port 8080\n"
    "  velquar_server -p 8080 -P 8 -c 5000           # 8 players, 5sec countdown\n"
    "  velquar_server --no-chat --no-replay           # Disable chat & replay saving\n"
    "  velquar_server --ip-limit 3                    # Max 3 connections per IP\n"
    "  velquar_server --admin-pass plover482          # Enable admin with password\n"
    "  velquar_server --admin-pass-file /etc/vq.pass  # Admin password from a file\n"
    "  velquar_server --shutdown                      # Shutdown running server\n";

}  // namespace

// Reads the environment variable at call time and hands it to the overload below, which takes it
// as a parameter and never reads the environment itself.
ParseOutcome parse_command_line(const std::vector<std::string>& args) {
  const char* env = std::getenv(ADMIN_PASS_ENV);
  return parse_command_line(args, env ? std::optional<std::string>(env) : std::nullopt);
}

ParseOutcome parse_command_line(const std::vector<std::string>& args,
                                const std::optional<std::string>& env_admin_pass) {
  CommandLine cl;
  ServerConfig& c = cl.config;
  CLI::App app{kDescription, "velquar_server"};
  // The footer holds the examples, then the administrator commands taken from admin_commands_help.
  app.footer(std::string(kExamples) + "\nAdmin Commands (type in chat after /login):\n" + admin_commands_help());
  app.get_formatter()->column_width(34);
  // An option given twice is no error: the last value counts.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);

  auto* rules = app.add_option_group("Game Rules", "Settings that directly affect gameplay and match rules");
  rules
      ->add_option("-P,--players", c.max_room_players,
                   fmt::format("Max players per room (default: {})", MAX_ROOM_PLAYERS))
      ->type_name("N");
  rules
      ->add_option("-S,--spectators", c.max_room_spectators,
                   fmt::format("Max spectators per room (default: {})", MAX_ROOM_SPECTATORS))
      ->type_name("N");
  rules->add_option("-c,--countdown", c.countdown_ms, fmt::format("Countdown time in ms (default: {})", COUNTDOWN_MS))
      ->type_name("MS");
  rules
      ->add_option("-i,--inspection", c.inspection_ms,
                   fmt::format("Inspection time in ms (default: {})", INSPECTION_MS))
      ->type_name("MS");
  rules
      ->add_option("-t,--timeout", c.solve_timeout_ms,
                   fmt::format("Solve timeout / DNF time in ms (default: {})", SOLVE_TIMEOUT_MS))
      ->type_name("MS");

  auto* system = app.add_option_group("Server System", "Server administration and load management settings");
  system->add_option("-p,--port", c.port, fmt::format("Listen port (default: {})", DEFAULT_PORT))->type_name("PORT");
  system->add_option("-H,--host", c.host, fmt::format("Listen address (default: {})", DEFAULT_HOST))->type_name("ADDR");
  system->add_option("-r,--max-rooms", c.max_rooms, fmt::format("Max total rooms (default: {})", DEFAULT_MAX_ROOMS))
      ->type_name("N");
  system
      ->add_option("-l,--ip-limit", c.ip_limit,
                   fmt::format("Max connections per IP, 0=unlimited (default: {})", DEFAULT_IP_LIMIT))
      ->type_name("N");
  system->add_flag("-d,--debug", cl.debug, "Enable debug logging");
  std::string admin_pass_file;
  auto* admin_pass_option =
      system->add_option("--admin-pass", c.admin_pass, "Admin password for /login command (empty=disabled)")
          ->type_name("PASS");
  // Giving this together with --admin-pass makes CLI11 raise a parse error, which returns status
  // 2.
  system
      ->add_option(
          "--admin-pass-file", admin_pass_file,
          std::string("Read the admin password from the first line of a file (else from $") + ADMIN_PASS_ENV + ")")
      ->type_name("PATH")
      ->excludes(admin_pass_option);
  system
      ->add_option("--server-password", c.server_password,
                   "Server access password. Only users who know this password can connect (empty=open to all)")
      ->type_name("PASS");
  // The range check refuses 0 and anything above 65535; if the option is left out, web_port keeps
  // the value CommandLine starts with.
  system->add_option("--web-port", cl.web_port, "HTTP/WebSocket port for browsers, health and metrics (default: off)")
      ->type_name("PORT")
      ->check(CLI::Range(1, 65535));
  // Unlike the TakeLast default, TakeAll with a comma delimiter gathers every value: --web-origin
  // a,b --web-origin c yields a, b and c.
  system
      ->add_option("--web-origin", cl.web_origins,
                   "Other origins allowed to open a WebSocket, comma-separated (default: same origin only)")
      ->type_name("ORIGIN")
      ->delimiter(',')
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);

  bool no_chat = false;
  bool no_replay = false;
  auto* features = app.add_option_group("Feature Toggles", "Enable or disable specific server features");
  features->add_flag("--no-chat", no_chat, "Disable in-room chat");
  features->add_flag("--no-replay", no_replay, "Disable battle replay file saving");
  // The generator name is copied into a std::string so it can be one of the allowed members beside
  // kociemba and random; any other mode is a parse error.
  const std::string gen(GENERATOR_NAME);
  features
      ->add_option("--scrambler", c.scrambler_mode,
                   "Scramble library: " + gen + " (default), kociemba (3x3 only), random (no library)")
      ->type_name("MODE")
      ->check(CLI::IsMember({gen, std::string("kociemba"), std::string("random")}));

  auto* control = app.add_option_group("Server Control", "Commands to manage running server instances");
  control->add_flag("--shutdown", cl.shutdown, "Shutdown a running Velquar server (uses PID file)");

  ParseOutcome outcome;
  try {
    // CLI11's vector overload of parse reads its arguments from the back, so the list is reversed
    // to keep the given order.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    outcome.out = app.help();
    outcome.exit_status = 0;
    return outcome;
  } catch (const CLI::ParseError& e) {
    // Parse errors give a usage line and the CLI11 message on err, with status 2.
    outcome.err = "usage: velquar_server [OPTIONS]\nvelquar_server: error: " + std::string(e.what()) + "\n";
    outcome.exit_status = 2;
    return outcome;
  }
  // Only the first line counts, and a trailing carriage return is dropped. An empty file is
  // accepted: getline fails with eof set, so no error is raised and the password becomes empty,
  // which the banner shows as disabled.
  if (!admin_pass_file.empty()) {
    std::ifstream in(admin_pass_file, std::ios::binary);
    std::string line;
    // An open failure, or a read that stops for any reason other than end of file, gives status 1.
    if (!in || (!std::getline(in, line) && !in.eof())) {
      outcome.err = "velquar_server: error: cannot read the admin password file " + admin_pass_file + "\n";
      outcome.exit_status = 1;
      return outcome;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    c.admin_pass = line;
  } else if (admin_pass_option->count() == 0 && env_admin_pass) {
    c.admin_pass = *env_admin_pass;
  }
  c.chat_enabled = !no_chat;
  c.replay_enabled = !no_replay;
  outcome.command_line = cl;
  return outcome;
}

// Builds the multi-line startup summary from the config, the banned-IP count and the paths; the
// admin and server passwords appear only as Enabled or Disabled.
std::string banner_text(const ServerConfig& s, std::size_t banned_ips, const Paths& p, bool has_generator,
                        bool has_kociemba) {
  const std::string sep(60, '=');
  std::ostringstream b;
  b << sep << "\n";
  b << "  Velquar Online Battle Server v" << SERVER_VERSION << "\n";
  b << "  Listening on " << s.host << ":" << s.port << "\n";
  b << "  Log directory: " << p.log_dir.string() << "\n";
  b << "  Replay directory: " << p.replay_dir.string() << "\n";
  b << "  Users DB:         " << p.users_db_file.string() << "\n";
  b << "  " << GENERATOR_NAME << ": " << (has_generator ? "Available" : "Not available (using simple scrambler)")
    << "\n";
  b << "  kociemba:          " << (has_kociemba ? "Available" : "Not available") << "\n";
  b << "  Scrambler mode:    " << s.scrambler_mode << "\n";
  // The section headings use the box-drawing character U+2500, written as a UTF-8 escape.
  b << "  \u2500\u2500\u2500 Game Rules \u2500\u2500\u2500\n";
  b << "  Max players/room:  " << s.max_room_players << "\n";
  b << "  Max spectators:    " << s.max_room_spectators << "\n";
  b << "  Countdown:         " << s.countdown_ms << "ms\n";
  b << "  Inspection:        " << s.inspection_ms << "ms\n";
  b << "  Solve timeout:     " << s.solve_timeout_ms << "ms\n";
  b << "  \u2500\u2500\u2500 System \u2500\u2500\u2500\n";
  b << "  Max rooms:         " << s.max_rooms << "\n";
  // An ip_limit of 0 reads Unlimited, matching the option's 0=unlimited meaning.
  b << "  IP limit:          " << (s.ip_limit == 0 ? std::string("Unlimited") : std::to_string(s.ip_limit)) << "\n";
  b << "  \u2500\u2500\u2500 Features \u2500\u2500\u2500\n";
  b << "  Chat:              " << (s.chat_enabled ? "Enabled" : "Disabled") << "\n";
  b << "  Replay saving:     " << (s.replay_enabled ? "Enabled" : "Disabled") << "\n";
  b << "  Admin auth:        " << (s.admin_pass.empty() ? "Disabled (no --admin-pass)" : "Enabled") << "\n";
  b << "  Server password:   " << (s.server_password.empty() ? "Disabled (open to all)" : "Enabled") << "\n";
  b << "  Banned IPs:        " << banned_ips << "\n";
  b << "  Banlist file:      " << p.banlist_file.string() << "\n";
  b << "  \u2500\u2500\u2500 Control \u2500\u2500\u2500\n";
  b << "  PID file:          " << p.pid_file.string() << "\n";
  b << "  Shutdown:          velquar_server --shutdown\n";
  b << "  Press Ctrl+C to stop\n";
  b << sep << "\n";
  return b.str();
}

}  // namespace vq
