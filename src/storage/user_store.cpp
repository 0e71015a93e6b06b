// The user store over SQLite: accounts, friend lists and password digests.
#include "storage/user_store.h"

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sodium.h>
#include <sqlite3.h>

#include <atomic>

#include <ctime>
#include <initializer_list>
#include <stdexcept>
#include <system_error>

#include "base/log.h"
#include "base/text.h"

namespace vq {
namespace {

// u8string yields UTF-8 bytes whatever the platform's native path encoding, which is what
// sqlite3_open_v2 expects for file names.
std::string utf8_path(const std::filesystem::path& p) {
  auto u8 = p.u8string();
  return std::string(u8.begin(), u8.end());
}

// The table layout of users.db. Existing databases are read as they are, so neither the
// columns nor their order, types or constraints may change.
constexpr const char* kCreateUsers =
    "CREATE TABLE IF NOT EXISTS users ("
    "user_id TEXT PRIMARY KEY, "
    "password_hash TEXT NOT NULL, "
    "display_name TEXT NOT NULL, "
    "created_at TEXT NOT NULL, "
    "last_login TEXT)";
// The composite primary key lets each (user, friend) pair appear only once; add_friend also checks
// for the pair before inserting.
constexpr const char* kCreateFriends =
    "CREATE TABLE IF NOT EXISTS friends ("
    "user_id TEXT NOT NULL, "
    "friend_user_id TEXT NOT NULL, "
    "created_at TEXT NOT NULL, "
    "PRIMARY KEY (user_id, friend_user_id), "
    "FOREIGN KEY (user_id) REFERENCES users(user_id), "
    "FOREIGN KEY (friend_user_id) REFERENCES users(user_id))";

// Counted in code points through utf8_length, not in bytes.
constexpr std::size_t kMinPasswordLength = 4;

// A failed statement; what() is the database's own error text.
class DbError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// sqlite3_errmsg reports the latest error on this connection, so fail must be called right after
// the call that failed.
[[noreturn]] void fail(sqlite3* db) { throw DbError(sqlite3_errmsg(db)); }

void exec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    // sqlite3_exec's own message is preferred; SQLite allocated it, so it is freed with
    // sqlite3_free before the throw.
    std::string text = err ? err : sqlite3_errmsg(db);
    sqlite3_free(err);
    throw DbError(text);
  }
}

