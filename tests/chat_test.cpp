// CHAT: routing per channel, the text bounds, the relayed payload and the chat history.
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <sstream>

#include "services/chat.h"
#include "support/fixture.h"

namespace vq::test {
namespace {

Json chat(const std::string& channel, const std::string& message) {
  return Json{{"channel", channel}, {"message", message}};
}

// Reads the chat history file line by line. A missing file yields an empty list, because the
// stream fails before the first getline.
std::vector<std::string> history(ServerHarness& h) {
  std::ifstream in(h.paths().chat_log_file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Builds the bracketed local date-time prefix of each history line from the harness clock. The
// cast drops the half second, so 1750000000.5 is formatted as second 1750000000.
std::string ts(ServerHarness& h) {
  const auto t = static_cast<std::time_t>(h.clock().t);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return std::string("[") + buf + "]";
}

struct ChatRoom {
  ServerHarness h;
  FakeClient alice = h.connect("127.0.0.1");
  FakeClient bob = h.connect("127.0.0.2");
  FakeClient carol = h.connect("127.0.0.3");
  FakeClient guest = h.connect("127.0.0.4");  // connected, never logged in

  ChatRoom() {
    // The clock is set before anyone logs in. Relayed timestamps are this time in milliseconds:
    // 1750000000.5 s becomes 1750000000500.
    h.clock().t = 1750000000.5;
    h.log_in(alice, "alice");
    h.log_in(bob, "bob");
    h.log_in(carol, "carol");
    for (FakeClient* c : {&alice, &bob}) c->take();  // the later logins' online lists
  }
  // alice plays and bob watches in her room; carol is elsewhere. Returns the room's id.
  std::string make_room() {
    const std::string room = alice.create_room({{"room_name", "Alice's room"}});
    bob.send("ROOM_JOIN", {{"role", 1}}, room);
    // Clears the room and list updates so later checks see only chat traffic.
    for (FakeClient* c : {&alice, &bob, &carol}) c->take();
    return room;
  }
};

TEST(Chat, EveryOtherChannelReachesEveryLoggedInClientButTheSender) {
  ChatRoom t;
  // Unknown names, a number and null are all broadcast like Global.
  const Json channels[] = {"Global", "JP", "EN", "Room", "Klingon", 5, nullptr};
  for (const Json& channel : channels) {
    t.alice.send("CHAT", Json{{"channel", channel}, {"message", "hi"}});
    for (FakeClient* c : {&t.bob, &t.carol}) {
      Json m = c->expect("CHAT");
      // A broadcast carries a null room_id.
      EXPECT_TRUE(m["room_id"].is_null());
      EXPECT_EQ(m["payload"], (Json{{"channel", channel}, {"message", "hi"}, {"player_name", "alice"},
                                    {"timestamp", 1750000000500LL}}));
    }
    // The sender gets no echo, and a client that never logged in gets nothing.
    t.alice.expect_nothing();
    t.guest.expect_nothing();
  }
  // Channel absent: Global.
  t.alice.send("CHAT", Json{{"message", "x"}});
  // An absent channel defaults to Global.
  EXPECT_EQ(t.bob.expect("CHAT")["payload"]["channel"], "Global");
  EXPECT_EQ(history(t.h).back(), ts(t.h) + " [IP: 127.0.0.1] [Global] alice: x");
  auto lines = history(t.h);
  // Seven channels plus the defaulted message make eight lines.
  ASSERT_EQ(lines.size(), 8u);
  // Room sent without a room id is written as plain [Room], with no room name.
  EXPECT_EQ(lines[3], ts(t.h) + " [IP: 127.0.0.1] [Room] alice: hi");
  // A number channel is written as 5, and a null channel as None.
  EXPECT_EQ(lines[5], ts(t.h) + " [IP: 127.0.0.1] [5] alice: hi");
  EXPECT_EQ(lines[6], ts(t.h) + " [IP: 127.0.0.1] [None] alice: hi");
}

TEST(Chat, RelayedBytesKeepMemberOrder) {
  ChatRoom t;
  t.alice.send("CHAT", chat("JP", "\xE3\x81\x93\xE3\x82\x93"));
  auto raw = t.bob.take_raw();
  ASSERT_EQ(raw.size(), 1u);
  // Members keep the order channel, message, player_name, timestamp. UTF-8 passes through
  // unescaped, with a space after each colon and comma.
  EXPECT_EQ(raw[0],
            "{\"type\": \"CHAT\", \"room_id\": null, \"payload\": {\"channel\": \"JP\", \"message\": "
            "\"\xE3\x81\x93\xE3\x82\x93\", \"player_name\": \"alice\", \"timestamp\": 1750000000500}}");
}

TEST(Chat, RoomMessagesStayInTheSendersRoom) {
  ChatRoom t;
  const std::string room = t.make_room();
  t.alice.send("CHAT", chat("Room", "gl"), room);
  Json m = t.bob.expect("CHAT");
  EXPECT_EQ(m["room_id"], room);
  EXPECT_EQ(m["payload"]["channel"], "Room");
  t.alice.expect_nothing();
  t.carol.expect_nothing();
  // A room message's history line names the room after Room/.
  EXPECT_EQ(history(t.h).back(), ts(t.h) + " [IP: 127.0.0.1] [Room/Alice's room] alice: gl");

  // A room the sender is not in: nothing relayed, nothing written.
  t.carol.send("CHAT", chat("Room", "peek"), room);
  // Carol's own room gives alice a room id she is not a member of.
  const std::string other = t.carol.create_room();
  for (FakeClient* c : {&t.alice, &t.bob, &t.carol}) c->take();
  t.alice.send("CHAT", chat("Room", "wrong"), other);
  for (FakeClient* c : {&t.alice, &t.bob, &t.carol}) c->expect_nothing();
  // Only the gl line was written; carol's peek and alice's wrong left no record.
  EXPECT_EQ(history(t.h).size(), 1u);
}

TEST(Chat, DirectMessages) {
  ChatRoom t;
  // Carol goes stealthy, yet the direct message still reaches her.
  t.carol.send("STEALTH_TOGGLE", {{"stealth", true}});
  for (FakeClient* c : {&t.alice, &t.bob, &t.carol}) c->take();
  t.alice.send("CHAT", Json{{"channel", "DM"}, {"message", "psst"}, {"target", "carol"}});
  Json m = t.carol.expect("CHAT");
  EXPECT_TRUE(m["room_id"].is_null());
  // A direct message adds target after timestamp.
  EXPECT_EQ(m["payload"], (Json{{"channel", "DM"}, {"message", "psst"}, {"player_name", "alice"},
                                {"timestamp", 1750000000500LL}, {"target", "carol"}}));
  t.alice.expect_nothing();
  t.bob.expect_nothing();
  // The history writes the target after an arrow.
  EXPECT_EQ(history(t.h).back(), ts(t.h) + " [IP: 127.0.0.1] [DM] alice: -> carol: psst");

  t.alice.send("CHAT", Json{{"channel", "DM"}, {"message", "me"}, {"target", "alice"}});
  // A direct message to oneself comes back to the sender.
  EXPECT_EQ(t.alice.expect("CHAT")["payload"]["target"], "alice");

  struct Case {
    Json payload;
    std::string error;
  } cases[] = {
      {Json{{"channel", "DM"}, {"message", "x"}}, "DM target not specified"},
      {Json{{"channel", "DM"}, {"message", "x"}, {"target", ""}}, "DM target not specified"},
      {Json{{"channel", "DM"}, {"message", "x"}, {"target", nullptr}}, "DM target not specified"},
      {Json{{"channel", "DM"}, {"message", "x"}, {"target", "zed"}}, "Player 'zed' is not online"},
      {Json{{"channel", "DM"}, {"message", "x"}, {"target", "guest"}}, "Player 'guest' is not online"},
  };
  // An empty or null target counts as missing. A client that is connected but never logged in
  // counts as not online.
  for (const auto& k : cases) {
    t.alice.send("CHAT", k.payload);
    EXPECT_EQ(t.alice.expect("ERROR")["payload"]["message"], k.error);
  }
  // Refused direct messages write nothing, so only the two delivered lines exist.
  EXPECT_EQ(history(t.h).size(), 2u);
  t.bob.expect_nothing();
  t.carol.expect_nothing();
}

TEST(Chat, TextIsTrimmedAndBounded) {
  ChatRoom t;
  const std::string ideographic_space = "\xE3\x80\x80";
  const std::string five_hundred(499, 'a');
  const std::string kana = "\xE3\x81\x82";  // one code point, three bytes
  // Leading and trailing ideographic spaces, blanks, tabs and newlines are stripped. The kept text
  // is 499 ASCII bytes plus one three-byte kana: 500 code points in 502 bytes, and it passes.
  t.alice.send("CHAT", chat("Global", ideographic_space + " \t" + five_hundred + kana + "\n" + ideographic_space));
  EXPECT_EQ(t.bob.expect("CHAT")["payload"]["message"], five_hundred + kana);

  // One more code point (501) drops the message whole rather than cutting it. Whitespace-only and
  // empty texts are dropped too.
  for (const std::string& dropped : {five_hundred + kana + "b", std::string(" \t\n"), ideographic_space,
                                     std::string()}) {
    t.alice.send("CHAT", chat("Global", dropped));
  }
  // A missing message is dropped silently.
  t.alice.send("CHAT", Json{{"channel", "Global"}});
  t.alice.expect_nothing();
  t.bob.expect_nothing();
  EXPECT_EQ(history(t.h).size(), 1u);

  // A message of the wrong JSON type gets the dispatcher's error instead.
  t.alice.send("CHAT", Json{{"message", 5}});
  EXPECT_EQ(t.alice.expect("ERROR")["payload"]["message"], "Server error: CHAT");
}

TEST(Chat, UnknownSlashWordIsOrdinaryChat) {
  ChatRoom t;
  t.alice.send("CHAT", chat("Global", "/shrug ok"));
  EXPECT_EQ(t.bob.expect("CHAT")["payload"]["message"], "/shrug ok");
  EXPECT_EQ(history(t.h).back(), ts(t.h) + " [IP: 127.0.0.1] [Global] alice: /shrug ok");
}

TEST(Chat, HistoryRecordsStayOneLine) {
  ChatRoom t;
  // The relayed message keeps its raw line breaks. The history escapes newline, carriage return
  // and backslash in the channel, name and text, so each record stays one line.
  t.alice.send("CHAT", Json{{"channel", "Glo\nbal"}, {"message", "one\ntwo\r\nthree \\n"}});
  EXPECT_EQ(t.bob.expect("CHAT")["payload"]["message"], "one\ntwo\r\nthree \\n");
  // Logging carol in again under a name with a newline shows that names are escaped too.
  t.h.log_in(t.carol, "car\nol");
  t.carol.send("CHAT", Json{{"channel", "DM"}, {"message", "a\rb"}, {"target", "alice"}});
  auto lines = history(t.h);
  ASSERT_EQ(lines.size(), 2u);
  // The literal backslash before n is doubled, so it cannot be read back as an escaped newline.
  EXPECT_EQ(lines[0], ts(t.h) + " [IP: 127.0.0.1] [Glo\\nbal] alice: one\\ntwo\\r\\nthree \\\\n");
  EXPECT_EQ(lines[1], ts(t.h) + " [IP: 127.0.0.3] [DM] car\\nol: -> alice: a\\rb");
}

TEST(Chat, DisabledChatRefusesEverythingIncludingCommands) {
  ServerConfig config;
  config.chat_enabled = false;
  config.admin_pass = "secret";
  ServerHarness h(config);
  auto a = h.connect();
  auto b = h.connect();
  h.log_in(a, "alice");
  h.log_in(b, "bob");
  a.take();  // bob's arrival in the online list
  // Ordinary text, the slash command with the correct admin password, and empty text all get the
  // same refusal.
  for (const std::string text : {"hello", "/login secret", ""}) {
    a.send("CHAT", chat("Global", text));
    EXPECT_EQ(a.expect("ERROR")["payload"]["message"], "Chat is disabled on this server");
  }
  a.expect_nothing();  // no administrator status came with the refused login
  b.expect_nothing();
}

}  // namespace
}  // namespace vq::test
