#pragma once
// The accounts and friend lists in server_data/users.db. Every operation opens its own
// connection, commits what it wrote and closes the connection before it returns, unless it runs
// inside a group commit of the storage thread (see make_users_db_group_commit).
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/interfaces.h"
#include "storage/account_store.h"
#include "storage/storage.h"

struct sqlite3;

namespace vq {

// Local wall-clock time as YYYY-MM-DDTHH:MM:SS.ffffff; the fraction is left out when the
// microseconds are exactly zero. This is the form of every time stored in users.db.
std::string format_timestamp(std::chrono::system_clock::time_point t);
std::string format_timestamp(const LocalTime& local);
std::string current_timestamp();

// One open database connection, closed when it goes out of scope unless it was borrowed.
class DbConnection {
 public:
  explicit DbConnection(const std::filesystem::path& file);  // throws when the file cannot be opened
  // Borrows a connection that stays open after this object (the in-memory store's).
  explicit DbConnection(sqlite3* borrowed) : db_(borrowed), owned_(false) {}
  ~DbConnection();
  DbConnection(const DbConnection&) = delete;
  DbConnection& operator=(const DbConnection&) = delete;
  sqlite3* get() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
  bool owned_ = true;
};

// The database name that keeps a store's accounts in memory for the store's lifetime (fuzzing
// and tests that need no file).
inline constexpr const char* IN_MEMORY_DB = ":memory:";

// Group commits on users.db for the storage thread: one connection, opened on first use and
// kept, runs a batch of jobs in one transaction; while the batch runs, every UserStore on this
// file reached from the storage thread works on that connection instead of opening its own, and
// its operations become savepoints inside the batch.
std::unique_ptr<GroupCommit> make_users_db_group_commit(const std::filesystem::path& db_file);

class UserStore : public AccountStore {
 public:
  // Times are read from `clock` (the system clock when none is given); it must outlive the
  // store and be safe to read from the storage thread. The name IN_MEMORY_DB keeps the accounts
  // in one in-memory database shared by the copies of the store.
  explicit UserStore(std::filesystem::path db_file = {}, const Clock* clock = nullptr);
  const std::filesystem::path& path() const { return db_file_; }

  // A connection to the store's database: the in-memory store's one, the storage thread's
  // group-commit connection while a batch of jobs runs on it, else a new one.
  DbConnection get_users_db() const;
  void init_users_db();
  // The SHA-256 digest of a password as lower-case hex: what a password is checked as.
  static std::string hash_password(std::string_view password);
  // Compares two digests in time independent of where they differ.
  static bool digests_match(std::string_view a, std::string_view b);

  // Passwords at rest: a password's digest is stored sealed in an Argon2id string with a salt
  // of its own. Rows from before hold the bare digest; they still match and are sealed anew at
  // the next login. Sealing and checking are slow on purpose: they run off the loop and outside
  // the storage thread's transactions.
  struct PasswordCost {
    unsigned long long ops;  // passes over the memory
    std::size_t memory;      // bytes
  };
  // OWASP's minimum for Argon2id: 19 MiB, 2 passes, 1 lane.
  static constexpr PasswordCost PASSWORD_COST{2, std::size_t{19} * 1024 * 1024};
  static PasswordCost password_cost();
  // Tests lower the cost so that their many accounts are cheap; the server never does.
  static void set_password_cost(PasswordCost cost);
  static std::string seal_password(std::string_view digest);
  // Whether `digest` is the digest that `stored` holds (sealed or bare).
  static bool password_matches(std::string_view digest, const std::string& stored);
  static bool is_sealed(std::string_view stored);

  StoreResult register_user(const std::string& user_id, const std::string& password, const std::string& display_name,
                            bool password_hashed) override;
  AuthResult authenticate_user(const std::string& user_id, const std::string& password) override;
  StoreResult update_display_name(const std::string& user_id, const std::string& new_display_name) override;
  StoreResult add_friend(const std::string& user_id, const std::string& friend_user_id) override;
  StoreResult remove_friend(const std::string& user_id, const std::string& friend_user_id) override;
  StoreResult change_password(const std::string& user_id, const std::string& old_password,
                              const std::string& new_password, bool password_hashed) override;
  StoreResult admin_reset_password(const std::string& user_id, const std::string& new_password) override;
  StoreResult delete_user(const std::string& user_id) override;
  StoreResult add_user(const std::string& user_id, const std::string& sealed, const std::string& display_name,
                       bool password_hashed) override;
  AuthResult read_login(const std::string& user_id, std::string& stored) override;
  AuthResult record_login(const std::string& user_id, const std::string& verified, const std::string& upgrade) override;
  StoreResult read_current_password(const std::string& user_id, std::string& stored) override;
  StoreResult replace_password(const std::string& user_id, const std::string& verified,
                               const std::string& sealed) override;
  StoreResult admin_set_password(const std::string& user_id, const std::string& sealed) override;
  std::vector<std::string> get_friend_list(const std::string& user_id);
  std::string get_friend_display_name(const std::string& user_id);
  // A user's friends with their display names, in the order they were added, in one query.
  // Empty when the read fails (logged).
  std::vector<FriendRow> get_friends(const std::string& user_id) override;

  // Reads for the account deletion, the login notification and the administrator commands.
  // The stored digest of an account, none when there is no row. Throws when the read fails.
  std::optional<std::string> get_password_hash(const std::string& user_id) override;
  // Users who have `friend_user_id` on their friend lists, in the order they added it.
  // Empty when the read fails (nothing is logged).
  std::vector<std::string> get_users_who_have_friend(const std::string& friend_user_id) override;
  // One account with the size of its friend list; none when there is no row. Throws when the
  // account cannot be read (an unreadable friend list counts as empty).
  std::optional<UserInfo> get_user_info(const std::string& user_id) override;
  // Every account, latest login first, accounts that never logged in at the end.
  // Throws when the read fails.
  std::vector<UserSummary> list_users() override;

 private:
  // The current local time in the stored form.
  std::string now_text() const;
  std::filesystem::path db_file_;
  const Clock* clock_ = nullptr;
  std::shared_ptr<sqlite3> memory_;  // the one connection of an in-memory store
};

}  // namespace vq