// A prepared statement with its text parameters bound in order.
class Statement {
 public:
  // Parameters bind to the ? placeholders in order from index 1; SQLITE_TRANSIENT makes SQLite
  // copy each value, so views of temporaries may end after the constructor.
  Statement(sqlite3* db, const char* sql, std::initializer_list<std::string_view> params = {}) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) fail(db);
    int index = 1;
    for (std::string_view p : params) {
      if (sqlite3_bind_text(stmt_, index++, p.data(), static_cast<int>(p.size()), SQLITE_TRANSIENT) != SQLITE_OK)
        fail(db);
    }
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // True while a row is available.
  bool step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // fail never returns, so no value is needed after it.
    fail(db_);
  }
  void run() {
    while (step()) {
    }
  }
  bool is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
  // A column as text; null gives "".
  std::string text(int column) const {
    const auto* p = sqlite3_column_text(stmt_, column);
    if (!p) return {};
    // The length comes from sqlite3_column_bytes, so bytes after an embedded zero are kept; it is
    // read after sqlite3_column_text so it measures the text form.
    return std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// True when the query yields at least one row; only the first step is taken.
bool has_row(sqlite3* db, const char* sql, std::initializer_list<std::string_view> params) {
  Statement st(db, sql, params);
  return st.step();
}

// A write transaction: rolled back unless committed. Inside a transaction that is already open
// (a group commit) it is a savepoint, and committing it keeps its changes in the outer one.
class Transaction {
 public:
  // sqlite3_get_autocommit returns 0 while a transaction is open, for example the group commit's
  // BEGIN, so an operation inside a batch becomes the savepoint named operation.
  explicit Transaction(sqlite3* db) : db_(db), nested_(sqlite3_get_autocommit(db) == 0) {
    exec(db, nested_ ? "SAVEPOINT operation" : "BEGIN");
  }
  ~Transaction() {
    if (done_) return;
    if (!nested_) {
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    } else if (sqlite3_get_autocommit(db_) == 0) {
      sqlite3_exec(db_, "ROLLBACK TO operation; RELEASE operation", nullptr, nullptr, nullptr);
    }
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void commit() {
    // RELEASE merges the savepoint into the outer transaction; only the batch's COMMIT makes those
    // changes durable.
    exec(db_, nested_ ? "RELEASE operation" : "COMMIT");
    done_ = true;
  }

 private:
  sqlite3* db_;
  bool nested_;
  bool done_ = false;
};

// The group-commit connection of the batch running on this thread, and its file.
struct BatchConnection {
  const std::filesystem::path* file = nullptr;
  sqlite3* db = nullptr;
};
// thread_local, so only the thread that ran begin, the storage thread, sees the batch connection;
// operations on other threads open connections of their own.
thread_local BatchConnection batch_connection;

class UsersDbGroupCommit : public GroupCommit {
 public:
  explicit UsersDbGroupCommit(std::filesystem::path file) : file_(std::move(file)) {}
  ~UsersDbGroupCommit() override {
    if (db_) sqlite3_close_v2(db_);
  }
  UsersDbGroupCommit(const UsersDbGroupCommit&) = delete;
  UsersDbGroupCommit& operator=(const UsersDbGroupCommit&) = delete;

  // The connection is opened on the first batch and kept for later ones.
  bool begin() override {
    if (!db_) {
      sqlite3* db = nullptr;
      if (sqlite3_open_v2(utf8_path(file_).c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
          SQLITE_OK) {
        sqlite3_close(db);
        return false;
      }
      db_ = db;
    }
    if (sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) {
      // A connection that cannot start a transaction is not kept; the next batch opens anew.
      sqlite3_close_v2(db_);
      db_ = nullptr;
      return false;
    }
    // Published so that UserStore operations on the same file, run by this batch's jobs on this
    // thread, reuse db_ and join its transaction.
    batch_connection = BatchConnection{&file_, db_};
    return true;
  }
  // Each job runs inside the savepoint job; an operation's own savepoint named operation nests
  // inside it.
  void begin_job() override { sqlite3_exec(db_, "SAVEPOINT job", nullptr, nullptr, nullptr); }
  void end_job(bool keep) override {
    // ROLLBACK TO undoes the job's changes but leaves the savepoint open, so RELEASE is needed in
    // both cases to remove it.
    if (!keep) sqlite3_exec(db_, "ROLLBACK TO job", nullptr, nullptr, nullptr);
    sqlite3_exec(db_, "RELEASE job", nullptr, nullptr, nullptr);
  }
  // Also false when no connection is open.
  bool in_transaction() override { return db_ && sqlite3_get_autocommit(db_) == 0; }
  bool commit() override {
    // Cleared before COMMIT, so later operations on this thread stop borrowing the connection
    // whether or not the commit succeeds.
    batch_connection = BatchConnection{};
    if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) return true;
    log::error("Users DB commit failed: {}", sqlite3_errmsg(db_));
    // A COMMIT that failed with the transaction still open is rolled back, so the kept connection
    // can begin the next batch.
    if (sqlite3_get_autocommit(db_) == 0) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
  }

 private:
  std::filesystem::path file_;
  sqlite3* db_ = nullptr;
};

// Used only to test whether a row exists.
constexpr const char* kUserExists = "SELECT 1 FROM users WHERE user_id = ?";

}  // namespace

// ---- timestamps ---------------------------------------------------------------------------------

std::string format_timestamp(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto whole = floor<seconds>(t);
  // Split into whole seconds and a remainder: a time 5.25 s past a second gives whole at that
  // second and micros = 250000.
  const long long micros = duration_cast<microseconds>(t - whole).count();
  LocalTime local = local_time_of(static_cast<double>(system_clock::to_time_t(whole)));
  local.micros = static_cast<long>(micros);
  return format_timestamp(local);
}

std::string format_timestamp(const LocalTime& local) {
  const std::tm& tm = local.tm;
  const long micros = local.micros;
  // tm_year counts from 1900 and tm_mon from 0, hence the additions; the fixed widths make the
  // texts sort in time order.
  std::string s = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                              tm.tm_hour, tm.tm_min, tm.tm_sec);
  // A time exactly on a second gets no fraction; 250000 micros give ".250000".
  if (micros != 0) s += fmt::format(".{:06d}", micros);
  return s;
}

