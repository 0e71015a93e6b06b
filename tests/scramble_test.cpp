/*
 * Tests how scrambles are chosen and produced. Sources combine an optional solver pool (K) and an
 * optional generator pool (G) and pick between them by mode and puzzle code. When neither source
 * answers, the built-in scramblers answer, labelled "Simple Random Move". The pool doubles write
 * their letter into one shared string, so the order in which pools were asked can be checked as
 * text such as "GK". Later tests check the built-in scramblers' lengths and faces, solver-driven
 * scrambles, battles run through a server harness, and the service's start-up and stop.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "puzzles/puzzle.h"
#include "puzzles/square1.h"
#include "scramble/facelet.h"
#include "scramble/generator_bridge.h"
#include "scramble/kociemba.h"
#include "scramble/scramble.h"
#include "scramble/service.h"
#include "scramble/solver_worker.h"
#include "support/fixture.h"

namespace vq::scramble {
namespace {

// Splits on any run of whitespace, so extra blanks do not change the count; well_spaced checks the
// spacing separately.
std::vector<std::string> tokens(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string t; in >> t;) out.push_back(t);
  return out;
}

// Single blanks between tokens and none at either end.
bool well_spaced(const std::string& text) {
  return !text.empty() && text.front() != ' ' && text.back() != ' ' && text.find("  ") == std::string::npos;
}

// Drops one trailing ' or 2, so "Rw2" gives "Rw", "R'" gives "R" and "l'" gives "l". This lets two
// moves on the same face be compared whatever their modifier.
std::string face_of(const std::string& move) {
  if (!move.empty() && (move.back() == '\'' || move.back() == '2')) return move.substr(0, move.size() - 1);
  return move;
}

// A pool double: answers every take with `answer` (or throws when `fails`) for the puzzles it
// has, and notes each take in `calls` with its letter.
class FakePool : public ScramblePool {
 public:
  // `calls` is held by reference, so several doubles append to one string owned by the caller, and
  // that string must outlive the double. `codes` lists the puzzle codes this double answers for.
  FakePool(char letter, std::string& calls, std::set<int> codes)
      : letter_(letter), calls_(calls), codes_(std::move(codes)) {}
  std::optional<std::string> answer;
  bool fails = false;

  // The letter is recorded before any throw, so a failing take still shows in `calls`.
  std::optional<std::string> take(int cube_size) override {
    calls_ += letter_;
    if (fails) throw std::runtime_error("boom");
    // A code outside `codes` gets nullopt even when `answer` is set.
    return codes_.count(cube_size) ? answer : std::nullopt;
  }
  // Reports one pooled scramble only for a known code with an answer set, otherwise zero.
  std::size_t pooled(int cube_size) const override { return codes_.count(cube_size) && answer ? 1 : 0; }

 private:
  char letter_;
  std::string& calls_;
  std::set<int> codes_;
};

// Sources built from two pool doubles: G the generator, K the solver's pool.
class ScrambleSelection : public ::testing::Test {
 protected:
  // Captures log lines in memory, so each test can assert on the exact warnings with
  // take_captured.
  void SetUp() override { log::init_in_memory(); }

  // Which pools were asked, in order.
  std::string calls;
  // Declared after `calls`, and members are built in declaration order, so the string exists
  // before both doubles bind to it. The generator knows 2 to 7 and the three special codes; the
  // solver knows only 3.
  FakePool generator{'G', calls, {2, 3, 4, 5, 6, 7, -1, -2, -3}};
  FakePool solver{'K', calls, {3}};

  // A generator that answers `answer` (or throws when `fails`) and a solver pool that answers
  // `ready`; each only when it is available.
  Sources install(bool has_generator, bool has_kociemba, std::optional<std::string> answer = "GEN",
                  bool fails = false, std::optional<std::string> ready = "KOC") {
    // Clearing `calls` here means each expectation sees only the takes made after this install.
    generator.answer = std::move(answer);
    generator.fails = fails;
    solver.answer = std::move(ready);
    calls.clear();
    // The solver pool comes first and the generator second; nullptr marks a source as absent.
    return Sources(has_kociemba ? &solver : nullptr, has_generator ? &generator : nullptr);
  }
};

TEST_F(ScrambleSelection, FollowsTheOrderOfSourcesForEveryModeAndPuzzle) {
  // Order of attempts: G generator, K solver, B built-in.
  struct Row {
    std::string mode;
    std::vector<int> codes;
    std::string order;
  };
  // 3 is left out because it has its own rows, where the solver also takes part.
  const std::vector<int> generator_puzzles = {2, 4, 5, 6, 7, -1, -2, -3};
  // None of these codes is in either double's set, so only the built-in scramblers can answer
  // them.
  const std::vector<int> other_codes = {0, 1, 8, -4, 100};
  const std::vector<Row> rows = {
      {"cubing", {3}, "GKB"},   {"cubing", generator_puzzles, "GB"},   {"cubing", other_codes, "B"},
      {"kociemba", {3}, "KGB"}, {"kociemba", generator_puzzles, "GB"}, {"kociemba", other_codes, "B"},
      {"random", {3}, "B"},     {"random", generator_puzzles, "B"},    {"random", other_codes, "B"},
  };
  for (const Row& row : rows) {
    for (int code : row.codes) {
      // Bit 1 means the generator is present, bit 2 the solver is present, bit 4 the generator
      // answers and bit 8 the solver is ready. The 16 masks cover every combination.
      for (int mask = 0; mask < 16; ++mask) {
        const bool has_g = mask & 1, has_k = mask & 2, g_answers = mask & 4, k_ready = mask & 8;
        SCOPED_TRACE(row.mode + " code " + std::to_string(code) + " mask " + std::to_string(mask));
        const Sources sources = install(has_g, has_k, g_answers ? std::optional<std::string>("GEN") : std::nullopt,
                                        false, k_ready ? std::optional<std::string>("KOC") : std::nullopt);

        // The expected result is derived by walking the row's order. A missing source is skipped,
        // each present source is recorded as asked, and the walk stops at the first one that
        // answers; reaching B keeps the built-in label. For example, "kociemba", code 3, mask 5: K
        // is absent and skipped, G is asked and answers, so calls is "G" and the label is
        // "cubing".
        std::string expected_calls, expected_label = "Simple Random Move";
        for (char source : row.order) {
          if (source == 'B') break;
          const bool available = source == 'G' ? has_g : has_k;
          if (!available) continue;
          expected_calls += source;
          if (source == 'G' && g_answers) {
            expected_label = "cubing";
            break;
          }
          if (source == 'K' && k_ready) {
            expected_label = "kociemba";
            break;
          }
        }
        const auto [text, label] = sources.generate(code, row.mode);
        EXPECT_EQ(calls, expected_calls);
        EXPECT_EQ(label, expected_label);
        if (label == "cubing") { EXPECT_EQ(text, "GEN"); }
        if (label == "kociemba") { EXPECT_EQ(text, "KOC"); }
        if (label == "Simple Random Move") { EXPECT_TRUE(well_spaced(text)) << text; }
      }
    }
  }
  // No source fails in this loop, and blank answers are quiet, so nothing is logged.
  EXPECT_TRUE(log::take_captured().empty());
}

TEST_F(ScrambleSelection, TrimsGeneratorAnswersAndFallsBackQuietlyOnBlankOnes) {
  // The padding around the answer is tabs, blanks, a carriage return and a newline; all of it is
  // trimmed away.
  const Sources padded = install(true, false, std::string(" \t R U2 F' \r\n"));
  EXPECT_EQ(padded.generate(5, "cubing"), (std::pair<std::string, std::string>{"R U2 F'", "cubing"}));
  // In "kociemba" mode the generator is still used for Square-1, because the solver is absent and
  // only 3 goes to it.
  EXPECT_EQ(padded.generate(-1, "kociemba").second, "cubing");

  // An empty string, a whitespace-only string and no answer at all are each treated as no
  // scramble. The 4x4 fallback then has the built-in 40 moves.
  for (std::optional<std::string> empty : {std::optional<std::string>(""), std::optional<std::string>(" \t\n "),
                                           std::optional<std::string>()}) {
    const auto [text, label] = install(true, false, empty).generate(4, "cubing");
    EXPECT_EQ(label, "Simple Random Move");
    EXPECT_EQ(tokens(text).size(), 40u);
  }
  EXPECT_TRUE(log::take_captured().empty());
}

TEST_F(ScrambleSelection, AFailingGeneratorIsLoggedAndFallsBack) {
  // The generator throws, and the solver is present and ready with "KOC".
  const Sources both = install(true, true, "GEN", /*fails=*/true);
  EXPECT_EQ(both.generate(3, "cubing"), (std::pair<std::string, std::string>{"KOC", "kociemba"}));
  EXPECT_EQ(calls, "GK");
  // Pyraminx is never offered to the solver, which only serves 3, so after the thrown generator
  // only the built-in scrambler is left. Its length varies, hence only a lower bound.
  const auto pyraminx = both.generate(-3, "cubing");
  EXPECT_EQ(pyraminx.second, "Simple Random Move");
  EXPECT_GE(tokens(pyraminx.first).size(), 8u);
  // Each warning names the puzzle in the form puzzle_name gives it.
  EXPECT_EQ(log::take_captured(), (std::vector<std::string>{"WARNING: cubing failed for 3x3: boom",
                                                             "WARNING: cubing failed for pyraminx: boom"}));

  // Without a solver, a failing generator on 3x3 falls straight to the built-in 21 moves and still
  // logs a warning.
  const auto [text, label] = install(true, false, "GEN", /*fails=*/true).generate(3, "cubing");
  EXPECT_EQ(label, "Simple Random Move");
  EXPECT_EQ(tokens(text).size(), 21u);
  EXPECT_EQ(log::take_captured(), std::vector<std::string>{"WARNING: cubing failed for 3x3: boom"});
}

