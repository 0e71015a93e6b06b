// The user store against a real database file in a fresh temporary directory per test.
#include "storage/user_store.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <sstream>

#include "base/log.h"

namespace fs = std::filesystem;
using vq::StoreResult;
using vq::UserStore;

namespace {

// The table layout written the way an administrator would type it into the sqlite3 tool.
const char* kToolSchema = R"sql(
CREATE TABLE IF NOT EXISTS users (
    user_id TEXT PRIMARY KEY,
    password_hash TEXT NOT NULL,
    display_name TEXT NOT NULL,
    created_at TEXT NOT NULL,
    last_login TEXT
);
CREATE TABLE IF NOT EXISTS friends (
    user_id TEXT NOT NULL,
    friend_user_id TEXT NOT NULL,
    created_at TEXT NOT NULL,
    PRIMARY KEY (user_id, friend_user_id),
    FOREIGN KEY (user_id) REFERENCES users(user_id),
    FOREIGN KEY (friend_user_id) REFERENCES users(user_id)
);
)sql";

// Matches the timestamps the store writes: a date, 'T', the time to the second, then an optional
// six-digit fraction. std::regex_match needs the whole string to fit, so a zone suffix or any
// trailing text fails.
const std::regex kTimestamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?)");

// Reads the file as raw bytes so a test can compare the database before and after an operation
// byte for byte; a missing file gives an empty string because the stream simply fails.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Wraps a path in single quotes so the shell passes it to the sqlite3 tool as one argument, even
// when it holds spaces.
std::string quote(const fs::path& p) { return "'" + p.string() + "'"; }

// Each test gets its own directory, a store bound to users.db inside it and in-memory log capture,
// so log lines can be checked exactly.
class UserStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Static across every test in the process; together with the pid it makes each directory name
    // unique, e.g. vq_user_store_4242_0 and then vq_user_store_4242_1, so neither a rerun nor a
    // parallel test process shares files.
    static std::atomic<int> counter{0};
    // Capture starts before the store exists, so every line the store writes can be read back with
    // take_captured().
    vq::log::init_in_memory();
    dir = fs::temp_directory_path() / fmt::format("vq_user_store_{}_{}", ::getpid(), counter++);
    // Clears anything left by an earlier run that died with the same pid and counter.
    fs::remove_all(dir);
    fs::create_directories(dir);
    db = dir / "users.db";
    // Only binds the path: tests choose whether to call init_users_db, and some check what happens
    // when nothing was created.
    store = UserStore(db);
  }
  // Removes the database along with any script.sql written by the sqlite3 helper.
  void TearDown() override { fs::remove_all(dir); }

  // Creates the tables and then drains the log, so the init line does not show up in a test's
  // later log checks.
  void init() {
    store.init_users_db();
    vq::log::take_captured();
  }

  // Runs SQL through the sqlite3 command-line tool and returns what it prints.
  std::string sqlite3(const fs::path& file, const std::string& sql) {
    // The SQL goes through a script file rather than the command line, so quotes inside the SQL
    // need no shell escaping; each call overwrites the same file.
    const fs::path script = dir / "script.sql";
    // The temporary ofstream is destroyed at the end of this statement, which flushes and closes
    // the script before sqlite3 reads it.
    std::ofstream(script) << sql;
    // The 2>&1 folds the tool's error text into the returned output, so a failure shows up in the
    // message of the check below.
    FILE* pipe = ::popen(fmt::format("sqlite3 {} < {} 2>&1", quote(file), quote(script)).c_str(), "r");
    if (!pipe) throw std::runtime_error("cannot run sqlite3");
    std::string out;
    char buf[512];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
    // Any non-zero wait status, including a missing sqlite3 binary, fails the test; the output is
    // still returned to the caller.
    const int status = ::pclose(pipe);
    EXPECT_EQ(status, 0) << out;
    return out;
  }

  // Registers each id with the password "password" and the id as its display name. An ASSERT
  // inside a helper returns only from the helper, not from the calling test.
  void add_users(std::initializer_list<const char*> ids) {
    for (const char* id : ids) ASSERT_TRUE(store.register_user(id, "password", id, false).ok) << id;
  }

  // The per-test directory; it also holds the script.sql the tool helper writes.
  fs::path dir;
  fs::path db;
  UserStore store;
};

