// The start-up check of the account store: a broken users.db stops the start untouched.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>

#include "storage/store_check.h"
#include "support/fixture.h"
#include "support/process.h"

namespace vq::test {
namespace {

// Checks check_account_store on a users.db inside a temporary directory. A missing or sound store
// yields no message, while each damaged copy yields one that begins with the path, names a sqlite3
// .recover command and mentions a backup, and the file's bytes stay as they were written.
// make_store builds a real store through the sqlite3 library. bytes_of reads a file whole, so a
// damaged copy can be written back and compared byte for byte afterwards. The end-to-end test runs
// the server process on a junk users.db and expects exit status 1, the same advice on stderr, the
// file unchanged and no pid file.
std::string bytes_of(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A store with enough rows to fill several pages.
void make_store(const std::filesystem::path& db) {
  sqlite3* conn = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &conn), SQLITE_OK);
  std::string sql =
      "CREATE TABLE users (user_id TEXT PRIMARY KEY, password_hash TEXT NOT NULL);"
      "INSERT INTO users VALUES ('user0', 'x')";
  // Row user0 comes with the CREATE statement; this loop appends users 1 to 399, each with a
  // 60-character hash, so a single INSERT writes 400 rows.
  for (int i = 1; i < 400; ++i) sql += ", ('user" + std::to_string(i) + "', '" + std::string(60, 'a') + "')";
  sql += ";";
  char* err = nullptr;
  const int rc = sqlite3_exec(conn, sql.c_str(), nullptr, nullptr, &err);
  ASSERT_EQ(rc, SQLITE_OK) << (err ? err : "");
  sqlite3_close(conn);
}

TEST(StoreCheck, BrokenStoresAreNamedAndLeftAsTheyAre) {
  TempDir dir;
  const auto db = dir.path() / "users.db";
  EXPECT_EQ(check_account_store(db), std::nullopt);  // missing: created later as usual
  EXPECT_FALSE(std::filesystem::exists(db));
  make_store(db);
  EXPECT_EQ(check_account_store(db), std::nullopt);
  std::filesystem::remove(db);

  struct Case {
    const char* name;
    std::function<void(std::string&)> damage;
  };
  const Case cases[] = {
      {"not a database", [](std::string& b) { b = "this is not a database, it is a note\n"; }},
      {"a page overwritten", [](std::string& b) { std::fill(b.begin() + 4096 + 8, b.begin() + 4096 + 300, '\x7f'); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make_store(db);
    std::string bytes = bytes_of(db);
    c.damage(bytes);
    // The damaged bytes replace the file through truncation, so the store on disk is exactly
    // `bytes`, and the later comparison shows that the check wrote nothing.
    std::ofstream(db, std::ios::binary | std::ios::trunc) << bytes;
    const auto message = check_account_store(db);
    ASSERT_TRUE(message.has_value());
    // rfind starting at position 0 can only match at the start, so a result of 0 means the message
    // begins with this prefix.
    EXPECT_EQ(message->rfind("Account store " + db.string() + " is damaged: ", 0), 0u) << *message;
    EXPECT_NE(message->find("sqlite3 " + db.string() + " .recover"), std::string::npos) << *message;
    EXPECT_NE(message->find("backup"), std::string::npos);
    EXPECT_EQ(bytes_of(db), bytes);
    std::filesystem::remove(db);
  }
}

TEST(EndToEnd, ABrokenAccountStoreStopsTheStart) {
  ServerInstall install;
  std::filesystem::create_directories(install.data());
  const std::string junk = "SQLite format 2? no, a note\n";
  std::ofstream(install.data() / "users.db", std::ios::binary) << junk;
  RunResult r =
      run_to_end(install, {"--port", std::to_string(free_port()), "--host", "127.0.0.1"}, std::chrono::seconds(20));
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.err.find("users.db is damaged: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(".recover"), std::string::npos) << r.err;
  EXPECT_EQ(install.read_file("server_data/users.db"), junk);
  EXPECT_FALSE(std::filesystem::exists(install.data() / "velquar_server.pid"));
}

}  // namespace
}  // namespace vq::test
