// The front: forwards the loop's events to the core and gathers what the operators see.
#include "services/velquar_server.h"

#include <new>

#include "base/log.h"
#include "services/core.h"

namespace vq {

// The core is built from the caller's `config`, not from config_, so the core still receives the
// administrator password; only the front's own copy is cleared in the body.
VelquarServer::VelquarServer(const ServerConfig& config, const Paths& paths, Transport& transport, Scheduler& scheduler,
                             const Clock& clock, Storage* storage, scramble::Sources scramble_sources,
                             Storage* file_lane)
    : config_(config),
      paths_(paths),
      core_(std::make_unique<ServerCore>(config, paths, transport, scheduler, clock, storage, scramble_sources,
                                         file_lane)) {
  // The core keeps only the administrator password's digest; the front keeps no copy.
  config_.admin_pass.clear();
}

VelquarServer::~VelquarServer() = default;

bool VelquarServer::on_accept(int fd, const std::string& peer_host, int peer_port) {
  return core_->on_accept(fd, peer_host, peer_port);
}
void VelquarServer::on_data(int fd, std::string_view bytes) {
  // Only std::bad_alloc is caught here; any other exception from the core reaches the loop.
  try {
    core_->on_data(fd, bytes);
  } catch (const std::bad_alloc&) {
    // Memory ran out while this connection's input was handled: it goes, the server goes on.
    try {
      // The log call has its own try because formatting may allocate and fail again; whatever it
      // throws is swallowed so the close below still runs.
      log::error("Out of memory while handling fd={}; closing that connection", fd);
    } catch (...) {
    }
    // The connection is dropped through the same core entry point the loop uses when a peer
    // closes.
    core_->on_closed(fd);
  }
}
void VelquarServer::on_closed(int fd) { core_->on_closed(fd); }
void VelquarServer::on_send_failed(int fd) { core_->on_send_failed(fd); }
void VelquarServer::start_background() { core_->start_background(); }
void VelquarServer::stop() { core_->stop(); }
void VelquarServer::drain(std::function<void()> then) { core_->drain(std::move(then)); }

std::size_t VelquarServer::banned_ip_count() const { return core_->banned_ips.size(); }
const scramble::Sources& VelquarServer::scramble_sources() const { return core_->scramble_sources; }
Metrics& VelquarServer::metrics() { return core_->metrics; }
const Metrics& VelquarServer::metrics() const { return core_->metrics; }

// Counts are gathered in one pass over the core's sessions, rooms and queues on the calling
// thread, so the snapshot reflects a single moment of the loop.
CoreStatus VelquarServer::status() const {
  CoreStatus s;
  s.sessions = core_->sessions.size();
  for (const auto& [_, c] : core_->sessions) s.logged_in_users += c.is_authenticated ? 1 : 0;
  s.rooms = core_->rooms.size();
  for (const auto& [_, r] : core_->rooms) {
    // The room state's numeric value is the index into the five-entry array.
    ++s.rooms_by_state[static_cast<std::size_t>(r.state)];
    s.hidden_rooms += r.is_hidden ? 1 : 0;
  }
  // One pair per matchmaking queue: its key and the number of entries waiting in it.
  for (const auto& [size, entries] : core_->matchmaking.queues()) s.queue_lengths.emplace_back(size, entries.size());
  return s;
}

}  // namespace vq