// ---- pure pieces ------------------------------------------------------------------------------

TEST(UserStoreTimestamp, IsLocalIsoTimeWithMicrosecondsUnlessWhole) {
  // A local broken-down time: mktime reads it in the local zone, which is the zone
  // format_timestamp prints in.
  std::tm tm{};
  tm.tm_year = 2024 - 1900;
  // tm_mon counts from zero, so 2 is March and the expected text reads "-03-".
  tm.tm_mon = 2;
  tm.tm_mday = 5;
  tm.tm_hour = 7;
  tm.tm_min = 8;
  tm.tm_sec = 9;
  // With -1, mktime decides daylight saving itself, so the hour stays 07 whichever rule holds on
  // that date.
  tm.tm_isdst = -1;
  // Whole-second time point; each case adds its microseconds to it.
  const auto whole = std::chrono::system_clock::from_time_t(std::mktime(&tm));
  struct Case {
    long long micros;
    const char* expected;
  } cases[] = {
      {0, "2024-03-05T07:08:09"},
      {123, "2024-03-05T07:08:09.000123"},
      {500000, "2024-03-05T07:08:09.500000"},
      {999999, "2024-03-05T07:08:09.999999"},
  };
  for (const auto& c : cases) {
    // Whole seconds print with no fraction; otherwise the fraction has exactly six zero-padded
    // digits, e.g. 123 µs becomes ".000123".
    EXPECT_EQ(vq::format_timestamp(whole + std::chrono::microseconds(c.micros)), c.expected) << c.micros;
  }
  // Below a microsecond does not count.
  EXPECT_EQ(vq::format_timestamp(whole + std::chrono::nanoseconds(999)), "2024-03-05T07:08:09");
  // The live clock cannot be pinned, so only the shape of current_timestamp() is checked.
  EXPECT_TRUE(std::regex_match(vq::current_timestamp(), kTimestamp));
}

TEST(UserStoreHash, IsLowercaseSha256OfTheExactBytes) {
  struct Case {
    const char* password;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"pässword", "3478267b5612791b40988906b3a7897eb6ab501e04b95ed32f99d0afdf669d9c"},
      {"secret ", "c34732285195b4cb251e7794e02100b241e1267dbf15fc642cf8a2931835d110"},
  };
  // Expects 64 lowercase hex characters computed over the password's exact bytes: the UTF-8 bytes
  // of "pässword", and the trailing space of "secret " is kept, not trimmed.
  for (const auto& c : cases) EXPECT_EQ(UserStore::hash_password(c.password), c.digest) << c.password;

  const std::string d = UserStore::hash_password("abc");
  EXPECT_TRUE(UserStore::digests_match(d, std::string(d)));
  EXPECT_FALSE(UserStore::digests_match(d, UserStore::hash_password("abd")));
  // A 63-character prefix must not match, so a comparison that stopped at the shorter length would
  // fail here, as would one that accepted an empty digest.
  EXPECT_FALSE(UserStore::digests_match(d, d.substr(0, 63)));
  EXPECT_FALSE(UserStore::digests_match(d, ""));
}

// ---- set-up -----------------------------------------------------------------------------------