TEST_F(ScrambleSelection, SolverSourceAnswersAreTrimmedAndBlankOnesIgnored) {
  // Collects `calls` across installs, since each install clears it.
  std::string asked;
  const Sources padded = install(false, true, std::nullopt, false, std::string("  R U F  "));
  EXPECT_EQ(padded.try_kociemba(), (std::pair<std::string, std::string>{"R U F", "kociemba"}));
  asked += calls;
  EXPECT_FALSE(install(false, true, std::nullopt, false, std::string("   ")).try_kociemba().has_value());
  asked += calls;
  EXPECT_FALSE(install(false, false, std::nullopt, false, std::string("R U F")).try_kociemba().has_value());
  asked += calls;
  // "KK" is one take for each of the first two installs and none for the third.
  EXPECT_EQ(asked, "KK");  // the unavailable solver is never asked
  EXPECT_TRUE(log::take_captured().empty());

  // Set directly on the double, without install; the Sources below is built by hand around it.
  solver.fails = true;
  EXPECT_FALSE(Sources(&solver, nullptr).try_kociemba().has_value());
  EXPECT_EQ(log::take_captured(), std::vector<std::string>{"WARNING: kociemba scramble generation failed: boom"});
}

TEST_F(ScrambleSelection, PuzzlesTheGeneratorLacksComeFromTheBuiltInScramblers) {
  // This generator double lacks pyraminx (-3) and answers "S" for every other puzzle it has.
  FakePool no_pyraminx{'G', calls, {2, 3, 4, 5, 6, 7, -1, -2}};
  no_pyraminx.answer = "S";
  const Sources sources(nullptr, &no_pyraminx);
  EXPECT_EQ(sources.generate(7, "cubing"), (std::pair<std::string, std::string>{"S", "cubing"}));
  EXPECT_EQ(sources.generate(-2, "kociemba"), (std::pair<std::string, std::string>{"S", "cubing"}));
  // -3 is still asked, and its take adds the third G, so whether to ask depends on the Sources'
  // own list of generator puzzles, not on this double's codes.
  EXPECT_EQ(sources.generate(-3, "cubing").second, "Simple Random Move");
  EXPECT_EQ(calls, "GGG");
  // A take on 9 would have added a G; the unchanged "GGG" shows 9 is never offered to the
  // generator.
  EXPECT_EQ(sources.generate(9, "cubing").second, "Simple Random Move");
  EXPECT_EQ(calls, "GGG");  // 9x9 is not a puzzle of the generator: it is not asked
  EXPECT_EQ(Sources().generate(7, "cubing").second, "Simple Random Move");  // built-in only
}

