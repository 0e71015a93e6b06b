#pragma once
// The three seams between the server core and the outside world. The Asio shell implements
// them for a real run; the tests use a recorder, a hand-moved clock and a virtual scheduler.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/local_time.h"

namespace vq {

// What a queued message is. A snapshot (the whole room list, the whole online list) that a
// newer snapshot of the same kind replaces before any byte of it was written may be dropped;
// the newer one then goes at the end of the queue.
enum class SendKind : std::uint8_t { ordinary, room_list_snapshot, lobby_snapshot };

class Transport {
 public:
  virtual ~Transport() = default;
  // Queue an encoded line (line feed included) for a connection. Unknown or closed
  // connections drop it silently. Never calls back into the core.
  virtual void send(int fd, std::shared_ptr<const std::string> bytes, SendKind kind) = 0;
  void send(int fd, std::shared_ptr<const std::string> bytes) { send(fd, std::move(bytes), SendKind::ordinary); }
  // One last non-blocking write of what is queued, then close the connection. Output queued
  // afterwards is dropped. Closing twice is harmless.
  virtual void close(int fd) = 0;
  // Stops or resumes reading a connection: while stopped, its input waits in the kernel.
  virtual void pause_reading(int fd, bool paused) {
    (void)fd;
    (void)paused;
  }
};

using TimerId = std::uint64_t;

class Scheduler {
 public:
  virtual ~Scheduler() = default;
  // Run `action` once on the loop after `delay_seconds`. Never fails.
  virtual TimerId start(double delay_seconds, std::function<void()> action) = 0;
  // Cancel a timer; a timer that has fired or was cancelled before is left alone.
  virtual void cancel(TimerId id) = 0;
  // Run `action` on the loop soon, after the events already waiting.
  virtual void post(std::function<void()> action) { start(0.0, std::move(action)); }
};

class Clock {
 public:
  virtual ~Clock() = default;
  // Wall clock, seconds since the Unix epoch with fraction.
  virtual double now() const = 0;
  // The local time of a wall-clock time. Safe to call from any thread.
  virtual LocalTime local(double epoch_s) const { return local_time_of(epoch_s); }
};

class SystemClock : public Clock {
 public:
  double now() const override;
};

}  // namespace vq