TEST_F(UserStoreTest, InitCreatesTheDeclaredTablesOnceAndLogsTheFullPath) {
  store = UserStore(dir / "data" / "nested" / "users.db");  // missing directories are created
  store.init_users_db();
  // The log line carries the absolute path, even though the store was given a path built from the
  // test directory.
  EXPECT_EQ(vq::log::take_captured(),
            std::vector<std::string>{"INFO: Users DB initialized: " + fs::absolute(store.path()).string()});

  // table_info prints index, name, type, not-null flag, default and primary-key position for each
  // column; foreign_key_list prints each foreign key. Together they pin the exact layout the store
  // creates.
  const char* layout =
      "PRAGMA table_info(users); PRAGMA table_info(friends); PRAGMA foreign_key_list(friends);";
  const std::string made_by_store = sqlite3(store.path(), layout);
  // For example "1|friend_user_id|TEXT|1||2" says friend_user_id is NOT NULL and second in the
  // composite primary key.
  EXPECT_EQ(made_by_store,
            "0|user_id|TEXT|0||1\n"
            "1|password_hash|TEXT|1||0\n"
            "2|display_name|TEXT|1||0\n"
            "3|created_at|TEXT|1||0\n"
            "4|last_login|TEXT|0||0\n"
            "0|user_id|TEXT|1||1\n"
            "1|friend_user_id|TEXT|1||2\n"
            "2|created_at|TEXT|1||0\n"
            "0|0|users|friend_user_id|user_id|NO ACTION|NO ACTION|NONE\n"
            "1|0|users|user_id|user_id|NO ACTION|NO ACTION|NONE\n");
  EXPECT_EQ(made_by_store, sqlite3(dir / "tool.db", std::string(kToolSchema) + layout));

  // A second start keeps the data.
  ASSERT_TRUE(store.register_user("keeper", "pw12", "Keeper", false).ok);
  // A second init must neither drop nor recreate the tables; reading the name back proves the row
  // survived.
  store.init_users_db();
  EXPECT_EQ(store.get_friend_display_name("keeper"), "Keeper");
}

TEST_F(UserStoreTest, OpeningFailuresReachTheCaller) {
  std::ofstream(dir / "plain_file") << "x";
  // A regular file in the middle of the path makes creating the directory and opening the file
  // fail, and that failure must reach the caller as an exception.
  EXPECT_ANY_THROW(UserStore(dir / "plain_file" / "users.db").init_users_db());

  // No init here, so nothing creates "missing": each call opens the file itself and must throw
  // rather than return a failed result.
  UserStore nowhere(dir / "missing" / "users.db");
  EXPECT_ANY_THROW(nowhere.register_user("abc", "pw12", "A", false));
  EXPECT_ANY_THROW(nowhere.authenticate_user("abc", "pw12"));
  EXPECT_ANY_THROW(nowhere.get_friend_list("abc"));
  EXPECT_ANY_THROW(nowhere.get_password_hash("abc"));
  // Ordinary operations must not create directories; only init_users_db does.
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

// ---- accounts ---------------------------------------------------------------------------------

TEST_F(UserStoreTest, RegistrationAndAuthenticationCompareIdsAndPasswordsExactly) {
  init();
  // Ids that differ only in case are separate accounts; the client_hashed flag is logged as
  // capitalised False or True.
  EXPECT_TRUE(store.register_user("Alice", "pass1", "Big A", false).ok);
  EXPECT_TRUE(store.register_user("alice", "pass2", "Small a", true).ok);
  EXPECT_EQ(vq::log::take_captured(),
            (std::vector<std::string>{"INFO: New user registered: Alice (display: Big A, client_hashed: False)",
                                      "INFO: New user registered: alice (display: Small a, client_hashed: True)"}));
  // A duplicate id leaves the first account untouched, which the display name read back confirms.
  const StoreResult again = store.register_user("Alice", "other", "X", false);
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.message, "User ID already exists");
  EXPECT_EQ(store.get_friend_display_name("Alice"), "Big A");

  struct Case {
    const char* user_id;
    const char* password;
    bool ok;
    const char* display_name;
    const char* message;
  } cases[] = {
      {"Alice", "pass1", true, "Big A", "Login successful"},
      {"alice", "pass2", true, "Small a", "Login successful"},
      {"Alice", "pass2", false, "", "Wrong password"},
      {"Alice", "pass1 ", false, "", "Wrong password"},
      {"Alice", "Pass1", false, "", "Wrong password"},
      {"ALICE", "pass1", false, "", "User ID not found"},
  };
  // A failed login leaves display_name empty. "pass1 " and "Pass1" show passwords are neither
  // trimmed nor case-folded, and "ALICE" shows ids are looked up case-sensitively.
  for (const auto& c : cases) {
    const vq::AuthResult r = store.authenticate_user(c.user_id, c.password);
    EXPECT_EQ(r.ok, c.ok) << c.user_id << "/" << c.password;
    EXPECT_EQ(r.display_name, c.display_name) << c.user_id << "/" << c.password;
    EXPECT_EQ(r.message, c.message) << c.user_id << "/" << c.password;
  }
}