// kociemba_scramble_with hands the solver function a 54-character facelet string and returns the
// function's answer trimmed.
TEST(KociembaScramble, HandsTheSolverAScrambledCubeAndTrimsItsAnswer) {
  log::init_in_memory();
  std::vector<std::string> seen;
  const SolverFn solver = [&](const std::string& facelets) {
    seen.push_back(facelets);
    return std::string("\t D2 B' \n");
  };
  for (int i = 0; i < 3; ++i) EXPECT_EQ(kociemba_scramble_with(solver), "D2 B'");
  ASSERT_EQ(seen.size(), 3u);
  // The states come from random scrambles, so two calls are expected to give different ones.
  EXPECT_NE(seen[0], seen[1]);
  for (const std::string& state : seen) {
    ASSERT_EQ(state.size(), 54u);
    EXPECT_NE(state, std::string(SOLVED_FACELETS));
    // Solving without a throw shows that each state handed over can actually be reached on a real
    // cube.
    EXPECT_NO_THROW(kociemba::solve(state, {30, std::chrono::seconds(60), nullptr})) << state;  // a reachable state
  }
  // A blank answer gives nullopt without a warning. A thrown error gives nullopt and logs its
  // message.
  EXPECT_FALSE(kociemba_scramble_with([](const std::string&) { return std::string(" \n"); }).has_value());
  EXPECT_TRUE(log::take_captured().empty());

  EXPECT_FALSE(kociemba_scramble_with([](const std::string&) -> std::string {
                 throw std::runtime_error("solver crashed");
               }).has_value());
  EXPECT_EQ(log::take_captured(),
            std::vector<std::string>{"WARNING: kociemba scramble generation failed: solver crashed"});
}

