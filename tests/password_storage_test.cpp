// Passwords at rest: new and changed passwords are stored as salted Argon2id strings of the
// password's digest; rows that still hold the bare digest keep working and are sealed at the
// next login.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "storage/user_store.h"
#include "support/fixture.h"

namespace vq::test {
namespace {

Json creds(const std::string& user_id, const std::string& password) {
  return Json{{"user_id", user_id}, {"password", password}, {"protocol_version", 1}};
}

// The stored password value of an account, read straight from the file.
std::string stored_password(const std::filesystem::path& db, const std::string& user_id) {
  UserStore store(db);
  return store.get_password_hash(user_id).value_or("");
}

// An account as the server stored it before passwords were sealed: the bare SHA-256 digest.
void insert_old_row(const std::filesystem::path& db, const std::string& user_id, const std::string& password) {
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(db.string().c_str(), &raw), SQLITE_OK);
  const std::string sql = "INSERT INTO users VALUES ('" + user_id + "', '" + UserStore::hash_password(password) +
                          "', '" + user_id + "', '2024-01-01T00:00:00', NULL)";
  EXPECT_EQ(sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(raw);
}

// Sets the server's own hashing cost while it lives.
class ServerCost {
 public:
  ServerCost() : before_(UserStore::password_cost()) { UserStore::set_password_cost(UserStore::PASSWORD_COST); }
  ~ServerCost() { UserStore::set_password_cost(before_); }
  ServerCost(const ServerCost&) = delete;
  ServerCost& operator=(const ServerCost&) = delete;

 private:
  UserStore::PasswordCost before_;
};

TEST(PasswordStorage, NewAccountsHoldArgon2idStringsWithSaltsOfTheirOwn) {
  const ServerCost cost;
  TempDir dir;
  const auto db = dir.path() / "users.db";
  UserStore store(db);
  store.init_users_db();
  ASSERT_TRUE(store.register_user("alice", "same pass", "Alice", false).ok);
  ASSERT_TRUE(store.register_user("bobby", "same pass", "Bob", false).ok);
  const std::string a = stored_password(db, "alice");
  const std::string b = stored_password(db, "bobby");
  // OWASP's minimum for Argon2id: 19 MiB, 2 passes, 1 lane.
  EXPECT_EQ(a.rfind("$argon2id$v=19$m=19456,t=2,p=1$", 0), 0U) << a;
  EXPECT_EQ(b.rfind("$argon2id$v=19$m=19456,t=2,p=1$", 0), 0U) << b;
  EXPECT_NE(a, b);  // distinct salts
  EXPECT_EQ(a.find(UserStore::hash_password("same pass")), std::string::npos);
  EXPECT_TRUE(store.authenticate_user("alice", "same pass").ok);
  EXPECT_EQ(store.authenticate_user("alice", "same pas").message, "Wrong password");

  // The administrator's reset stores a sealed string as well.
  ASSERT_TRUE(store.admin_reset_password("bobby", "fresh pass").ok);
  EXPECT_EQ(stored_password(db, "bobby").rfind("$argon2id$", 0), 0U);
  EXPECT_TRUE(store.authenticate_user("bobby", "fresh pass").ok);
}

// Over the protocol: logins, wrong passwords, client digests, password changes and deletions
// work the same for an old bare-digest row and for a sealed one.
TEST(PasswordStorage, OldDigestRowsLogInAndAreSealedAtTheirNextLogin) {
  for (const bool old_row : {true, false}) {
    SCOPED_TRACE(old_row ? "old row" : "sealed row");
    ServerHarness h;
    const auto db = h.paths().users_db_file;
    if (old_row) {
      insert_old_row(db, "veteran", "secret1");
      EXPECT_EQ(stored_password(db, "veteran"), UserStore::hash_password("secret1"));
    } else {
      FakeClient r = h.connect();
      r.send("REGISTER", creds("veteran", "secret1"));
      h.advance(0.01);
      r.expect("REGISTER_OK");
    }
    const std::string before = stored_password(db, "veteran");

    FakeClient c = h.connect();
    c.send("LOGIN", creds("veteran", "wrong"));
    h.advance(0.01);
    EXPECT_EQ(c.expect("LOGIN_FAIL")["payload"]["reason"], "Wrong password");
    EXPECT_EQ(stored_password(db, "veteran"), before);  // a failed login changes nothing

    c.send("LOGIN", creds("veteran", "secret1"));
    h.advance(0.01);
    EXPECT_FALSE(c.skip_to("LOGIN_OK").is_null());
    const std::string after = stored_password(db, "veteran");
    EXPECT_TRUE(UserStore::is_sealed(after)) << after;
    if (!old_row) {
      EXPECT_EQ(after, before);  // a sealed row is not sealed again
    }
    EXPECT_TRUE(UserStore::password_matches(UserStore::hash_password("secret1"), after));
    c.take();

    c.send("CHANGE_PASSWORD", Json{{"old_password", "wrong"}, {"new_password", "newpass1"}});
    h.advance(0.01);
    EXPECT_EQ(c.expect("ERROR")["payload"]["message"], "Wrong current password");
    c.send("CHANGE_PASSWORD", Json{{"old_password", "secret1"}, {"new_password", "abc"}});
    h.advance(0.01);
    EXPECT_EQ(c.expect("ERROR")["payload"]["message"], "New password too short (min 4)");
    c.send("CHANGE_PASSWORD", Json{{"old_password", "secret1"}, {"new_password", "newpass1"}});
    h.advance(0.01);
    c.expect("CHANGE_PASSWORD_OK");
    const std::string changed = stored_password(db, "veteran");
    EXPECT_TRUE(UserStore::is_sealed(changed));
    EXPECT_TRUE(UserStore::password_matches(UserStore::hash_password("newpass1"), changed));

    c.send("DELETE_ACCOUNT", Json{{"password", "secret1"}});
    h.advance(0.01);
    EXPECT_EQ(c.expect("ERROR")["payload"]["message"], "Wrong password");
    c.send("DELETE_ACCOUNT", Json{{"password", "newpass1"}});
    h.advance(0.01);
    c.expect("DELETE_ACCOUNT_OK");
    EXPECT_EQ(stored_password(db, "veteran"), "");
  }
}

TEST(PasswordStorage, ClientDigestsLogInAsBefore) {
  ServerHarness h;
  const std::string digest = UserStore::hash_password("typed by the user");
  FakeClient c = h.connect();
  Json reg = creds("hashed", digest);
  reg["password_hashed"] = true;
  c.send("REGISTER", reg);
  h.advance(0.01);
  c.expect("REGISTER_OK");
  EXPECT_TRUE(UserStore::is_sealed(stored_password(h.paths().users_db_file, "hashed")));
  c.send("LOGIN", creds("hashed", "typed by the user"));
  h.advance(0.01);
  EXPECT_EQ(c.expect("LOGIN_FAIL")["payload"]["reason"], "Wrong password");
  c.send("LOGIN", creds("hashed", digest));
  h.advance(0.01);
  EXPECT_FALSE(c.skip_to("LOGIN_OK").is_null());
}

}  // namespace
}  // namespace vq::test