TEST_F(UserStoreTest, TimestampsStartEqualAndLoginMovesLastLogin) {
  init();
  ASSERT_TRUE(store.register_user("timer", "pw12", "T", false).ok);
  const auto fresh = store.get_user_info("timer");
  ASSERT_TRUE(fresh);
  EXPECT_TRUE(std::regex_match(fresh->created_at, kTimestamp)) << fresh->created_at;
  // At registration last_login is set to the very same text as created_at, not left empty.
  EXPECT_EQ(fresh->last_login, fresh->created_at);
  // The stored value is a sealed form, not the bare digest; password_matches checks a client
  // digest against that seal.
  const auto sealed = store.get_password_hash("timer");
  ASSERT_TRUE(sealed);
  EXPECT_TRUE(UserStore::is_sealed(*sealed));
  EXPECT_TRUE(UserStore::password_matches(UserStore::hash_password("pw12"), *sealed));

  ASSERT_TRUE(store.authenticate_user("timer", "pw12").ok);
  const auto later = store.get_user_info("timer");
  EXPECT_EQ(later->created_at, fresh->created_at);
  EXPECT_TRUE(std::regex_match(later->last_login, kTimestamp)) << later->last_login;
  // A string comparison orders these fixed-layout timestamps by time; a whole-second value is a
  // prefix of any later value in the same second, so it still sorts first. Equality is allowed
  // because both may fall in the same microsecond.
  EXPECT_GE(later->last_login, fresh->last_login);

  // An unknown user gives an empty optional, not an exception.
  EXPECT_FALSE(store.get_password_hash("nobody"));
  EXPECT_FALSE(store.get_user_info("nobody"));
}

TEST_F(UserStoreTest, DisplayNameUpdatesAndFallsBackToTheId) {
  init();
  // add_users logs a registration line; the drain below removes it so the next check sees only
  // what the lookup logs.
  add_users({"neo"});
  vq::log::take_captured();
  // An unknown id falls back to the id itself and logs nothing.
  EXPECT_EQ(store.get_friend_display_name("ghost"), "ghost");
  EXPECT_TRUE(vq::log::take_captured().empty());

  const StoreResult r = store.update_display_name("neo", "The One");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.message, "Display name updated");
  EXPECT_EQ(store.get_friend_display_name("neo"), "The One");
  // Login returns the current display name from the row, so the rename is visible immediately.
  EXPECT_EQ(store.authenticate_user("neo", "password").display_name, "The One");
  EXPECT_EQ(vq::log::take_captured(), std::vector<std::string>{"INFO: Display name updated: neo -> The One"});

  // Renaming an unknown id fails with a message of its own.
  const StoreResult missing = store.update_display_name("ghost", "Boo");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.message, "User not found");
}