// A code below zero goes to the special scrambler; -7 is no known special puzzle and still gets 21
// moves on the six faces. Codes 4 to 7 use the wide moves too and grow by 20 moves per size, while
// 8, 1 and 0 give 21 moves.
TEST(BuiltInScramblers, CubeScramblesHaveTheirLengthAndFaces) {
  const std::set<std::string> six = {"R", "L", "U", "D", "F", "B"};
  std::set<std::string> twelve = six;
  for (const char* w : {"Rw", "Lw", "Uw", "Dw", "Fw", "Bw"}) twelve.insert(w);
  struct Case {
    int code;
    std::size_t length;
    const std::set<std::string>* faces;
  };
  const std::vector<Case> cases = {{2, 9, &six},      {3, 21, &six},      {4, 40, &twelve}, {5, 60, &twelve},
                                   {6, 80, &twelve},  {7, 100, &twelve},  {8, 21, &twelve}, {1, 21, &six},
                                   {0, 21, &six},     {-7, 21, &six}};
  for (const Case& c : cases) {
    SCOPED_TRACE("code " + std::to_string(c.code));
    std::set<std::string> faces_seen, modifiers_seen;
    // A hundred rounds per code make it all but certain that every face and every modifier shows
    // up for the set checks below.
    for (int round = 0; round < 100; ++round) {
      const std::string text = c.code < 0 ? generate_special_scramble(c.code) : generate_simple_scramble(c.code);
      ASSERT_TRUE(well_spaced(text)) << text;
      const auto moves = tokens(text);
      ASSERT_EQ(moves.size(), c.length) << text;
      for (std::size_t i = 0; i < moves.size(); ++i) {
        const std::string face = face_of(moves[i]);
        ASSERT_TRUE(c.faces->count(face)) << moves[i];
        faces_seen.insert(face);
        modifiers_seen.insert(moves[i].substr(face.size()));
        // The same face never turns twice in a row. "R" followed by "Rw" is allowed, since face_of
        // keeps the w.
        if (i > 0) { ASSERT_NE(face, face_of(moves[i - 1])) << text; }
      }
    }
    EXPECT_EQ(faces_seen, *c.faces);
    EXPECT_EQ(modifiers_seen, (std::set<std::string>{"", "'", "2"}));
  }
}