std::string current_timestamp() { return format_timestamp(std::chrono::system_clock::now()); }

std::string UserStore::now_text() const {
  // Without an injected clock the system clock's local time is used.
  if (!clock_) return current_timestamp();
  return format_timestamp(clock_->local(clock_->now()));
}

// ---- connection ---------------------------------------------------------------------------------

DbConnection::DbConnection(const std::filesystem::path& file) {
  // The file is created when it does not exist.
  const int rc = sqlite3_open_v2(utf8_path(file).c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc != SQLITE_OK) {
    // When the open left no handle, the text comes from the result code instead.
    std::string text = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    sqlite3_close(db_);
    db_ = nullptr;
    throw std::runtime_error(text);
  }
}

DbConnection::~DbConnection() {
  // A connection marked as not owned is left open for its owner.
  if (owned_) sqlite3_close_v2(db_);
}

std::unique_ptr<GroupCommit> make_users_db_group_commit(const std::filesystem::path& db_file) {
  return std::make_unique<UsersDbGroupCommit>(db_file);
}

DbConnection UserStore::get_users_db() const {
  // The in-memory store uses one connection for its whole life, so every operation sees the same
  // data.
  if (memory_) return DbConnection(memory_.get());
  // The path is compared so a batch running on another file is never borrowed.
  if (batch_connection.db && *batch_connection.file == db_file_) return DbConnection(batch_connection.db);
  return DbConnection(db_file_);
}

UserStore::UserStore(std::filesystem::path db_file, const Clock* clock) : db_file_(std::move(db_file)), clock_(clock) {
  if (db_file_ == IN_MEMORY_DB) {
    sqlite3* db = nullptr;
    if (sqlite3_open(IN_MEMORY_DB, &db) != SQLITE_OK) {
      sqlite3_close(db);
      throw std::runtime_error("cannot open an in-memory database");
    }
    // The shared handle closes the connection with sqlite3_close_v2 when the last owner lets go.
    memory_.reset(db, [](sqlite3* d) { sqlite3_close_v2(d); });
  }
}

// ---- digests ------------------------------------------------------------------------------------

std::string UserStore::hash_password(std::string_view password) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // An unsalted SHA-256 digest; its 32 bytes become 64 lowercase hex characters below.
  if (EVP_Digest(password.data(), password.size(), md, &len, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 digest failed");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    // High nibble first, then low nibble.
    out.push_back(kHex[md[i] >> 4]);
    out.push_back(kHex[md[i] & 0x0F]);
  }
  return out;
}