TEST_F(UserStoreTest, PasswordChangesAndResetsFollowTheLengthRules) {
  init();
  ASSERT_TRUE(store.register_user("pat", "start1", "Pat", false).ok);
  // Change needs the current password; Reset is the admin path and takes none.
  enum Kind { Change, Reset };
  struct Step {
    Kind kind;
    const char* user_id;
    const char* old_password;
    const char* new_password;
    bool hashed;
    bool ok;
    const char* message;
  } steps[] = {
      {Change, "ghost", "start1", "whatever", false, false, "User not found"},
      {Change, "pat", "wrong", "x", false, false, "Wrong current password"},
      {Change, "pat", "start1 ", "longenough", false, false, "Wrong current password"},
      {Change, "pat", "start1", "abc", false, false, "New password too short (min 4)"},
      {Change, "pat", "start1", "äöü", false, false, "New password too short (min 4)"},  // 6 bytes, 3 characters
      {Change, "pat", "start1", "äöüß", false, true, "Password changed"},
      {Change, "pat", "äöüß", "x", true, true, "Password changed"},  // a client digest: no length rule
      {Reset, "ghost", nullptr, "abcd", false, false, "User not found"},
      {Reset, "pat", nullptr, "abc", false, false, "New password too short (min 4)"},
      {Reset, "pat", nullptr, "äöü", false, false, "New password too short (min 4)"},
      {Reset, "pat", nullptr, "abcd", false, true, "Password reset"},
  };
  // Tracks the password that should be in force. Every step, failing or not, checks the stored
  // seal against it, so a rejected step must leave the previous password in place.
  std::string current = "start1";
  for (const auto& s : steps) {
    // The steps chain: after "äöüß" is accepted it is the old password of the hashed step, where
    // "x" passes because the length rule does not apply to a client digest; the reset to "abcd"
    // then works without knowing "x".
    const StoreResult r = s.kind == Change ? store.change_password(s.user_id, s.old_password, s.new_password, s.hashed)
                                           : store.admin_reset_password(s.user_id, s.new_password);
    SCOPED_TRACE(fmt::format("{} {} -> {}", s.kind == Change ? "change" : "reset", s.user_id, s.new_password));
    EXPECT_EQ(r.ok, s.ok);
    EXPECT_EQ(r.message, s.message);
    if (r.ok) current = s.new_password;
    EXPECT_TRUE(UserStore::password_matches(UserStore::hash_password(current), *store.get_password_hash("pat")));
  }
  EXPECT_TRUE(store.authenticate_user("pat", "abcd").ok);
  const auto lines = vq::log::take_captured();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "INFO: Password changed for user: pat"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "INFO: Password reset by admin for user: pat"), lines.end());
  // No log line may contain the new password's text.
  for (const auto& line : lines) EXPECT_EQ(line.find("abcd"), std::string::npos) << line;
}

// ---- friends ----------------------------------------------------------------------------------

TEST_F(UserStoreTest, FriendListsAreOneWayAndKeepTheOrderOfAddition) {
  init();
  add_users({"ann", "bob", "cid"});
  // Drops the registration lines so the log check below sees only friend operations.
  vq::log::take_captured();
  struct Step {
    bool add;
    const char* user_id;
    const char* friend_user_id;
    bool ok;
    const char* message;
  } steps[] = {
      {true, "ann", "ann", false, "Cannot add yourself as a friend"},
      {true, "ghost", "ghost", false, "Cannot add yourself as a friend"},
      {true, "ann", "ghost", false, "User not found"},
      {true, "ann", "Bob", false, "User not found"},
      {true, "ann", "cid", true, "Friend added"},
      {true, "ann", "bob", true, "Friend added"},
      {true, "ann", "cid", false, "Already friends"},
      {false, "ann", "ghost", true, "Friend removed"},
      {true, "cid", "bob", true, "Friend added"},
  };
  // Steps depend on one another: "Already friends" needs the earlier ann -> cid. "ghost" paired
  // with itself hits the self check before any lookup, "Bob" fails because ids are case-sensitive,
  // and removing a friend never added still reports success and is logged.
  for (const auto& s : steps) {
    const StoreResult r =
        s.add ? store.add_friend(s.user_id, s.friend_user_id) : store.remove_friend(s.user_id, s.friend_user_id);
    EXPECT_EQ(r.ok, s.ok) << s.user_id << " " << s.friend_user_id;
    EXPECT_EQ(r.message, s.message) << s.user_id << " " << s.friend_user_id;
  }
  EXPECT_EQ(vq::log::take_captured(),
            (std::vector<std::string>{"INFO: Friend added: ann -> cid", "INFO: Friend added: ann -> bob",
                                      "INFO: Friend removed: ann -> ghost", "INFO: Friend added: cid -> bob"}));

  // Friend lists come back in the order the links were added, cid before bob.
  EXPECT_EQ(store.get_friend_list("ann"), (std::vector<std::string>{"cid", "bob"}));
  EXPECT_TRUE(store.get_friend_list("bob").empty());
  // Links are one-way: bob lists nobody, yet both ann and cid list him.
  EXPECT_EQ(store.get_users_who_have_friend("bob"), (std::vector<std::string>{"ann", "cid"}));
  EXPECT_TRUE(store.get_users_who_have_friend("ann").empty());
  // friend_count counts only ann's outgoing links.
  EXPECT_EQ(store.get_user_info("ann")->friend_count, 2u);

  EXPECT_TRUE(store.remove_friend("ann", "cid").ok);
  EXPECT_EQ(store.get_friend_list("ann"), std::vector<std::string>{"bob"});
  EXPECT_TRUE(store.add_friend("ann", "cid").ok);
  // Removing and re-adding cid puts it last, so order follows the latest addition, not the id.
  EXPECT_EQ(store.get_friend_list("ann"), (std::vector<std::string>{"bob", "cid"}));
}

