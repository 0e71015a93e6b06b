#pragma once
// The accounts as the core reaches them: an interface that the SQLite store implements. Every
// call may block on the disk, so the core makes them only from the storage thread.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace vq {

struct StoreResult {
  bool ok = false;
  std::string message;
};

struct AuthResult {
  bool ok = false;
  std::string display_name;
  std::string message;
};

// One entry of a friend list: the friend's user id and display name (the user id when the
// friend's account is gone).
struct FriendRow {
  std::string user_id;
  std::string display_name;
};

// One account as the administrator's user information shows it. Times are the stored texts;
// an empty last_login means the account never logged in (null or empty in the table).
struct UserInfo {
  std::string user_id;
  std::string display_name;
  std::string created_at;
  std::string last_login;
  std::size_t friend_count = 0;
};

// One line of the administrator's user listing.
struct UserSummary {
  std::string user_id;
  std::string display_name;
  std::string last_login;  // empty: never logged in
};

class AccountStore {
 public:
  virtual ~AccountStore() = default;
  virtual StoreResult register_user(const std::string& user_id, const std::string& password,
                                    const std::string& display_name, bool password_hashed) = 0;
  virtual AuthResult authenticate_user(const std::string& user_id, const std::string& password) = 0;
  virtual StoreResult update_display_name(const std::string& user_id, const std::string& new_display_name) = 0;
  virtual StoreResult add_friend(const std::string& user_id, const std::string& friend_user_id) = 0;
  virtual StoreResult remove_friend(const std::string& user_id, const std::string& friend_user_id) = 0;
  virtual StoreResult change_password(const std::string& user_id, const std::string& old_password,
                                      const std::string& new_password, bool password_hashed) = 0;
  virtual StoreResult admin_reset_password(const std::string& user_id, const std::string& new_password) = 0;
  virtual StoreResult delete_user(const std::string& user_id) = 0;

  // The steps of the operations above whose passwords are hashed away from the store (the
  // hashing is slow and must not hold up other jobs): the caller seals or checks the password
  // between them, and the write step refuses when the stored value changed in between.
  // Registers an account whose password is already sealed; the answers of register_user.
  virtual StoreResult add_user(const std::string& user_id, const std::string& sealed, const std::string& display_name,
                               bool password_hashed) = 0;
  // The stored password value of an account for a login, with its display name; the failures
  // of authenticate_user ("User ID not found", "Authentication error: ...").
  virtual AuthResult read_login(const std::string& user_id, std::string& stored) = 0;
  // A login whose password matched `verified`: records the login time and, unless `upgrade` is
  // empty, stores it in place of the old value. Answers as authenticate_user.
  virtual AuthResult record_login(const std::string& user_id, const std::string& verified,
                                  const std::string& upgrade) = 0;
  // The stored password value for a password change; the failures of change_password.
  virtual StoreResult read_current_password(const std::string& user_id, std::string& stored) = 0;
  // A password change whose old password matched `verified`: stores `sealed`. Answers as
  // change_password.
  virtual StoreResult replace_password(const std::string& user_id, const std::string& verified,
                                       const std::string& sealed) = 0;
  // The administrator's reset with the new password sealed, or `sealed` empty when the new
  // password is too short. Answers as admin_reset_password.
  virtual StoreResult admin_set_password(const std::string& user_id, const std::string& sealed) = 0;
  // A user's friends with their display names, in the order they were added. Empty when the
  // read fails.
  virtual std::vector<FriendRow> get_friends(const std::string& user_id) = 0;
  // The stored password value of an account, none when there is no row. Throws when the read fails.
  virtual std::optional<std::string> get_password_hash(const std::string& user_id) = 0;
  // Users who have `friend_user_id` on their friend lists, in the order they added it.
  virtual std::vector<std::string> get_users_who_have_friend(const std::string& friend_user_id) = 0;
  // One account with the size of its friend list; none when there is no row. Throws when the
  // account cannot be read.
  virtual std::optional<UserInfo> get_user_info(const std::string& user_id) = 0;
  // Every account, latest login first, accounts that never logged in at the end. Throws when
  // the read fails.
  virtual std::vector<UserSummary> list_users() = 0;
};

}  // namespace vq
