// The MOVE reader of the relay's hot path against the full parser: what it takes, the full
// parser reads to the same values; what it leaves, the full parser handles.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "base/json_parse.h"
#include "protocol/move_request.h"
#include "support/fixture.h"

namespace vq::test {
namespace {

// Taken lines have exactly type, room_id and payload, with payload holding exactly action and
// timestamp, in any member order and with JSON whitespace. Empty strings count. An 18-digit
// timestamp is taken while a 19-digit one is not. Fractions, exponents, signs, leading zeros,
// quoted numbers, escapes, duplicate or extra members, a null or missing room_id, another type,
// trailing text or a trailing comma, a truncated line, and non-ASCII or control bytes in a string
// are all left alone.
TEST(MoveRequest, TakesTheCommonShapeAndLeavesTheRest) {
  struct Case {
    const char* line;
    bool taken;
  };
  const Case cases[] = {
      {R"({"type": "MOVE", "room_id": "room_1", "payload": {"action": "R'", "timestamp": 1234}})", true},
      {R"({"type":"MOVE","room_id":"room_1","payload":{"action":"U2","timestamp":0}})", true},
      {R"({ "payload" : { "timestamp" : 7 , "action" : "x" } , "room_id" : "r" , "type" : "MOVE" })", true},
      {"{\"type\":\t\"MOVE\",\r\"room_id\": \"\", \"payload\": {\"action\": \"\", \"timestamp\": 999999999999999999}}",
       true},
      {R"({"type": "MOVE", "room_id": "room_1", "payload": {"action": "R", "timestamp": 1234567890123456789}})", false},
      {R"({"type": "MOVE", "room_id": "room_1", "payload": {"action": "R", "timestamp": 12.5}})", false},
      {R"({"type": "MOVE", "room_id": "room_1", "payload": {"action": "R", "timestamp": 1e3}})", false},
      {R"({"type": "MOVE", "room_id": "room_1", "payload": {"action": "R", "timestamp": -4}})", false},
      {R"({"type": "MOVE", "room_id": "room_1", "payload": {"action": "R", "timestamp": 012}})", false},
      {R"({"type": "MOVE", "room_id": "room_1", "payload": {"action": "R", "timestamp": "5"}})", false},
      {R"({"type": "MOVE", "room_id": "room_1", "payload": {"action": "R\u0027", "timestamp": 5}})", false},
      {R"({"type": "MOVE", "room_id": "room_1", "payload": {"action": "R", "action": "L", "timestamp": 5}})", false},
      {R"({"type": "MOVE", "room_id": "room_1", "payload": {"action": "R", "timestamp": 5, "solve_start_timestamp": 4}})",
       false},
      {R"({"type": "MOVE", "room_id": "room_1", "payload": {"action": "R"}})", false},
      {R"({"type": "MOVE", "room_id": null, "payload": {"action": "R", "timestamp": 5}})", false},
      {R"({"type": "MOVE", "payload": {"action": "R", "timestamp": 5}})", false},
      {R"({"type": "FINISH", "room_id": "room_1", "payload": {"action": "R", "timestamp": 5}})", false},
      {R"({"type": "MOVE", "room_id": "room_1", "payload": {"action": "R", "timestamp": 5}, "extra": 1})", false},
      {R"({"type": "MOVE", "room_id": "room_1", "payload": {"action": "R", "timestamp": 5}} trailing)", false},
      {R"({"type": "MOVE", "room_id": "room_1", "payload": {"action": "R", "timestamp": 5},})", false},
      {R"({"type": "MOVE", "room_id": "room_1", "payload": {"action": "R", "timestamp": 5})", false},
      {R"({"type": "MOVE", "room_id": "room_1", "payload": {}})", false},
      {"{\"type\": \"MOVE\", \"room_id\": \"caf\xc3\xa9\", \"payload\": {\"action\": \"R\", \"timestamp\": 5}}", false},
      {"{\"type\": \"MOVE\", \"room_id\": \"a\x01\", \"payload\": {\"action\": \"R\", \"timestamp\": 5}}", false},
  };
  // Only taken lines are checked against the full parser. It must see the same three members and
  // the same strings, and a timestamp stored as an unsigned integer equal to the scanned value.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // An empty optional means the line is left for the full parser.
    const auto move = scan_move_request(c.line);
    ASSERT_EQ(move.has_value(), c.taken);
    if (!move) continue;
    const ParsedLine full = parse_json_line(c.line);
    ASSERT_EQ(full.status, ParsedLine::ok);
    const Json& v = full.value;
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v["type"], "MOVE");
    EXPECT_EQ(v["room_id"], std::string(move->room_id));
    ASSERT_EQ(v["payload"].size(), 2u);
    EXPECT_EQ(v["payload"]["action"], std::string(move->action));
    ASSERT_TRUE(v["payload"]["timestamp"].is_number_unsigned());
    EXPECT_EQ(v["payload"]["timestamp"].get<std::uint64_t>(), move->timestamp);
  }
}

// A battle's moves sent in the common shape and in shapes the full parser reads give the same
// bytes to every client: the relay, the solve start and the battle's end.
TEST(MoveRequest, BothRoadsRelayTheSameBytes) {
  // Plays one whole battle in a fresh harness and returns every raw line both players received. It
  // is called once per shape, and the two transcripts must match byte for byte.
  auto play = [](bool common_shape) {
    ServerConfig config;
    // Replay is off and the countdown is zero, so the battle starts and ends within the fixed
    // clock advances below.
    config.scrambler_mode = "random";
    config.replay_enabled = false;
    config.countdown_ms = 0;
    ServerHarness h(config);
    FakeClient alice = h.connect();
    FakeClient bob = h.connect();
    // Each player registers and logs in with the same credentials. The clock advance lets both
    // requests be handled before the next player.
    for (auto [c, id] : {std::pair{&alice, "alice"}, std::pair{&bob, "bobby"}}) {
      const Json creds{{"user_id", id}, {"password", "pw1234"}, {"protocol_version", 1}};
      c->send("REGISTER", creds);
      c->send("LOGIN", creds);
      h.advance(0.1);
    }
    // alice creates a two-seat room, bob joins and takes a seat, and both signal ready. The
    // one-second advance then starts the battle.
    alice.send("ROOM_CREATE", Json{{"room_name", "Duel"}, {"max_players", 2}});
    const std::string room = alice.skip_to("ROOM_UPDATE")["room_id"];
    bob.send("ROOM_JOIN", Json{{"password", ""}}, room);
    bob.send("SEAT_TAKE", Json::object(), room);
    alice.send("READY", Json::object(), room);
    bob.send("READY", Json::object(), room);
    h.advance(1.0);
    // A rotation first (no solve start), then turns; the other shape adds a member the
    // handler ignores, or writes the action with an escape that only the full parser reads.
    const char* moves[][2] = {{"y", "10"}, {"R", "20"}, {"U'", "25"}, {"R", "5"}};
    for (const auto& [action, time] : moves) {
      const std::string payload = std::string(R"({"action": ")") + action + R"(", "timestamp": )" + time;
      // Raw text is sent instead of send() so the exact bytes decide which reader takes the line.
      // The common shape closes payload right after the timestamp.
      alice.send_raw(R"({"type": "MOVE", "room_id": ")" + room + R"(", "payload": )" + payload +
                     (common_shape ? "}" : R"(, "note": 1})") + "}\n");
      h.advance(0.25);
    }
    bob.send_raw(R"({"type":"MOVE","room_id":")" + room + R"(","payload":{"action":")" +
                 (common_shape ? "F" : R"(\u0046)") + R"(","timestamp":30}})" + "\n");
    h.advance(0.25);
    // Both players give up, which ends the battle so its closing messages are part of the compared
    // transcript.
    alice.send("DNF", Json::object(), room);
    bob.send("DNF", Json::object(), room);
    h.advance(1.0);
    // alice's lines come first, then bob's, so the order of the two transcripts is fixed.
    std::vector<std::string> out = alice.take_raw();
    for (std::string& line : bob.take_raw()) out.push_back(std::move(line));
    // The scramble is drawn at random in each run.
    static const std::regex kScramble(R"("scramble": "[^"]*")");
    // Blanking the scramble value leaves only the bytes that both runs must produce identically.
    for (std::string& line : out) line = std::regex_replace(line, kScramble, R"("scramble": "")");
    return out;
  };
  const auto fast = play(true);
  const auto full = play(false);
  // A non-empty transcript guards against both runs matching only because nothing was sent.
  ASSERT_FALSE(fast.empty());
  EXPECT_EQ(fast, full);
}

}  // namespace
}  // namespace vq::test