TEST_F(UserStoreTest, DeletingAUserRemovesBothSidesAndFreesTheId) {
  init();
  add_users({"ann", "bob", "cid"});
  // Links run in both directions, so deleting bob must clear rows where he is on either side.
  const std::pair<const char*, const char*> links[] = {
      {"ann", "bob"}, {"bob", "ann"}, {"cid", "bob"}, {"bob", "cid"}, {"ann", "cid"}};
  for (auto [a, b] : links) ASSERT_TRUE(store.add_friend(a, b).ok);
  vq::log::take_captured();

  const StoreResult r = store.delete_user("bob");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.message, "Account deleted");
  EXPECT_EQ(vq::log::take_captured(), std::vector<std::string>{"INFO: User deleted: bob"});
  // Checked with the tool itself, so no row naming bob may survive on either side of a link.
  EXPECT_EQ(sqlite3(db, "SELECT count(*) FROM friends WHERE user_id = 'bob' OR friend_user_id = 'bob';"), "0\n");
  EXPECT_EQ(store.get_friend_list("ann"), std::vector<std::string>{"cid"});
  EXPECT_TRUE(store.get_friend_list("cid").empty());
  EXPECT_FALSE(store.get_password_hash("bob"));

  // A second delete fails; the freed id can then be registered again, and the new account starts
  // with no friends.
  EXPECT_EQ(store.delete_user("bob").message, "User not found");
  EXPECT_TRUE(store.register_user("bob", "newpass", "Bob II", false).ok);
  EXPECT_TRUE(store.authenticate_user("bob", "newpass").ok);
  EXPECT_TRUE(store.get_friend_list("bob").empty());
}

// ---- failures ---------------------------------------------------------------------------------

TEST_F(UserStoreTest, AFailedDeletionLeavesTheFileAsItWas) {
  init();
  add_users({"ann", "bob"});
  ASSERT_TRUE(store.add_friend("ann", "bob").ok);
  ASSERT_TRUE(store.add_friend("bob", "ann").ok);
  // The friend rows go first; the account row then refuses to go.
  sqlite3(db, "CREATE TRIGGER keep_users BEFORE DELETE ON users BEGIN SELECT RAISE(ABORT, 'account is locked'); END;");
  vq::log::take_captured();
  // Snapshot taken after the trigger exists, so the comparison covers only what delete_user does.
  const std::string before = read_file(db);

  const StoreResult r = store.delete_user("bob");
  EXPECT_FALSE(r.ok);
  // The trigger's RAISE text comes back as the message unchanged; only the log line adds the
  // operation's prefix.
  EXPECT_EQ(r.message, "account is locked");
  EXPECT_EQ(vq::log::take_captured(), std::vector<std::string>{"ERROR: Delete user error: account is locked"});
  // Identical bytes mean the friend-row deletes did not persist once the account delete failed, so
  // both steps must be committed or dropped together.
  EXPECT_EQ(read_file(db), before);
  EXPECT_EQ(store.get_friend_list("ann"), std::vector<std::string>{"bob"});
  EXPECT_EQ(store.get_friend_list("bob"), std::vector<std::string>{"ann"});
}

