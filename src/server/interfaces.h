#pragma once
// The three seams between the server core and the outside world. The Asio shell implements
// them for a real run; the tests use a recorder, a hand-moved clock and a virtual scheduler.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace vq {

class Transport {
 public:
  virtual ~Transport() = default;
  // Queue an encoded line (line feed included) for a connection. Unknown or closed
  // connections drop it silently.
  virtual void send(int fd, std::shared_ptr<const std::string> bytes) = 0;
  // One last non-blocking write of what is queued, then close the connection. Output queued
  // afterwards is dropped. Closing twice is harmless.
  virtual void close(int fd) = 0;
};

using TimerId = std::uint64_t;

class Scheduler {
 public:
  virtual ~Scheduler() = default;
  // Run `action` once on the loop after `delay_seconds`. Never fails.
  virtual TimerId start(double delay_seconds, std::function<void()> action) = 0;
  // Cancel a timer; a timer that has fired or was cancelled before is left alone.
  virtual void cancel(TimerId id) = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  // Wall clock, seconds since the Unix epoch with fraction.
  virtual double now() const = 0;
};

class SystemClock : public Clock {
 public:
  double now() const override;
};

}  // namespace vq
