/*
 * Checks the JSON type of a request payload and its members before reading them, and turns a
 * mismatch into a BadRequest that names the offending key.
 */
#include "protocol/payload.h"

namespace vq {

const Json& require_object(const Json& payload) {
  if (!payload.is_object()) throw BadRequest("payload is not an object");
  return payload;
}

const Json* member(const Json& payload, const char* key) {
  const Json& obj = require_object(payload);
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

std::string get_string(const Json& payload, const char* key, const std::string& fallback) {
  const Json* v = member(payload, key);
  if (!v) return fallback;
  // A member that is present but null counts as the wrong type, not as absent.
  if (!v->is_string()) throw BadRequest(std::string("'") + key + "' is not a string");
  return v->get<std::string>();
}

}  // namespace vq
