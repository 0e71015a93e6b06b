#pragma once
// The start-up check of the account store file, before the server touches it.
#include <filesystem>
#include <optional>
#include <string>

namespace vq {

// Checks that `db` (when it exists) is an SQLite database that passes `PRAGMA quick_check`.
// Writes nothing to it. Returns the message for the operator when it is broken: the file, what
// is wrong and what to do; nothing when it is sound or does not exist (it is created later).
std::optional<std::string> check_account_store(const std::filesystem::path& db);

}  // namespace vq
