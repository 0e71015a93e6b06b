// Placeholder until the user store lands.
#include "accounts/user_store.h"

#include <stdexcept>

namespace vq {
// Constructing a DbConnection always throws runtime_error with the message no database, so
// whatever opens the users database gets an exception instead of a handle.
DbConnection::DbConnection(const std::filesystem::path&) { throw std::runtime_error("no database"); }
DbConnection::~DbConnection() = default;
void UserStore::_init_users_db() {}
// Returns its input unchanged.
std::string UserStore::_hash_password(std::string_view p) { return std::string(p); }
// Each store operation ignores its arguments and returns a result built from empty braces; what ok
// reads then is whatever the result type gives by default.
StoreResult UserStore::_register_user(const std::string&, const std::string&, const std::string&, bool) { return {}; }
AuthResult UserStore::_authenticate_user(const std::string&, const std::string&) { return {}; }
StoreResult UserStore::_update_display_name(const std::string&, const std::string&) { return {}; }
StoreResult UserStore::_add_friend(const std::string&, const std::string&) { return {}; }
StoreResult UserStore::_remove_friend(const std::string&, const std::string&) { return {}; }
StoreResult UserStore::_change_password(const std::string&, const std::string&, const std::string&, bool) { return {}; }
StoreResult UserStore::_admin_reset_password(const std::string&, const std::string&) { return {}; }
StoreResult UserStore::_delete_user(const std::string&) { return {}; }
std::vector<std::string> UserStore::_get_friend_list(const std::string&) { return {}; }
// The display name falls back to the user id itself.
std::string UserStore::_get_friend_display_name(const std::string& id) { return id; }
}  // namespace vq