bool UserStore::digests_match(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Sizes are compared first; CRYPTO_memcmp then takes the same time wherever the first difference
  // lies.
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

namespace {

// Atomic so hashing threads can read the cost while another thread sets it.
std::atomic<unsigned long long> cost_ops{UserStore::PASSWORD_COST.ops};
std::atomic<std::size_t> cost_memory{UserStore::PASSWORD_COST.memory};

void ensure_sodium() {
  // A function-local static, so sodium_init runs once even with several threads calling.
  static const bool kReady = sodium_init() >= 0;
  if (!kReady) throw std::runtime_error("libsodium cannot start");
}

constexpr std::string_view kSealPrefix = "$argon2id$";

}  // namespace

UserStore::PasswordCost UserStore::password_cost() { return {cost_ops.load(), cost_memory.load()}; }

void UserStore::set_password_cost(PasswordCost cost) {
  cost_ops = cost.ops;
  cost_memory = cost.memory;
}

// Values starting with the Argon2id prefix are sealed strings; any other value is treated as a
// plain hex digest.
bool UserStore::is_sealed(std::string_view stored) { return stored.substr(0, kSealPrefix.size()) == kSealPrefix; }

std::string UserStore::seal_password(std::string_view digest) {
  ensure_sodium();
  // crypto_pwhash_STRBYTES holds the whole encoded string with its terminating zero.
  char out[crypto_pwhash_STRBYTES];
  // What is sealed is the hex digest of the password, not the password itself, so password_matches
  // must hash the candidate the same way before verifying.
  if (crypto_pwhash_str_alg(out, digest.data(), digest.size(), cost_ops.load(), cost_memory.load(),
                            crypto_pwhash_ALG_ARGON2ID13) != 0) {
    throw std::runtime_error("out of memory while hashing a password");
  }
  return out;
}

bool UserStore::password_matches(std::string_view digest, const std::string& stored) {
  // An unsealed stored value is compared as a digest in constant time.
  if (!is_sealed(stored)) return digests_match(digest, stored);
  ensure_sodium();
  return crypto_pwhash_str_verify(stored.c_str(), digest.data(), digest.size()) == 0;
}

// ---- operations ---------------------------------------------------------------------------------

void UserStore::init_users_db() {
  const auto dir = db_file_.parent_path();
  if (!dir.empty()) std::filesystem::create_directories(dir);
  DbConnection conn = get_users_db();
  try {
    Transaction tx(conn.get());
    exec(conn.get(), kCreateUsers);
    exec(conn.get(), kCreateFriends);
    // Both tables are created in one transaction; a failure is logged and the method returns
    // without throwing, so the caller sees no error.
    tx.commit();
  } catch (const std::exception& e) {
    log::error("Failed to initialize users DB: {}", e.what());
    return;
  }
  std::error_code ec;
  auto full = std::filesystem::absolute(db_file_, ec);
  log::info("Users DB initialized: {}", (ec ? db_file_ : full).string());
}

StoreResult UserStore::register_user(const std::string& user_id, const std::string& password,
                                     const std::string& display_name, bool password_hashed) {
  // Hashing and sealing run on the calling thread before add_user opens its transaction.
  return add_user(user_id, seal_password(hash_password(password)), display_name, password_hashed);
}

StoreResult UserStore::add_user(const std::string& user_id, const std::string& sealed, const std::string& display_name,
                                bool password_hashed) {
  DbConnection conn = get_users_db();
  try {
    Transaction tx(conn.get());
    // Returning from inside the try destroys tx uncommitted, which rolls it back.
    if (has_row(conn.get(), kUserExists, {user_id})) return {false, "User ID already exists"};
    // created_at and last_login get the same text, so a new account lists as having logged in at
    // registration.
    const std::string now = now_text();
    Statement(conn.get(),
              "INSERT INTO users (user_id, password_hash, display_name, created_at, last_login) "
              "VALUES (?, ?, ?, ?, ?)",
              {user_id, sealed, display_name, now, now})
        .run();
    tx.commit();
  } catch (const std::exception& e) {
    log::error("Registration error: {}", e.what());
    return {false, fmt::format("Registration error: {}", e.what())};
  }
  log::info("New user registered: {} (display: {}, client_hashed: {})", user_id, display_name,
            log::py_bool(password_hashed));
  return {true, "Registration successful"};
}

AuthResult UserStore::authenticate_user(const std::string& user_id, const std::string& password) {
  std::string stored;
  AuthResult read = read_login(user_id, stored);
  if (!read.ok) return read;
  const std::string digest = hash_password(password);
  if (!password_matches(digest, stored)) return {false, "", "Wrong password"};
  // The stored value is passed as verified so record_login refuses if it changed meanwhile; an
  // unsealed value is resealed from the digest on this successful login.
  return record_login(user_id, stored, is_sealed(stored) ? std::string() : seal_password(digest));
}

AuthResult UserStore::read_login(const std::string& user_id, std::string& stored) {
  DbConnection conn = get_users_db();
  try {
    Statement st(conn.get(), "SELECT password_hash, display_name FROM users WHERE user_id = ?", {user_id});
    // An unknown user is reported without being logged.
    if (!st.step()) return {false, "", "User ID not found"};
    stored = st.text(0);
    return {true, st.text(1), ""};
  } catch (const std::exception& e) {
    log::error("Authentication error: {}", e.what());
    return {false, "", fmt::format("Authentication error: {}", e.what())};
  }
}

AuthResult UserStore::record_login(const std::string& user_id, const std::string& verified,
                                   const std::string& upgrade) {
  DbConnection conn = get_users_db();
  try {
    Transaction tx(conn.get());
    std::string display_name;
    {
      Statement st(conn.get(), "SELECT password_hash, display_name FROM users WHERE user_id = ?", {user_id});
      // The row is read again inside the write transaction so the check and the update see the
      // same value.
      if (!st.step()) return {false, "", "User ID not found"};
      // The password changed since it was checked: the check no longer holds.
      if (st.text(0) != verified) return {false, "", "Wrong password"};
      display_name = st.text(1);
    }
    if (upgrade.empty()) {
      Statement(conn.get(), "UPDATE users SET last_login = ? WHERE user_id = ?", {now_text(), user_id}).run();
    } else {
      Statement(conn.get(), "UPDATE users SET last_login = ?, password_hash = ? WHERE user_id = ?",
                {now_text(), upgrade, user_id})
          .run();
    }
    tx.commit();
    return {true, display_name, "Login successful"};
  } catch (const std::exception& e) {
    log::error("Authentication error: {}", e.what());
    return {false, "", fmt::format("Authentication error: {}", e.what())};
  }
}

StoreResult UserStore::update_display_name(const std::string& user_id, const std::string& new_display_name) {
  DbConnection conn = get_users_db();
  try {
    Transaction tx(conn.get());
    if (!has_row(conn.get(), kUserExists, {user_id})) return {false, "User not found"};
    Statement(conn.get(), "UPDATE users SET display_name = ? WHERE user_id = ?", {new_display_name, user_id}).run();
    tx.commit();
  } catch (const std::exception& e) {
    log::error("Update display name error: {}", e.what());
    return {false, e.what()};
  }
  log::info("Display name updated: {} -> {}", user_id, new_display_name);
  return {true, "Display name updated"};
}

StoreResult UserStore::add_friend(const std::string& user_id, const std::string& friend_user_id) {
  // Checked before any database access.
  if (user_id == friend_user_id) return {false, "Cannot add yourself as a friend"};
  DbConnection conn = get_users_db();
  try {
    Transaction tx(conn.get());
    // Only the friend's account must exist; `user_id` is not checked here.
    if (!has_row(conn.get(), kUserExists, {friend_user_id})) return {false, "User not found"};
    if (has_row(conn.get(), "SELECT 1 FROM friends WHERE user_id = ? AND friend_user_id = ?",
                {user_id, friend_user_id}))
      return {false, "Already friends"};
    Statement(conn.get(), "INSERT INTO friends (user_id, friend_user_id, created_at) VALUES (?, ?, ?)",
              {user_id, friend_user_id, now_text()})
        .run();
    tx.commit();
  } catch (const std::exception& e) {
    log::error("Add friend error: {}", e.what());
    return {false, e.what()};
  }
  log::info("Friend added: {} -> {}", user_id, friend_user_id);
  return {true, "Friend added"};
}

StoreResult UserStore::remove_friend(const std::string& user_id, const std::string& friend_user_id) {
  DbConnection conn = get_users_db();
  try {
    Transaction tx(conn.get());
    // Removing a pair that is not there still reports success.
    Statement(conn.get(), "DELETE FROM friends WHERE user_id = ? AND friend_user_id = ?", {user_id, friend_user_id})
        .run();
    tx.commit();
  } catch (const std::exception& e) {
    log::error("Remove friend error: {}", e.what());
    return {false, e.what()};
  }
  log::info("Friend removed: {} -> {}", user_id, friend_user_id);
  return {true, "Friend removed"};
}

StoreResult UserStore::change_password(const std::string& user_id, const std::string& old_password,
                                       const std::string& new_password, bool password_hashed) {
  std::string stored;
  StoreResult read = read_current_password(user_id, stored);
  if (!read.ok) return read;
  if (!password_matches(hash_password(old_password), stored)) return {false, "Wrong current password"};
  // When password_hashed is true the length check is skipped.
  if (!password_hashed && utf8_length(new_password) < kMinPasswordLength)
    return {false, "New password too short (min 4)"};
  // The new value is sealed before the write; replace_password refuses if the stored value changed
  // since it was read.
  return replace_password(user_id, stored, seal_password(hash_password(new_password)));
}

StoreResult UserStore::read_current_password(const std::string& user_id, std::string& stored) {
  DbConnection conn = get_users_db();
  try {
    Statement st(conn.get(), "SELECT password_hash FROM users WHERE user_id = ?", {user_id});
    if (!st.step()) return {false, "User not found"};
    stored = st.text(0);
    return {true, ""};
  } catch (const std::exception& e) {
    log::error("Change password error: {}", e.what());
    return {false, e.what()};
  }
}

StoreResult UserStore::replace_password(const std::string& user_id, const std::string& verified,
                                        const std::string& sealed) {
  DbConnection conn = get_users_db();
  try {
    Transaction tx(conn.get());
    {
      Statement st(conn.get(), "SELECT password_hash FROM users WHERE user_id = ?", {user_id});
      if (!st.step()) return {false, "User not found"};
      if (st.text(0) != verified) return {false, "Wrong current password"};
    }
    Statement(conn.get(), "UPDATE users SET password_hash = ? WHERE user_id = ?", {sealed, user_id}).run();
    tx.commit();
  } catch (const std::exception& e) {
    log::error("Change password error: {}", e.what());
    return {false, e.what()};
  }
  log::info("Password changed for user: {}", user_id);
  return {true, "Password changed"};
}

StoreResult UserStore::admin_reset_password(const std::string& user_id, const std::string& new_password) {
  // A too-short password is passed on as an empty seal, so no hashing is spent on it.
  const bool long_enough = utf8_length(new_password) >= kMinPasswordLength;
  return admin_set_password(user_id, long_enough ? seal_password(hash_password(new_password)) : std::string());
}

StoreResult UserStore::admin_set_password(const std::string& user_id, const std::string& sealed) {
  DbConnection conn = get_users_db();
  try {
    Transaction tx(conn.get());
    if (!has_row(conn.get(), kUserExists, {user_id})) return {false, "User not found"};
    // Checked after the existence test, so a missing user reports "User not found" even with a
    // short password.
    if (sealed.empty()) return {false, "New password too short (min 4)"};
    Statement(conn.get(), "UPDATE users SET password_hash = ? WHERE user_id = ?", {sealed, user_id}).run();
    tx.commit();
  } catch (const std::exception& e) {
    log::error("Admin reset password error: {}", e.what());
    return {false, e.what()};
  }
  log::info("Password reset by admin for user: {}", user_id);
  return {true, "Password reset"};
}

StoreResult UserStore::delete_user(const std::string& user_id) {
  DbConnection conn = get_users_db();
  try {
    Transaction tx(conn.get());
    if (!has_row(conn.get(), kUserExists, {user_id})) return {false, "User not found"};
    // Friend rows in both directions go before the user row that the friends table references.
    Statement(conn.get(), "DELETE FROM friends WHERE user_id = ? OR friend_user_id = ?", {user_id, user_id}).run();
    Statement(conn.get(), "DELETE FROM users WHERE user_id = ?", {user_id}).run();
    tx.commit();
  } catch (const std::exception& e) {
    log::error("Delete user error: {}", e.what());
    return {false, e.what()};
  }
  log::info("User deleted: {}", user_id);
  return {true, "Account deleted"};
}

std::vector<std::string> UserStore::get_friend_list(const std::string& user_id) {
  DbConnection conn = get_users_db();
  try {
    std::vector<std::string> friends;
    // rowid order is insertion order.
    Statement st(conn.get(), "SELECT friend_user_id FROM friends WHERE user_id = ? ORDER BY rowid", {user_id});
    while (st.step()) friends.push_back(st.text(0));
    return friends;
  } catch (const std::exception& e) {
    log::error("Get friend list error: {}", e.what());
    return {};
  }
}

std::vector<FriendRow> UserStore::get_friends(const std::string& user_id) {
  DbConnection conn = get_users_db();
  try {
    std::vector<FriendRow> friends;
    Statement st(conn.get(),
                 "SELECT f.friend_user_id, u.display_name FROM friends f "
                 "LEFT JOIN users u ON u.user_id = f.friend_user_id WHERE f.user_id = ? ORDER BY f.rowid",
                 {user_id});
    while (st.step()) {
      // With the LEFT JOIN, a friend whose account is gone has a null display name and the user id
      // is used in its place.
      FriendRow row{st.text(0), st.is_null(1) ? st.text(0) : st.text(1)};
      friends.push_back(std::move(row));
    }
    return friends;
  } catch (const std::exception& e) {
    log::error("Get friend list error: {}", e.what());
    return {};
  }
}

std::string UserStore::get_friend_display_name(const std::string& user_id) {
  DbConnection conn = get_users_db();
  try {
    Statement st(conn.get(), "SELECT display_name FROM users WHERE user_id = ?", {user_id});
    // Any error is swallowed and the user id is returned instead.
    if (st.step()) return st.text(0);
  } catch (const std::exception&) {
  }
  return user_id;
}

std::optional<std::string> UserStore::get_password_hash(const std::string& user_id) {
  DbConnection conn = get_users_db();
  // No try here: read errors propagate to the caller.
  Statement st(conn.get(), "SELECT password_hash FROM users WHERE user_id = ?", {user_id});
  if (!st.step()) return std::nullopt;
  return st.text(0);
}

std::vector<std::string> UserStore::get_users_who_have_friend(const std::string& friend_user_id) {
  DbConnection conn = get_users_db();
  try {
    std::vector<std::string> owners;
    Statement st(conn.get(), "SELECT user_id FROM friends WHERE friend_user_id = ? ORDER BY rowid", {friend_user_id});
    while (st.step()) owners.push_back(st.text(0));
    return owners;
  } catch (const std::exception&) {
    return {};
  }
}

std::optional<UserInfo> UserStore::get_user_info(const std::string& user_id) {
  UserInfo info;
  {
    // The inner scope closes this connection before get_friend_list opens its own.
    DbConnection conn = get_users_db();
    Statement st(conn.get(), "SELECT user_id, display_name, created_at, last_login FROM users WHERE user_id = ?",
                 {user_id});
    if (!st.step()) return std::nullopt;
    info.user_id = st.text(0);
    info.display_name = st.text(1);
    info.created_at = st.text(2);
    info.last_login = st.text(3);
  }
  // get_friend_list returns empty on error, so a failed read shows as zero friends.
  info.friend_count = get_friend_list(user_id).size();
  return info;
}

std::vector<UserSummary> UserStore::list_users() {
  DbConnection conn = get_users_db();
  std::vector<UserSummary> users;
  // The first key is 0 for accounts with a login, putting them first; last_login text descends,
  // which is time order given the fixed-width format, and rowid breaks ties.
  Statement st(conn.get(),
               "SELECT user_id, display_name, last_login FROM users "
               "ORDER BY (last_login IS NULL OR last_login = ''), last_login DESC, rowid");
  while (st.step()) users.push_back({st.text(0), st.text(1), st.text(2)});
  return users;
}

}  // namespace vq
