#pragma once
// A room made by requests, for stories about rooms and battles.
//
//   ServerHarness h(config, /*start=*/false);
//   BattleRoom a(h, {"alice", "bob"}, {"sam"}, {{"room_name", "Arena"}});
//   a.start();                        // bob's READY: every seat is taken and ready
//   a.to_phase(RoomState::SOLVING);   // or step through the phases by hand
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "models/room_info.h"
#include "support/fixture.h"

namespace vq::test {

// The types of the messages, in order.
std::vector<std::string> types_of(const std::vector<Json>& messages);

// The first seated name creates the room (host; one seat per seated name unless `create` says
// otherwise), the other seated names join and take seats, the watchers join as spectators, and
// a logged-in bystander ("lobby@" and the host's name) stays in the lobby. Every seated player
// but the last is ready. Mailboxes and logs are emptied at the end.
class BattleRoom {
 public:
  BattleRoom(ServerHarness& h, const std::vector<std::string>& seated, const std::vector<std::string>& watchers = {},
             Json create = Json::object());

  const std::string& id() const { return id_; }
  FakeClient& operator[](const std::string& name) { return *by_name_.at(name); }
  FakeClient& seat(std::size_t i) { return (*this)[seated_.at(i)]; }
  FakeClient& watcher(std::size_t i = 0) { return (*this)[watchers_.at(i)]; }
  FakeClient& lobby() { return (*this)[lobby_]; }
  // A further client logs in (the others hear it in the online list) and joins the room with
  // this ROOM_JOIN payload.
  FakeClient& join(const std::string& name, const Json& payload = Json::object());
  // Every mailbox and the log emptied.
  void drain();

  // The last seated player's READY, which starts the countdown. Mailboxes are emptied first.
  void start();
  // From waiting, through requests and time, to the phase; mailboxes and logs emptied on arrival.
  // SOLVING begins with the first seated player's turn; RESULT with every seated player's DNF.
  void to_phase(RoomState phase);
  // Every seated player's DNF, in seated order.
  void everybody_gives_up();
  // The room's wire form as the lobby bystander reads it in a fresh ROOM_LIST; null when unlisted.
  Json listed();
  // Its phase as listed; -1 when the room is not listed.
  int state();

 private:
  FakeClient& add(const std::string& name);

  ServerHarness& h_;
  std::string id_;
  std::string lobby_;  // the bystander's name
  std::vector<std::string> seated_, watchers_;
  std::deque<FakeClient> clients_;
  std::map<std::string, FakeClient*> by_name_;
};

inline int phase(RoomState s) { return static_cast<int>(s); }

}  // namespace vq::test
