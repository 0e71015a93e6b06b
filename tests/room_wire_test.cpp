// The room's wire text written straight out must be the text of its wire value, byte for byte.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/json_text.h"
#include "models/room_info.h"

namespace vq::test {
namespace {

TEST(RoomWireText, IsTheTextOfTheWireValue) {
  const std::function<void(RoomInfo&)> cases[] = {
      [](RoomInfo&) {},
      [](RoomInfo& r) {
        r.room_name = "caf\xc3\xa9 \"quoted\" \\ back\nline \x01 \xff bad";
        r.comment = "\xf0\x9f\x98\x80 emoji";
        r.password = "secret";
        r.language = "";
      },
      [](RoomInfo& r) {
        r.players = {"alice",
                     "b\xc3\xb6"
                     "b",
                     "carol"};
        r.spectators = {"dave"};
        r.ready_set.insert("alice");
        r.ready_set.insert("carol");
        r.seated_set.insert("alice");
        r.seated_set.insert("carol");
        r.max_players = 4;
      },
      [](RoomInfo& r) {  // a battle on: the scramble shows
        r.players = {"alice", "bob"};
        r.seated_set.insert("alice");
        r.seated_set.insert("bob");
        r.ready_set.insert("alice");
        r.ready_set.insert("bob");
        r.state = RoomState::SOLVING;
        r.scramble = "R U R' U'";
        r.scramble_source = "random";
        r.cube_size = -1;
      },
      [](RoomInfo& r) {  // waiting again: the old scramble is not shown
        r.scramble = "F2";
        r.scramble_source = "cubing";
        r.is_hidden = true;
        r.is_random_match = true;
        r.allow_spectators = false;
        r.max_players = 2;
      },
  };
  for (const auto& setup : cases) {
    RoomInfo r;
    r.room_id = "room_7";
    r.room_name = "Room";
    r.host_name = "alice";
    setup(r);
    std::string direct;
    r.append_wire(direct);
    EXPECT_EQ(direct, dump_line(r.to_wire()));
  }
}

}  // namespace
}  // namespace vq::test
