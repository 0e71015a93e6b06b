#include "storage/store_check.h"

#include <sqlite3.h>

#include <system_error>

namespace vq {
namespace {

std::string broken(const std::filesystem::path& db, const std::string& what) {
  return "Account store " + db.string() + " is damaged: " + what +
         ". The server did not start and left the file as it is. Restore users.db from a backup, or recover what "
         "is readable with: sqlite3 " +
         db.string() + " .recover | sqlite3 users-recovered.db (then put users-recovered.db in its place).";
}

}  // namespace

std::optional<std::string> check_account_store(const std::filesystem::path& db) {
  std::error_code ec;
  if (!std::filesystem::exists(db, ec)) return std::nullopt;
  sqlite3* conn = nullptr;
  // Opened for reading and writing (but never created) so that a transaction a crash left
  // unfinished is rolled back as any later connection would; the check itself writes nothing.
  if (sqlite3_open_v2(db.c_str(), &conn, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    std::string what = conn ? sqlite3_errmsg(conn) : "cannot open";
    sqlite3_close(conn);
    return broken(db, what);
  }
  sqlite3_busy_timeout(conn, 5000);
  // quick_check reads every page and row like integrity_check but skips matching each index
  // against its table, which keeps a start with a large store to one pass over the file.
  sqlite3_stmt* stmt = nullptr;
  std::string problems;
  int rc = sqlite3_prepare_v2(conn, "PRAGMA quick_check", -1, &stmt, nullptr);
  if (rc == SQLITE_OK) {
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
      const std::string line = text ? text : "";
      if (line == "ok") continue;
      if (!problems.empty()) problems += "; ";
      if (problems.size() < 500) problems += line;
    }
  }
  if (rc != SQLITE_DONE && problems.empty()) problems = sqlite3_errmsg(conn);
  sqlite3_finalize(stmt);
  sqlite3_close(conn);
  if (problems.empty()) return std::nullopt;
  return broken(db, problems);
}

}  // namespace vq