// Skewb scrambles have 9 moves on R, L, U and B, each plain or primed, with no face repeated back
// to back.
TEST(BuiltInScramblers, SkewbAndPyraminx) {
  std::set<std::string> skewb_moves;
  for (int round = 0; round < 200; ++round) {
    const std::string text = generate_special_scramble(-2);
    ASSERT_TRUE(well_spaced(text));
    const auto moves = tokens(text);
    ASSERT_EQ(moves.size(), 9u);
    for (std::size_t i = 0; i < moves.size(); ++i) {
      skewb_moves.insert(moves[i]);
      if (i > 0) { ASSERT_NE(face_of(moves[i]), face_of(moves[i - 1])) << text; }
    }
  }
  EXPECT_EQ(skewb_moves, (std::set<std::string>{"R", "R'", "L", "L'", "U", "U'", "B", "B'"}));

  // Pyraminx scrambles have 8 main moves, then zero to four tip moves on the lowercase faces.
  const std::set<std::string> main_moves = {"U", "U'", "L", "L'", "R", "R'", "B", "B'"};
  std::set<std::string> tips_seen;
  std::set<std::size_t> lengths;
  for (int round = 0; round < 400; ++round) {
    const std::string text = generate_special_scramble(-3);
    ASSERT_TRUE(well_spaced(text));
    const auto moves = tokens(text);
    ASSERT_GE(moves.size(), 8u);
    ASSERT_LE(moves.size(), 12u);
    lengths.insert(moves.size());
    for (std::size_t i = 0; i < 8; ++i) {
      ASSERT_TRUE(main_moves.count(moves[i])) << text;
      if (i > 0) { ASSERT_NE(face_of(moves[i]), face_of(moves[i - 1])) << text; }
    }
    std::string order;
    for (std::size_t i = 8; i < moves.size(); ++i) {
      const std::string tip = face_of(moves[i]);
      ASSERT_TRUE(moves[i] == tip || moves[i] == tip + "'") << text;
      order += tip;
      tips_seen.insert(moves[i]);
    }
    // The tips must follow the order u, l, r, b, ranked by their position in "ulrb", and none may
    // appear twice. The set-size check catches the repeats.
    ASSERT_TRUE(std::is_sorted(order.begin(), order.end(), [](char a, char b) {
      return std::string("ulrb").find(a) < std::string("ulrb").find(b);
    }) && std::set<char>(order.begin(), order.end()).size() == order.size())
        << text;
  }
  // Over 400 rounds, every length from 8 to 12 and all 8 tip moves are expected to appear.
  EXPECT_EQ(lengths, (std::set<std::size_t>{8, 9, 10, 11, 12}));
  EXPECT_EQ(tips_seen.size(), 8u);
}

