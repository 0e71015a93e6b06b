/*
 * Scans a MOVE request by hand. Scanner walks a string_view with one cursor and skips JSON white
 * space before each token. object() drives it over the members of a braced object and calls back
 * once per key. scan_move_request nests two object() calls and marks each expected member in a bit
 * set, so a line is taken only when all five members appear exactly once and nothing follows. The
 * returned texts are views into the input and live only as long as it does.
 */
#include "protocol/move_request.h"

namespace vq {
namespace {

class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}

  bool take(char c) {
    skip_space();
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }

  // A string of printable ASCII without escapes.
  bool text(std::string_view& out) {
    if (!take('"')) return false;
    const std::size_t begin = i_;
    for (; i_ < s_.size(); ++i_) {
      const auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        out = s_.substr(begin, i_ - begin);
        ++i_;
        return true;
      }
      // Escapes, control bytes and non-ASCII bytes are refused rather than decoded, so the view
      // handed back is exactly the member's value.
      if (c == '\\' || c < 0x20 || c >= 0x7f) return false;
    }
    // Running off the end without a closing quote fails.
    return false;
  }

  // A non-negative integer without leading zeros; what follows must not continue a number.
  bool integer(std::uint64_t& out) {
    skip_space();
    const std::size_t begin = i_;
    std::uint64_t v = 0;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') {
      v = v * 10 + static_cast<std::uint64_t>(s_[i_] - '0');
      ++i_;
    }
    const std::size_t digits = i_ - begin;
    // At most eighteen digits keeps the accepted value below 10^18, within uint64. "0" alone
    // passes; "07" and "" do not.
    if (digits == 0 || digits > 18 || (digits > 1 && s_[begin] == '0')) return false;
    out = v;
    return true;
  }

  bool at_end() {
    skip_space();
    return i_ == s_.size();
  }

 private:
  void skip_space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\r' || s_[i_] == '\n')) ++i_;
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

// Reads `{ member, ... }` whose members `member(key)` reads after the colon; false on anything
// it does not take.
template <typename Member>
bool object(Scanner& in, Member&& member) {
  if (!in.take('{')) return false;
  do {
    std::string_view key;
    // Every key must be a quoted text, and the callback must consume its value. An empty object
    // fails here because text() needs a quote.
    if (!in.text(key) || !in.take(':') || !member(key)) return false;
  } while (in.take(','));
  return in.take('}');
}

}  // namespace

std::optional<MoveRequest> scan_move_request(std::string_view text) {
  Scanner in(text);
  MoveRequest m;
  // Bits 1, 2 and 4 mark type, room_id and payload; 8 and 16 mark action and timestamp.
  unsigned seen = 0;
  // A second sighting of any key returns false, which hands the line to the full parser.
  auto once = [&seen](unsigned bit) {
    if (seen & bit) return false;
    seen |= bit;
    return true;
  };
  const bool ok = object(in, [&](std::string_view key) {
    if (key == "type") {
      std::string_view type;
      return once(1) && in.text(type) && type == "MOVE";
    }
    if (key == "room_id") return once(2) && in.text(m.room_id);
    if (key != "payload" || !once(4)) return false;
    return object(in, [&](std::string_view inner) {
      if (inner == "action") return once(8) && in.text(m.action);
      if (inner == "timestamp") return once(16) && in.integer(m.timestamp);
      return false;
    });
  });
  // 31 means all five bits are set. A payload without a timestamp leaves seen at 15 and is
  // refused. at_end rejects anything after the closing brace.
  if (!ok || seen != 31 || !in.at_end()) return std::nullopt;
  return m;
}

}  // namespace vq