TEST_F(UserStoreTest, QueryFailuresAreReportedWithEachOperationsOwnPrefix) {
  // 4096 bytes of 'x' make every open of the file fail with "file is not a database".
  std::ofstream(db, std::ios::binary) << std::string(4096, 'x');  // not a database
  const std::string before = read_file(db);
  // Unlike the unopenable path above, init does not throw here: it logs the error and returns.
  store.init_users_db();
  EXPECT_EQ(vq::log::take_captured(),
            std::vector<std::string>{"ERROR: Failed to initialize users DB: file is not a database"});

  const std::string err = "file is not a database";
  struct Case {
    const char* name;
    std::function<StoreResult()> op;
    std::string message;
    std::string log;
  } cases[] = {
      {"register", [&] { return store.register_user("ann", "pw12", "Ann", false); }, "Registration error: " + err,
       "ERROR: Registration error: " + err},
      {"authenticate",
       [&] {
         // authenticate_user returns an AuthResult; it is reduced to a StoreResult here, and its
         // display name must stay empty on error.
         auto a = store.authenticate_user("ann", "pw12");
         EXPECT_EQ(a.display_name, "");
         return StoreResult{a.ok, a.message};
       },
       "Authentication error: " + err, "ERROR: Authentication error: " + err},
      {"rename", [&] { return store.update_display_name("ann", "A"); }, err,
       "ERROR: Update display name error: " + err},
      {"add friend", [&] { return store.add_friend("ann", "bob"); }, err, "ERROR: Add friend error: " + err},
      {"remove friend", [&] { return store.remove_friend("ann", "bob"); }, err, "ERROR: Remove friend error: " + err},
      {"change password", [&] { return store.change_password("ann", "pw12", "pw34", false); }, err,
       "ERROR: Change password error: " + err},
      {"reset password", [&] { return store.admin_reset_password("ann", "pw34"); }, err,
       "ERROR: Admin reset password error: " + err},
      {"delete", [&] { return store.delete_user("ann"); }, err, "ERROR: Delete user error: " + err},
  };
  // Register and authenticate put their prefix into the returned message; the other operations
  // return the bare error text and carry the prefix only in their single log line.
  for (const auto& c : cases) {
    const StoreResult r = c.op();
    EXPECT_FALSE(r.ok) << c.name;
    EXPECT_EQ(r.message, c.message) << c.name;
    EXPECT_EQ(vq::log::take_captured(), std::vector<std::string>{c.log}) << c.name;
  }

  // Read-side calls differ: the friend list comes back empty with a logged error, the display name
  // falls back to the id and the reverse lookup is empty, both silently, while the hash, info and
  // listing lookups throw.
  EXPECT_TRUE(store.get_friend_list("ann").empty());
  EXPECT_EQ(vq::log::take_captured(), std::vector<std::string>{"ERROR: Get friend list error: " + err});
  EXPECT_EQ(store.get_friend_display_name("ann"), "ann");
  EXPECT_TRUE(store.get_users_who_have_friend("ann").empty());
  EXPECT_TRUE(vq::log::take_captured().empty());
  EXPECT_THROW(store.get_password_hash("ann"), std::runtime_error);
  EXPECT_THROW(store.get_user_info("ann"), std::runtime_error);
  EXPECT_THROW(store.list_users(), std::runtime_error);
  // None of the failed attempts may have written to the file.
  EXPECT_EQ(read_file(db), before);
}