TEST(BuiltInScramblers, SquareOneHasTwelvePairsInRange) {
  const std::regex pair_re(R"(\((-?\d+),(-?\d+)\))");
  std::set<int> amounts;
  for (int round = 0; round < 200; ++round) {
    const std::string text = generate_special_scramble(-1);
    int separators = 0;
    // Each next search starts one past the last match, so every " / " is counted once.
    for (std::size_t pos = text.find(" / "); pos != std::string::npos; pos = text.find(" / ", pos + 1)) ++separators;
    ASSERT_EQ(separators, 11) << text;
    ASSERT_TRUE(std::regex_match(text, std::regex(R"(\(-?\d+,-?\d+\)( / \(-?\d+,-?\d+\)){11})"))) << text;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pair_re); it != std::sregex_iterator(); ++it) {
      for (int g : {1, 2}) {
        const int amount = std::stoi((*it)[g]);
        ASSERT_TRUE(amount >= -5 && amount <= 6) << text;
        amounts.insert(amount);
      }
    }
  }
  // Twelve distinct values in a range of -5 to 6 means every amount in that range was drawn.
  EXPECT_EQ(amounts.size(), 12u);
}

TEST(BuiltInScramblers, EverySquareOneSlashCanBePlayedOnARealPuzzle) {
  for (int round = 0; round < 500; ++round) {
    const std::string text = generate_special_scramble(-1);
    puzzles::Square1 puzzle;
    const auto result = puzzles::apply_sequence(puzzle, text);
    // `applied` counts the moves that succeeded before the first one the real puzzle refused.
    ASSERT_TRUE(result.ok()) << text << " fails after " << result.applied << " turns";
    // 23 moves are the 12 turn pairs plus the 11 slashes, so every slash was legal.
    EXPECT_EQ(result.applied, 23u) << text;
  }
}

TEST(BuiltInScramblers, PuzzleNames) {
  EXPECT_EQ(puzzle_name(-1), "square1");
  EXPECT_EQ(puzzle_name(-2), "skewb");
  EXPECT_EQ(puzzle_name(-3), "pyraminx");
  EXPECT_EQ(puzzle_name(3), "3x3");
  EXPECT_EQ(puzzle_name(12), "12x12");
  // Any code that is not a special puzzle is named NxN, even a negative one.
  EXPECT_EQ(puzzle_name(-4), "-4x-4");
  // Every special name maps to its code, and that code maps back to the name. Equal sizes mean the
  // two tables hold the same puzzles.
  for (const auto& [name, code] : SPECIAL_PUZZLE_SIZES) EXPECT_EQ(CUBE_SIZE_TO_PUZZLE.at(code), name);
  EXPECT_EQ(SPECIAL_PUZZLE_SIZES.size(), CUBE_SIZE_TO_PUZZLE.size());
  EXPECT_EQ(Sources().generate(-4, "random").second, "Simple Random Move");
  // An unknown special code in "random" mode gets a 21-move scramble.
  EXPECT_EQ(tokens(Sources().generate(-4, "random").first).size(), 21u);
}

