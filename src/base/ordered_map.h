#pragma once
// A map that iterates in insertion order, with keyed lookup.
#include <iterator>
#include <list>
#include <map>
#include <utility>
#include <vector>

namespace vq {

// A map that iterates in insertion order (the room registry, the matchmaking queues).
template <typename K, typename V>
class OrderedMap {
 public:
  V* find(const K& key) {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &it->second->second;
  }
  const V* find(const K& key) const {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &it->second->second;
  }
  bool contains(const K& key) const { return index_.count(key) != 0; }
  // Inserts at the end, or returns the existing value.
  V& operator[](const K& key) {
    auto it = index_.find(key);
    if (it != index_.end()) return it->second->second;
    items_.emplace_back(key, V{});
    auto last = std::prev(items_.end());
    index_.emplace(key, last);
    return last->second;
  }
  bool erase(const K& key) {
    auto it = index_.find(key);
    if (it == index_.end()) return false;
    items_.erase(it->second);
    index_.erase(it);
    return true;
  }
  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  void clear() {
    items_.clear();
    index_.clear();
  }
  auto begin() { return items_.begin(); }
  auto end() { return items_.end(); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }
  std::vector<K> keys() const {
    std::vector<K> out;
    for (const auto& kv : items_) out.push_back(kv.first);
    return out;
  }

 private:
  std::list<std::pair<K, V>> items_;
  std::map<K, typename std::list<std::pair<K, V>>::iterator> index_;
};

}  // namespace vq
