#pragma once
// The name registry of the sessions: which connection shows under which player name.
#include <string>
#include <unordered_map>

namespace vq {

// Player name -> descriptor of the logged-in connection shown under it. It is the only writer
// of that map; everyone else looks names up or walks them read-only.
class NameRegistry {
 public:
  using Map = std::unordered_map<std::string, int>;
  using ConstIterator = Map::const_iterator;

  // `name` now shows `fd`; a name claimed again goes to the latest claimant.
  void claim(const std::string& name, int fd);
  // Drops `name` if it still points at `fd`; a connection that no longer holds it changes
  // nothing.
  void release(const std::string& name, int fd);
  // `fd` gives up `from` (if it still holds it) and claims `to`.
  void rename(const std::string& from, const std::string& to, int fd);
  // Forgets every name (a server reset).
  void clear() { by_name_.clear(); }

  ConstIterator find(const std::string& name) const { return by_name_.find(name); }
  ConstIterator begin() const { return by_name_.begin(); }
  ConstIterator end() const { return by_name_.end(); }
  std::size_t size() const { return by_name_.size(); }
  bool empty() const { return by_name_.empty(); }

 private:
  Map by_name_;
};

}  // namespace vq
