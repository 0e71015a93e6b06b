#pragma once
// A request that does not fit the protocol: a payload member of the wrong JSON type, a value out
// of range. Handlers throw it; it is answered like any failing request but logged as the
// client's mistake, not as a fault of the server.
#include <stdexcept>
#include <string>

namespace vq {

class BadRequest : public std::runtime_error {
 public:
  explicit BadRequest(const std::string& what) : std::runtime_error(what) {}
};

}  // namespace vq