// ---- a database made elsewhere ----------------------------------------------------------------

TEST_F(UserStoreTest, UsesADatabaseMadeWithTheSqlite3Tool) {
  // The database is built wholly by the tool, including a NULL last_login and three rows whose
  // password_hash is just 'x'.
  sqlite3(db, std::string(kToolSchema) + R"sql(
INSERT INTO users VALUES ('veteran', '2bb80d537b1da3e38bd30361aa855686bde0eacd7162fef6a25fe97bf527a25b',
                          'Old Hand', '2023-01-02T03:04:05.123456', NULL);
INSERT INTO users VALUES ('early', 'x', 'Early', '2023-01-01T00:00:00', '2024-01-01T10:00:00');
INSERT INTO users VALUES ('later', 'x', 'Later', '2023-01-01T00:00:00', '2024-01-01T10:00:00.000001');
INSERT INTO users VALUES ('latest', 'x', 'Latest', '2023-01-01T00:00:00', '2025-06-01T00:00:00');
INSERT INTO friends VALUES ('veteran', 'latest', '2023-02-02T00:00:00');
INSERT INTO friends VALUES ('veteran', 'early', '2023-02-03T00:00:00');
)sql");
  // init on existing tables logs the same line as on a fresh file.
  store.init_users_db();
  EXPECT_EQ(vq::log::take_captured(),
            std::vector<std::string>{"INFO: Users DB initialized: " + fs::absolute(db).string()});

  const auto info = store.get_user_info("veteran");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->display_name, "Old Hand");
  EXPECT_EQ(info->created_at, "2023-01-02T03:04:05.123456");
  // A NULL last_login reads back as an empty string.
  EXPECT_EQ(info->last_login, "");
  EXPECT_EQ(info->friend_count, 2u);

  std::vector<std::string> order;
  // Expected order is newest last_login first, compared as text: the ".000001" value sorts after
  // the whole-second value of the same second, and the NULL comes last.
  for (const auto& u : store.list_users()) order.push_back(u.user_id + "|" + u.display_name + "|" + u.last_login);
  EXPECT_EQ(order, (std::vector<std::string>{"latest|Latest|2025-06-01T00:00:00",
                                             "later|Later|2024-01-01T10:00:00.000001",
                                             "early|Early|2024-01-01T10:00:00", "veteran|Old Hand|"}));

  const vq::AuthResult login = store.authenticate_user("veteran", "secret");
  EXPECT_TRUE(login.ok);
  EXPECT_EQ(login.display_name, "Old Hand");
  // The successful login wrote a new last_login, which moves veteran to the front of the listing.
  EXPECT_EQ(store.list_users().front().user_id, "veteran");
  // Friends inserted by the tool keep their insertion order: latest before early.
  EXPECT_EQ(store.get_friend_list("veteran"), (std::vector<std::string>{"latest", "early"}));
  EXPECT_EQ(store.get_users_who_have_friend("early"), std::vector<std::string>{"veteran"});
  EXPECT_TRUE(store.add_friend("veteran", "later").ok);
  EXPECT_TRUE(store.register_user("newbie", "pw12", "Newbie", false).ok);
  EXPECT_TRUE(store.delete_user("early").ok);
  // Deleting early drops veteran's link to it, and the new link to later goes to the end.
  EXPECT_EQ(store.get_friend_list("veteran"), (std::vector<std::string>{"latest", "later"}));

  // The tool still reads the file, with the rows the store wrote.
  EXPECT_EQ(sqlite3(db, "PRAGMA integrity_check; SELECT user_id, display_name FROM users ORDER BY user_id;"),
            "ok\nlater|Later\nlatest|Latest\nnewbie|Newbie\nveteran|Old Hand\n");
}

TEST_F(UserStoreTest, ListingIsEmptyForAFreshDatabase) {
  init();
  // An empty users table lists as an empty vector, not an error.
  EXPECT_TRUE(store.list_users().empty());
}

}  // namespace
