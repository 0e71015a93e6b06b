/*
 * Builds rooms for tests purely through protocol requests on a ServerHarness. Each participant is
 * a FakeClient that add() connects, logs in and files under its name. The constructor drives
 * create, join, seat and ready in that order, and drain empties every mailbox and the log. Later
 * calls such as start, to_phase and everybody_gives_up send the remaining requests, and state()
 * reads the phase back through a fresh ROOM_LIST seen by the lobby bystander.
 */
#include "support/battle_room.h"

namespace vq::test {

std::vector<std::string> types_of(const std::vector<Json>& messages) {
  std::vector<std::string> out;
  for (const Json& m : messages) out.push_back(m.value("type", ""));
  return out;
}

BattleRoom::BattleRoom(ServerHarness& h, const std::vector<std::string>& seated,
                       const std::vector<std::string>& watchers, Json create)
    : h_(h), seated_(seated), watchers_(watchers) {
  // The bystander is added before the room exists, so it never joins and stays in the lobby.
  lobby_ = "lobby@" + seated.front();
  add(lobby_);
  if (!create.contains("max_players")) create["max_players"] = static_cast<int>(seated.size());
  FakeClient& host = add(seated.front());
  host.send("ROOM_CREATE", create);
  const Json made = host.skip_to("ROOM_UPDATE");
  // When the host gets no ROOM_UPDATE, id_ stays empty and nobody else joins or seats.
  if (made.is_null()) return;
  id_ = made["room_id"];
  for (std::size_t i = 1; i < seated.size(); ++i) {
    FakeClient& c = add(seated[i]);
    c.send("ROOM_JOIN", Json::object(), id_);
    c.send("SEAT_TAKE", Json::object(), id_);
  }
  for (const auto& name : watchers) add(name).send("ROOM_JOIN", {{"role", 1}}, id_);
  // Only seated.size()-1 players send READY: with {alice, bob} only alice does, and bob's READY is
  // left for start().
  for (std::size_t i = 0; i + 1 < seated.size(); ++i) seat(i).send("READY", Json::object(), id_);
  drain();
}

FakeClient& BattleRoom::add(const std::string& name) {
  clients_.push_back(h_.connect());
  h_.log_in(clients_.back(), name);
  // clients_ is a deque, so push_back leaves earlier clients in place and the pointers kept in
  // by_name_ stay valid.
  by_name_[name] = &clients_.back();
  return clients_.back();
}

FakeClient& BattleRoom::join(const std::string& name, const Json& payload) {
  FakeClient& c = add(name);
  c.send("ROOM_JOIN", payload, id_);
  return c;
}

void BattleRoom::drain() {
  for (auto& c : clients_) c.take();
  h_.logs();
}

void BattleRoom::start() {
  drain();
  (*this)[seated_.back()].send("READY", Json::object(), id_);
}

void BattleRoom::everybody_gives_up() {
  for (std::size_t i = 0; i < seated_.size(); ++i) seat(i).send("DNF", Json::object(), id_);
}

void BattleRoom::to_phase(RoomState target) {
  start();
  const Json countdown = seat(0).skip_to("BATTLE_COUNTDOWN");
  if (target != RoomState::COUNTDOWN && !countdown.is_null()) {
    h_.advance(countdown["payload"]["countdown_ms"].get<double>() / 1000.0);
    if (target == RoomState::SOLVING) seat(0).send("MOVE", {{"action", "R"}}, id_);
    if (target == RoomState::RESULT) everybody_gives_up();
  }
  drain();
  EXPECT_EQ(state(), phase(target)) << "the room did not reach the phase";
}

Json BattleRoom::listed() {
  FakeClient& bystander = lobby();
  bystander.take();
  bystander.send("ROOM_LIST");
  const Json list = bystander.expect("ROOM_LIST");
  if (list.is_null()) return nullptr;
  for (const Json& room : list["payload"]["rooms"]) {
    if (room["room_id"] == id_) return room;
  }
  return nullptr;
}

int BattleRoom::state() {
  const Json room = listed();
  return room.is_null() ? -1 : room["state"].get<int>();
}

}  // namespace vq::test