// A server hands its battles the scrambles of the sources it was given: the generator's pool
// while it has one, the built-in scramblers once it is empty.
TEST(BattleScramble, BattlesTakeTheirScrambleFromTheServersSources) {
  std::string calls;
  // This generator double knows only 4x4, the size the rooms below use.
  FakePool generator{'G', calls, {4}};
  generator.answer = " Rw U2 Fw' ";
  ServerConfig config;
  config.replay_enabled = false;
  test::ServerHarness h(config, /*start=*/false, 0.0, Sources(nullptr, &generator));
  auto alice = h.connect(), bob = h.connect();
  h.log_in(alice, "alice");
  h.log_in(bob, "bob");

  // Drives one room from creation through seating and readying, then past the countdown, to the
  // inspection message. Both players leave and their queues are drained, so the next call starts
  // from a clean state. The result is the inspection payload, or null if none arrived.
  const auto inspection_of_a_battle = [&](const std::string& name) {
    alice.send("ROOM_CREATE", Json{{"room_name", name}, {"cube_size", 4}});
    const std::string room = alice.skip_to("ROOM_UPDATE")["room_id"];
    bob.send("ROOM_JOIN", Json::object(), room);
    bob.send("SEAT_TAKE", Json::object(), room);
    alice.send("READY", Json::object(), room);
    bob.send("READY", Json::object(), room);
    // Advances the harness clock by the countdown, converted from milliseconds to seconds.
    h.advance(COUNTDOWN_MS / 1000.0);
    const Json inspection = bob.skip_to("BATTLE_INSPECTION");
    alice.send("ROOM_LEAVE", Json::object(), room);
    bob.send("ROOM_LEAVE", Json::object(), room);
    alice.take();
    bob.take();
    return inspection.is_null() ? Json(nullptr) : inspection["payload"];
  };
  const Json first = inspection_of_a_battle("Big one");
  ASSERT_FALSE(first.is_null());
  // The generator's padded answer reaches the battle trimmed.
  EXPECT_EQ(first["scramble"], "Rw U2 Fw'");
  EXPECT_EQ(first["scramble_source"], "cubing");

  // With no answer left, the second battle falls back to the built-in 40-move 4x4 scramble. "GG"
  // shows each battle asked the generator exactly once.
  generator.answer.reset();
  const Json second = inspection_of_a_battle("Big two");
  ASSERT_FALSE(second.is_null());
  EXPECT_EQ(second["scramble_source"], "Simple Random Move");
  EXPECT_EQ(tokens(second["scramble"]).size(), 40u);
  EXPECT_EQ(calls, "GG");
}

// The real start-up path: the service starts the solver worker, whose pool then serves 3x3
// rooms; the "random" mode starts nothing.
TEST(ScrambleService, StartsWhatItsModeUsesAndServesRandomStateScrambles) {
  log::init_in_memory();
  {
    // Scoped, so this service is destroyed before the one below starts.
    ScrambleService idle;
    idle.start("random");
    EXPECT_TRUE(log::take_captured().empty());
    EXPECT_FALSE(idle.sources().has_kociemba());
    EXPECT_FALSE(idle.sources().has_generator());
  }

  ScrambleService service;
  service.start("kociemba");
  // The generator has tests of its own; its pool thread need not run on.
  service.generator().stop();
  const std::vector<std::string> lines = log::take_captured();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "INFO: kociemba: Available (3x3 random-state scrambles enabled)");
  // The generator line depends on the environment, so either outcome is accepted.
  EXPECT_TRUE(lines[1] == "INFO: cubing: Available (WCA-compliant scrambles enabled)" ||
              lines[1].rfind("INFO: cubing: Not available (", 0) == 0)
      << lines[1];
  const Sources sources = service.sources();
  EXPECT_TRUE(sources.has_kociemba());

  std::optional<std::pair<std::string, std::string>> got;
  // Polls every 10 ms, up to 6000 times, until the solver pool has produced a scramble.
  for (int i = 0; i < 6000 && !got; ++i) {  // at most a minute for the tables and the first search
    const auto r = sources.generate(3, "kociemba");
    if (r.second == "kociemba") got = r;
    else std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(got.has_value());
  const auto moves = tokens(got->first);
  EXPECT_GE(moves.size(), 1u);
  EXPECT_LE(moves.size(), 22u);
  std::string state(SOLVED_FACELETS);
  // The scramble must be made of moves that apply_moves accepts.
  EXPECT_NO_THROW(apply_moves(state, got->first));
  // In this setup a 4x4 comes from the built-in scramblers.
  EXPECT_EQ(sources.generate(4, "kociemba").second, "Simple Random Move");

  service.stop();
  // A second stop must be harmless.
  service.stop();
  EXPECT_EQ(service.solver().pooled(3), 0u);  // the pool is emptied and not refilled
  // With the pool emptied, 3x3 falls back to the built-in scrambler, and nothing is logged.
  EXPECT_EQ(sources.generate(3, "kociemba").second, "Simple Random Move");
  EXPECT_TRUE(log::take_captured().empty());
}

}  // namespace
}  // namespace vq::scramble
