// Administrator commands typed in the chat, system replies and address bans.
#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "services/moderation.h"

#include "base/local_time.h"
#include "base/log.h"
#include "base/text.h"
#include "services/chat.h"
#include "services/core.h"

namespace vq {
namespace {

const std::string kServerName = "\U0001F6E1\uFE0F Server";
const std::string kAuthRequired = "\u274C Admin authentication required. Use /login <password> first.";

// ['alice', 'fd=12']: each name in single quotes, a quote or backslash escaped.
std::string kicked_text(const std::vector<std::string>& names) {
  // An empty list gives "[]"; the separator is written only before the second and later names.
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += '\'';
    for (char c : names[i]) {
      // Each quote, double quote or backslash gets a backslash in front, so the name it's appears
      // as 'it\'s'.
      if (c == '\'' || c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '\'';
  }
  return out + "]";
}

// The command handlers. `fd` is the administrator's connection and `admin` its player name;
// a command can close that connection, so nothing here holds on to its Session.
class AdminCommands {
 public:
  // Handlers capture copies of this object in storage and compute continuations. Every copy shares
  // the one ServerCore reference, which must outlive every pending job.
  AdminCommands(ServerCore& s, int fd, std::string admin, std::string_view usage)
      : s_(s), fd_(fd), admin_(std::move(admin)), usage_(usage) {}

  // The reply to a command that lacks its argument.
  void show_usage() { reply(std::string(usage_)); }

  void login(const std::string& arg) {
    Session& info = *s_.sessions.find(fd_);  // the sender, connected while its request runs
    // With no configured hash every login is refused here, before the per-address guard is
    // touched, so no failure is counted.
    if (s_.admin_pass_hash.empty()) return reply("Admin authentication is not configured on this server.");
    // Guessing is slowed per address: after a few failures one try per interval is checked,
    // so the failure line is logged at most once per interval too.
    const double t = s_.now();
    // operator[] creates a zeroed guard on an address's first attempt. A success erases it, and
    // forget_admin_login_failures drops idle ones.
    ServerCore::AdminLoginGuard& guard = s_.admin_login_guards[info.host];
    if (t < guard.blocked_until) {
      // The remaining block is rounded up to whole seconds: 2.3 s left is shown as 3 s.
      const auto wait = static_cast<long long>(std::ceil(guard.blocked_until - t));
      return reply(fmt::format("\u26D4 Too many failed admin logins. Try again in {} s.", wait));
    }
    // An empty password gives an empty digest, which never matches.
    const std::string digest = arg.empty() ? std::string() : UserStore::hash_password(arg);
    if (UserStore::digests_match(digest, s_.admin_pass_hash)) {
      // A success clears the address's record, so its next failure counts from zero again.
      s_.admin_login_guards.erase(info.host);
      info.is_admin = true;
      reply("\u2705 Admin authentication successful.");
      // Besides the chat reply, the client gets a separate ADMIN_STATUS message carrying the new
      // standing.
      s_.outbox.send(fd_, "ADMIN_STATUS", Json{{"is_admin", true}});
      log::info("Admin login: {} from {}", info.player_name, info.host);
    } else {
      ++guard.failures;
      guard.last_failure = t;
      reply("\u274C Wrong admin password.");
      log::warning("Failed admin login attempt: {} from {}", info.player_name, info.host);
      // Once the count reaches ADMIN_LOGIN_FREE_FAILURES, each further failure pushes
      // blocked_until to a full interval after that failure. Tries inside the interval return at
      // the check above without being counted.
      if (guard.failures >= ADMIN_LOGIN_FREE_FAILURES) {
        guard.blocked_until = t + ADMIN_LOGIN_RETRY_SECONDS;
        // The throttling line is written only when the count first equals the limit, not on each
        // later failure.
        if (guard.failures == ADMIN_LOGIN_FREE_FAILURES) {
          log::warning("Admin logins from {} throttled after {} failures: one try per {:.0f} s", info.host,
                       guard.failures, ADMIN_LOGIN_RETRY_SECONDS);
        }
      }
    }
  }

  void ban(const std::string& name) {
    const Session* target = s_.sessions.by_name(name);
    if (!target) return reply("Player '" + name + "' not found online.");
    // The address is copied into a local, so the string passed on does not live in the Session
    // that ban_ip is about to disconnect.
    const std::string address = target->host;
    ban_and_reply(address, "\U0001F528 Banned IP " + address + " (player: " + name + ")");
  }

  // The address is not checked against anyone online; the ban applies to whatever text was typed.
  void ban_ip(const std::string& address) { ban_and_reply(address, "\U0001F528 Banned IP " + address); }

  void unban(const std::string& address) {
    // An address that is not banned gets this reply, and the ban list file is not rewritten.
    if (!s_.banned_ips.count(address)) return reply("IP " + address + " is not banned.");
    // The reply waits until save_banlist reports. An empty error means the file was written;
    // otherwise the unban still holds in memory.
    s_.unban_ip(address, admin_, fd_, [self = *this, address](const std::string& error) {
      if (error.empty()) return self.reply("\u2705 Unbanned IP: " + address);
      self.reply("\u26A0\uFE0F Unbanned IP: " + address + not_saved(error));
    });
  }

  void list_bans(const std::string& /*arg*/) {
    if (s_.banned_ips.empty()) return reply("\U0001F4CB No banned IPs.");
    // The header shows the count; the addresses follow one per line, in the set's iteration order.
    std::string text = fmt::format("\U0001F4CB Banned IPs ({}):", s_.banned_ips.size());
    for (const std::string& ip : s_.banned_ips) text += "\n" + ip;
    reply(text);
  }

  void kick(const std::string& name) {
    const Session* found = s_.sessions.by_name(name);
    if (!found) return reply("Player '" + name + "' not found online.");
    // The descriptor is copied out before the disconnect, since the Session behind found is not
    // used after it.
    const int target = found->fd;
    // The notice is sent first, while the connection is still registered, and the connection is
    // closed after it.
    s_.send_error(target, "You have been kicked by admin.");
    s_.disconnect_client(target);
    reply("\U0001F462 Kicked player: " + name);
    log::info("Player {} kicked by admin {}", name, admin_);
  }

  void announce(const std::string& text) {
    // An empty text is stored and broadcast as well, so the same path both sets and clears the
    // announcement.
    s_.current_announcement = text;
    s_.outbox.to_logged_in(envelope::encode("ANNOUNCEMENT", Json{{"message", text}}));
    if (!text.empty()) {
      reply("\U0001F4E2 Announcement set: " + text);
      log::info("Announcement set by {}: {}", admin_, text);
    } else {
      reply("\U0001F4E2 Announcement cleared.");
      log::info("Announcement cleared by {}", admin_);
    }
  }

  void delete_user(const std::string& user_id) {
    // The job fills the shared result and the continuation reads it afterwards. The shared pointer
    // keeps the result alive between the two.
    auto result = std::make_shared<StoreResult>();
    s_.await_storage(
        fd_, "CHAT", [store = s_.accounts, result, user_id]() mutable { *result = store->delete_user(user_id); },
        [self = *this, result, user_id]() mutable { self.finish_delete_user(user_id, *result); });
  }

  void reset_password(const std::string& arg) {
    auto [user_id, password] = split_first_word(arg);
    // The table's usage check only sees an entirely empty argument, so a user id without a
    // password is caught here.
    if (user_id.empty() || password.empty()) return show_usage();
    // Sealed on the compute pool (left empty when too short: the store says so), then stored.
    auto sealed = std::make_shared<std::string>();
    s_.await_compute(
        fd_, "CHAT",
        [sealed, password = password] {
          // Length counts UTF-8 characters, not bytes. A three-character password leaves sealed
          // empty, and admin_set_password then reports the failure.
          if (utf8_length(password) >= 4) *sealed = UserStore::seal_password(UserStore::hash_password(password));
        },
        [self = *this, sealed, user_id = user_id]() mutable {
          auto result = std::make_shared<StoreResult>();
          // The storage write is started only from the compute continuation, so it always sees the
          // finished (or empty) sealed value.
          self.s_.await_storage(
              self.fd_, "CHAT",
              [store = self.s_.accounts, result, sealed, user_id]() mutable {
                *result = store->admin_set_password(user_id, *sealed);
              },
              [self, result, user_id]() mutable {
                if (!result->ok) return self.reply("\u274C Failed: " + result->message);
                self.reply("\U0001F511 Password reset for '" + user_id + "'.");
              });
        });
  }

  void user_info(const std::string& user_id) {
    struct Read {
      std::optional<UserInfo> info;
      std::string error;
    };
    // Exceptions from the store are caught inside the job and carried in error, so they become a
    // chat reply in finish_user_info.
    auto read = std::make_shared<Read>();
    s_.await_storage(
        fd_, "CHAT",
        [store = s_.accounts, read, user_id]() mutable {
          try {
            // An unknown id leaves info empty, which finish_user_info reports as not found.
            read->info = store->get_user_info(user_id);
          } catch (const std::exception& e) {
            read->error = e.what();
          }
        },
        [self = *this, read, user_id]() mutable { self.finish_user_info(user_id, read->info, read->error); });
  }

  void list_users(const std::string& /*arg*/) {
    struct Read {
      std::vector<UserSummary> all;
      std::string error;
    };
    // The read follows the same pattern as user_info: the job catches store exceptions into error,
    // and the continuation formats the reply.
    auto read = std::make_shared<Read>();
    s_.await_storage(
        fd_, "CHAT",
        [store = s_.accounts, read]() mutable {
          try {
            read->all = store->list_users();
          } catch (const std::exception& e) {
            read->error = e.what();
          }
        },
        [self = *this, read]() mutable { self.finish_list_users(read->all, read->error); });
  }

 private:
  // Every reply is a system chat message to the administrator's descriptor. Through Outbox::send
  // it is dropped if that descriptor is no longer a session, as can happen when a continuation
  // runs after the administrator left.
  void reply(const std::string& text) const { s_.send_system_chat(fd_, text); }

  // The administrator hears of a ban once the ban list is on disk, or that it was not saved.
  void ban_and_reply(const std::string& address, const std::string& head) {
    s_.ban_ip(address, admin_, fd_,
              [self = *this, head](const std::vector<std::string>& kicked, const std::string& error) {
                if (error.empty()) return self.reply(head + ". Kicked: " + kicked_text(kicked));
                self.reply("\u26A0\uFE0F" + head.substr(std::string("\U0001F528").size()) +
                           ". Kicked: " + kicked_text(kicked) + not_saved(error));
              });
  }

  static std::string not_saved(const std::string& error) {
    return ". In effect until the server stops, but NOT saved to the ban list file: " + error;
  }

  void finish_delete_user(const std::string& user_id, const StoreResult& result) {
    if (!result.ok) return reply("\u274C Failed: " + result.message);
    // Descriptors are collected first and disconnected in a second loop, so the session registry
    // is not changed while it is being walked.
    std::vector<int> sessions;
    for (const auto& [fd, info] : s_.sessions) {
      // This matches every session with the id, authenticated or not, unlike online_session.
      if (info.user_id == user_id) sessions.push_back(fd);
    }
    for (int fd : sessions) {
      // A descriptor that is no longer registered when its turn comes is skipped.
      if (!s_.sessions.find(fd)) continue;
      s_.send_error(fd, "Your account has been deleted by admin.");
      s_.disconnect_client(fd);
    }
    reply("\U0001F5D1\uFE0F User '" + user_id + "' deleted. " + result.message);
  }

  // The first logged-in session of an account, in registry order.
  const Session* online_session(const std::string& user_id) const {
    for (const auto& [_, info] : s_.sessions) {
      // Only authenticated sessions count, and the first match in registry order wins, so its
      // stealth flag decides the status text.
      if (info.is_authenticated && info.user_id == user_id) return &info;
    }
    return nullptr;
  }

  void finish_user_info(const std::string& user_id, const std::optional<UserInfo>& info, const std::string& error) {
    if (!error.empty()) return reply("\u274C Error: " + error);
    if (!info) return reply("\u274C User '" + user_id + "' not found.");

    std::string ago = "N/A";
    if (!info->last_login.empty()) {
      auto e = elapsed_since(info->last_login, s_.clock.local(s_.now()));
      // If elapsed_since cannot read the stored time, the raw stored string is shown instead of
      // days and hours.
      ago = e ? fmt::format("{}d {}h ago", e->days, e->hours) : info->last_login;
    }
    std::string status = "Offline";
    if (const Session* session = online_session(info->user_id)) {
      status = "\U0001F7E2 Online";
      if (session->is_stealth) status += " (stealth)";
    }
    reply(
        fmt::format("\U0001F464 User Info: {}\n  Display Name: {}\n  Status: {}\n  Created: {}\n  Last Login: {}\n"
                    "  Last Login Ago: {}\n  Friends: {}",
                    info->user_id, info->display_name, status, info->created_at,
                    info->last_login.empty() ? "Never" : info->last_login, ago, info->friend_count));
  }

  void finish_list_users(const std::vector<UserSummary>& all, const std::string& error) {
    if (!error.empty()) return reply("\u274C Error: " + error);
    if (all.empty()) return reply("\U0001F4CB No registered users.");
    std::string text = fmt::format("\U0001F4CB Registered Users ({}):", all.size());
    for (const UserSummary& u : all) {
      std::string ago = "Never";
      if (!u.last_login.empty()) {
        auto e = elapsed_since(u.last_login, s_.clock.local(s_.now()));
        // The list shows whole days only; a login time that cannot be read shows "?".
        ago = e ? fmt::format("{}d ago", e->days) : "?";
      }
      const char* mark = online_session(u.user_id) ? "\U0001F7E2" : "\u26AB";
      text += fmt::format("\n  {} {} ({}) - Last: {}", mark, u.user_id, u.display_name, ago);
    }
    reply(text);
  }

  ServerCore& s_;
  int fd_;
  std::string admin_;
  // Views a string literal in the command table, so it stays valid in every copy.
  std::string_view usage_;
};

// What a client without administrator standing gets for a word kept for administrators.
enum class Others { auth_reply, ordinary_chat };

// One line of the command line's help: the command as typed, then what it does.
struct HelpLine {
  // The command as shown in the help's first column.
  std::string_view synopsis;
  std::string_view text;
};

struct AdminCommand {
  std::string_view word;  // in lower case; the typed word is compared in lower case
  bool needs_admin;
  Others others;  // what everybody else gets, when needs_admin
  // Null for a word that only draws the authentication reply: from an administrator it is chat.
  void (AdminCommands::*handler)(const std::string& arg);
  std::string_view usage;        // the reply when the argument is missing; empty when none is needed
  // Reserved words leave help value-initialised, so their first synopsis is empty and they add no
  // help line.
  std::array<HelpLine, 2> help;  // an empty synopsis ends the lines
};

// Every chat command word, in the order the help lists them.
// clang-format off
constexpr AdminCommand kAdminCommands[] = {
    {"/login", false, Others::auth_reply, &AdminCommands::login, "",
     {{{"/login <password>", "Authenticate as admin"}}}},
    {"/ban", true, Others::auth_reply, &AdminCommands::ban, "Usage: /ban <player_name>",
     {{{"/ban <player>", "Ban player by name (IP-based)"}}}},
    {"/kick", true, Others::auth_reply, &AdminCommands::kick, "Usage: /kick <player_name>",
     {{{"/kick <player>", "Kick player without banning"}}}},
    {"/banip", true, Others::ordinary_chat, &AdminCommands::ban_ip, "Usage: /banip <ip_address>",
     {{{"/banip <ip>", "Ban IP address directly"}}}},
    {"/unban", true, Others::auth_reply, &AdminCommands::unban, "Usage: /unban <ip_address>",
     {{{"/unban <ip>", "Remove IP from ban list"}}}},
    {"/listban", true, Others::ordinary_chat, &AdminCommands::list_bans, "",
     {{{"/listban", "Show all banned IPs"}}}},
    {"/announce", true, Others::auth_reply, &AdminCommands::announce, "",
     {{{"/announce <message>", "Set server-wide announcement"}, {"/announce", "Clear announcement"}}}},
    {"/deleteuser", true, Others::auth_reply, &AdminCommands::delete_user, "Usage: /deleteuser <user_id>",
     {{{"/deleteuser <user_id>", "Delete a user account"}}}},
    {"/resetpassword", true, Others::auth_reply, &AdminCommands::reset_password,
     "Usage: /resetpassword <user_id> <new_password>",
     {{{"/resetpassword <id> <pw>", "Reset user password"}}}},
    {"/userinfo", true, Others::auth_reply, &AdminCommands::user_info, "Usage: /userinfo <user_id>",
     {{{"/userinfo <user_id>", "Show user info (last login, etc.)"}}}},
    {"/listusers", true, Others::auth_reply, &AdminCommands::list_users, "",
     {{{"/listusers", "List all registered users"}}}},
    // Kept back for commands to come: refused to everybody else, chat from an administrator.
    {"/motd", true, Others::auth_reply, nullptr, "", {}},
    {"/setparam", true, Others::auth_reply, nullptr, "", {}},
    {"/closeroom", true, Others::auth_reply, nullptr, "", {}},
    {"/banlist", true, Others::auth_reply, nullptr, "", {}},
};
// clang-format on

const AdminCommand* find_admin_command(std::string_view word) {
  for (const AdminCommand& command : kAdminCommands) {
    // Exact comparison: the caller passes the typed word already lower-cased.
    if (command.word == word) return &command;
  }
  return nullptr;
}

}  // namespace

void ServerCore::send_system_chat(int fd, const std::string& text) {
  Json payload = Json::object();
  payload["channel"] = std::string(ChatChannel::SYSTEM);
  payload["message"] = text;
  payload["player_name"] = kServerName;
  // Milliseconds, floored: a now() of 12.3456 s gives 12345.
  payload["timestamp"] = static_cast<long long>(std::floor(now() * 1000.0));
  outbox.send(fd, "CHAT", payload);
}

std::string admin_commands_help() {
  // The synopses fill a column of this width; a longer one keeps two blanks before its text.
  constexpr std::size_t kSynopsisWidth = 23;
  std::string out;
  for (const AdminCommand& command : kAdminCommands) {
    for (const HelpLine& line : command.help) {
      // Reaching an empty synopsis ends this command's lines, so a single-line command stops after
      // one line.
      if (line.synopsis.empty()) break;
      if (!out.empty()) out += '\n';
      out += "  ";
      out += line.synopsis;
      // The min keeps the unsigned subtraction from wrapping. "/ban <player>" (13 characters) gets
      // 10 blanks, and the 24-character "/resetpassword <id> <pw>" gets the minimum of 2.
      out.append(std::max<std::size_t>(2, kSynopsisWidth - std::min(kSynopsisWidth, line.synopsis.size())), ' ');
      out += line.text;
    }
  }
  return out;
}

// A true return means the text was handled as a command. A false return leaves it to be treated as
// chat.
bool ServerCore::handle_admin_command(int fd, Session& info, const std::string& text) {
  auto [first, rest] = split_first_word(text);
  // Lower-casing the first word lets "/BAN" match "/ban".
  const AdminCommand* command = find_admin_command(unicode_lower(first));
  if (!command) return false;
  if (command->needs_admin && !info.is_admin) {
    // Words such as /banip and /listban stay plain chat for non-administrators instead of drawing
    // the authentication reply.
    if (command->others == Others::ordinary_chat) return false;
    send_system_chat(fd, kAuthRequired);
    return true;
  }
  // Reserved words reach here only from an administrator, and their text is passed on as chat.
  if (!command->handler) return false;
  const std::string arg = trim(rest);
  AdminCommands commands(*this, fd, info.player_name, command->usage);
  // Only commands with a usage text demand an argument. /login with nothing after it reaches login
  // with an empty password and is counted as a failure.
  if (!command->usage.empty() && arg.empty()) {
    commands.show_usage();
  } else {
    (commands.*command->handler)(arg);
  }
  return true;
}

std::vector<std::string> ServerCore::ban_ip(
    const std::string& ip, const std::string& admin_name, int reply_fd,
    std::function<void(const std::vector<std::string>& kicked, const std::string& error)> saved) {
  // The ban applies to new checks at once; the save below only reports whether it reached the
  // file.
  banned_ips.insert(ip);
  // The ban holds at once; the answer waits for the file.
  auto kicked = std::make_shared<std::vector<std::string>>();
  save_banlist(reply_fd, [kicked, saved = std::move(saved)](const std::string& error) {
    // An empty callback is allowed; the save then runs with no one told of its result.
    if (saved) saved(*kicked, error);
  });
  std::vector<int> fds;
  for (const auto& [fd, info] : sessions) {
    if (info.host == ip) fds.push_back(fd);
  }
  for (int fd : fds) {
    const Session* info = sessions.find(fd);
    if (!info) continue;
    // A session with no player name is listed by descriptor, so descriptor 12 appears as "fd=12".
    kicked->push_back(info->player_name.empty() ? fmt::format("fd={}", fd) : info->player_name);
    send_error(fd, "You have been banned from this server.");
    disconnect_client(fd);
  }
  log::info("IP {} banned by {}. Kicked: {}", ip, admin_name, kicked_text(*kicked));
  return *kicked;
}

void ServerCore::forget_admin_login_failures() {
  const double t = now();
  std::erase_if(admin_login_guards, [t](const auto& entry) {
    // An entry is dropped only when its block has expired and its last failure is more than
    // ADMIN_LOGIN_FORGET_SECONDS old.
    return t >= entry.second.blocked_until && t - entry.second.last_failure > ADMIN_LOGIN_FORGET_SECONDS;
  });
}

void ServerCore::unban_ip(const std::string& ip, const std::string& admin_name, int reply_fd,
                          std::function<void(const std::string& error)> saved) {
  // An address that was not banned writes nothing, and saved is never called.
  if (!banned_ips.erase(ip)) return;
  save_banlist(reply_fd, std::move(saved));
  log::info("IP {} unbanned by {}", ip, admin_name);
}

}  // namespace vq
