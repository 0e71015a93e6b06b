#pragma once
// Lookups that read a request payload the way the protocol expects. A payload or member of the
// wrong JSON type is the client's mistake: they throw BadRequest.
#include <string>

#include "base/json_text.h"
#include "protocol/bad_request.h"

namespace vq {

// A request payload member that must be an object holder: throws when `payload` is not an
// object (the dispatcher answers "Server error: {type}").
const Json& require_object(const Json& payload);
// payload[key] when present, else nullptr. Throws when payload is not an object.
const Json* member(const Json& payload, const char* key);
// A string member: the default when absent; throws when present but not a string (null included).
std::string get_string(const Json& payload, const char* key, const std::string& fallback = "");

}  // namespace vq
