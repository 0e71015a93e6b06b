#pragma once
// The output queue of one connection: shared encoded messages in order, the bytes of the first
// one already written, and the snapshot rule. A snapshot (SendKind other than ordinary) that a
// newer snapshot of the same kind replaces before any byte of it was written is dropped; the
// newer one goes at the end, so a client never sees a list newer than the messages before it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "base/interfaces.h"

namespace vq::net {

class OutQueue {
 public:
  using Bytes = std::shared_ptr<const std::string>;

  // Adds a message at the end (applying the snapshot rule).
  void push(Bytes bytes, SendKind kind) {
    const auto k = static_cast<std::size_t>(kind);
    if (kind != SendKind::ordinary && pending_[k] != 0) {
      const std::uint64_t seq = pending_[k] - 1;
      if (seq >= head_seq_) {
        Item& older = items_[static_cast<std::size_t>(seq - head_seq_)];
        const bool started = seq == head_seq_ && offset_ > 0;
        if (!started && older.bytes) {
          queued_ -= older.bytes->size();
          older.bytes.reset();
          ++dropped_;
        }
      }
    }
    queued_ += bytes->size();
    items_.push_back(Item{std::move(bytes), kind});
    if (kind != SendKind::ordinary) pending_[k] = head_seq_ + items_.size();
    skip_dropped();
  }

  bool empty() const { return items_.empty(); }
  // Bytes queued and not yet written.
  std::size_t queued() const { return queued_; }
  // Snapshots dropped so far.
  std::uint64_t dropped() const { return dropped_; }

  // Calls f(data, size) for up to `max` unwritten pieces in order; returns how many.
  template <typename F>
  std::size_t gather(std::size_t max, F&& f) const {
    std::size_t n = 0;
    std::size_t offset = offset_;
    for (const Item& item : items_) {
      if (n == max) break;
      if (!item.bytes) continue;
      f(item.bytes->data() + offset, item.bytes->size() - offset);
      offset = 0;
      ++n;
    }
    return n;
  }

  // Marks `n` bytes from the front as written.
  void consume(std::size_t n) {
    queued_ -= n;
    while (n > 0 && !items_.empty()) {
      const std::size_t left = items_.front().bytes->size() - offset_;
      if (n < left) {
        offset_ += n;
        return;
      }
      n -= left;
      pop();
    }
  }

  // Takes the first whole message out (for doors that write message by message); null when
  // the queue is empty. Must not be mixed with a partly consumed front.
  Bytes take_front() {
    if (items_.empty()) return nullptr;
    Bytes b = std::move(items_.front().bytes);
    queued_ -= b->size();
    pop();
    return b;
  }

  void clear() {
    items_.clear();
    head_seq_ = 0;
    offset_ = 0;
    queued_ = 0;
    pending_ = {};
  }

 private:
  struct Item {
    Bytes bytes;  // null once dropped
    SendKind kind;
  };

  void pop() {
    items_.pop_front();
    ++head_seq_;
    offset_ = 0;
    skip_dropped();
  }
  void skip_dropped() {
    while (!items_.empty() && !items_.front().bytes) {
      items_.pop_front();
      ++head_seq_;
    }
  }

  std::deque<Item> items_;
  std::uint64_t head_seq_ = 0;  // sequence number of items_.front()
  std::size_t offset_ = 0;      // bytes of the front already written
  std::size_t queued_ = 0;
  std::uint64_t dropped_ = 0;
  // Per kind: 1 + the sequence number of the latest queued snapshot, 0 for none.
  std::array<std::uint64_t, 3> pending_{};
};

}  // namespace vq::net
