#pragma once
// The room registry: every room in creation order, the room counter and the room list's wire line.
#include <cstddef>
#include <memory>
#include <string>

#include "base/ordered_map.h"
#include "models/room_info.h"

namespace vq {

class RoomRegistry {
 public:
  // The number for a new room's id and name; numbers are never reused.
  long long next_number() { return ++counter_; }
  // Adds a room under its id, after every existing room.
  RoomInfo& add(RoomInfo room);
  // Returns false when there was no such room.
  bool erase(const std::string& room_id) { return rooms_.erase(room_id); }
  // Forgets every room and starts the numbers again.
  void clear() {
    rooms_.clear();
    counter_ = 0;
  }

  RoomInfo* find(const std::string& room_id) { return rooms_.find(room_id); }
  const RoomInfo* find(const std::string& room_id) const { return rooms_.find(room_id); }
  std::size_t size() const { return rooms_.size(); }
  auto begin() const { return rooms_.begin(); }
  auto end() const { return rooms_.end(); }

  // The encoded ROOM_LIST line of the rooms that are not hidden.
  std::shared_ptr<const std::string> list_line() const;

 private:
  OrderedMap<std::string, RoomInfo> rooms_;
  long long counter_ = 0;
};

}  // namespace vq
