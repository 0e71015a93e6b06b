// The sticker models: tables built from the puzzles' geometry, and the notation of each.
#include "puzzles/sticker_puzzle.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <numbers>
#include <optional>

namespace vq::puzzles {
namespace {

using Point = std::array<int, 3>;

// Sticker positions in 3-D and the base turns found by rotating them.
class TableBuilder {
 public:
  void add_sticker(const Point& p, int colour) {
    index_[p] = static_cast<int>(points_.size());
    points_.push_back(p);
    tables_->home.push_back(static_cast<std::uint8_t>(colour));
  }

  // A clockwise turn by 1/order of a full turn, seen from the tip of `axis`, of the stickers that
  // `moves` selects. Returns its index.
  template <typename Pred>
  int add_turn(const Point& axis, int order, Pred moves) {
    const double len = std::sqrt(double(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]));
    const double k[3] = {axis[0] / len, axis[1] / len, axis[2] / len};
    const double angle = -2.0 * std::numbers::pi / order;
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    StickerTables::Permutation once;
    for (std::size_t i = 0; i < points_.size(); ++i) {
      const Point& p = points_[i];
      if (!moves(p)) continue;
      const double v[3] = {double(p[0]), double(p[1]), double(p[2])};
      const double dot = k[0] * v[0] + k[1] * v[1] + k[2] * v[2];
      const double cross[3] = {k[1] * v[2] - k[2] * v[1], k[2] * v[0] - k[0] * v[2], k[0] * v[1] - k[1] * v[0]};
      Point q{};
      for (int a = 0; a < 3; ++a) q[a] = static_cast<int>(std::lround(v[a] * c + cross[a] * s + k[a] * dot * (1 - c)));
      const int to = index_.at(q);
      if (to != static_cast<int>(i)) once.emplace_back(static_cast<std::uint16_t>(to), static_cast<std::uint16_t>(i));
    }
    StickerTables::BaseTurn turn;
    turn.order = order;
    turn.powers.resize(order);
    // Power k: apply the single turn k times to an identity map.
    std::vector<std::uint16_t> where(points_.size());
    for (std::size_t i = 0; i < where.size(); ++i) where[i] = static_cast<std::uint16_t>(i);
    std::vector<std::uint16_t> next(where.size());
    for (int power = 1; power < order; ++power) {
      next = where;
      for (const auto& [to, from] : once) next[to] = where[from];
      where = next;
      for (std::size_t i = 0; i < where.size(); ++i)
        if (where[i] != i) turn.powers[power].emplace_back(static_cast<std::uint16_t>(i), where[i]);
    }
    tables_->turns.push_back(std::move(turn));
    return static_cast<int>(tables_->turns.size()) - 1;
  }

  std::shared_ptr<const StickerTables> finish(int faces) {
    tables_->faces = faces;
    tables_->per_face = static_cast<int>(points_.size()) / faces;
    return tables_;
  }

 private:
  std::vector<Point> points_;
  std::map<Point, int> index_;
  std::shared_ptr<StickerTables> tables_ = std::make_shared<StickerTables>();
};

int sign(int v) { return (v > 0) - (v < 0); }

// "[digits]['']" to the end of the token: the signed number of turns; default 1.
std::optional<long> read_amount(std::string_view rest) {
  long amount = 1;
  std::size_t i = 0;
  if (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') {
    amount = 0;
    for (; i < rest.size() && rest[i] >= '0' && rest[i] <= '9'; ++i) {
      if (i >= 6) return std::nullopt;
      amount = amount * 10 + (rest[i] - '0');
    }
  }
  if (i < rest.size() && rest[i] == '\'') {
    amount = -amount;
    ++i;
  }
  if (i != rest.size()) return std::nullopt;
  return amount;
}

int modulo(long v, int m) { return static_cast<int>(((v % m) + m) % m); }

// ---- N x N x N cubes ---------------------------------------------------------------------------
// Stickers of face (axis a, side s) lie at coordinate a = s * n; the others run over
// -(n-1), -(n-3), ..., n-1. Base turn a * n + (p - 1) turns layer p, counted from the positive
// side of axis a (x right, y up, z front), clockwise as seen from that side.

struct Face {
  int axis;
  bool plus;
};

std::optional<Face> face_of(char c) {
  switch (c) {
    case 'R':
    case 'r':
    case 'x':
      return Face{0, true};
    case 'L':
    case 'l':
    case 'M':
    case 'm':
      return Face{0, false};
    case 'U':
    case 'u':
    case 'y':
      return Face{1, true};
    case 'D':
    case 'd':
    case 'E':
    case 'e':
      return Face{1, false};
    case 'F':
    case 'f':
    case 'z':
    case 'S':
    case 's':
      return Face{2, true};
    case 'B':
    case 'b':
      return Face{2, false};
    default:
      return std::nullopt;
  }
}

std::shared_ptr<const StickerTables> build_cube(int n) {
  TableBuilder b;
  const Face faces[6] = {{1, true}, {0, true}, {2, true}, {1, false}, {0, false}, {2, false}};  // U R F D L B
  for (int f = 0; f < 6; ++f) {
    const int a = faces[f].axis;
    for (int u = -(n - 1); u <= n - 1; u += 2) {
      for (int v = -(n - 1); v <= n - 1; v += 2) {
        Point p{};
        p[a] = faces[f].plus ? n : -n;
        p[(a + 1) % 3] = u;
        p[(a + 2) % 3] = v;
        b.add_sticker(p, f);
      }
    }
  }
  for (int a = 0; a < 3; ++a) {
    Point axis{};
    axis[a] = 1;
    for (int layer = 1; layer <= n; ++layer) {
      const int at = n + 1 - 2 * layer;
      b.add_turn(axis, 4, [&](const Point& p) { return std::clamp(p[a], -(n - 1), n - 1) == at; });
    }
  }
  return b.finish(6);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Outer turns R, 2R, 3R (one layer), wide turns Rw, 3Rw, 2-3Rw and r, 3r, middle slices M E S
// (odd cubes), inner slices m e s (4x4x4 and up), rotations x y z and Rv ... Dv; each with an
// optional count and apostrophe. What each cube accepts follows the web client's puzzle models.
bool parse_cube(int n, const StickerTables&, std::string_view t, TurnPlan& plan) {
  std::size_t i = 0;
  int first = 0;
  int last = 0;
  bool prefix = false;
  bool range = false;
  auto read_int = [&](int& out) {
    if (i >= t.size() || !is_digit(t[i])) return false;
    out = 0;
    for (int digits = 0; i < t.size() && is_digit(t[i]); ++i, ++digits) {
      if (digits >= 2) return false;
      out = out * 10 + (t[i] - '0');
    }
    return true;
  };
  if (i < t.size() && is_digit(t[i])) {
    if (!read_int(first)) return false;
    prefix = true;
    if (i < t.size() && t[i] == '-') {
      ++i;
      if (!read_int(last)) return false;
      range = true;
    }
  }
  if (i >= t.size()) return false;
  const char c = t[i++];
  const auto face = face_of(c);
  if (!face) return false;
  const bool upper_face = std::strchr("URFDLB", c) != nullptr;
  const bool lower_face = std::strchr("urfdlb", c) != nullptr;
  bool wide = lower_face;
  bool whole = std::strchr("xyz", c) != nullptr;
  if (upper_face && i < t.size() && t[i] == 'w') {
    wide = true;
    ++i;
  } else if (upper_face && i < t.size() && t[i] == 'v') {
    whole = true;
    ++i;
  }
  int lo = 1;
  int hi = 1;
  if (whole) {
    if (prefix) return false;
    hi = n;
  } else if (c == 'M' || c == 'E' || c == 'S') {
    if (prefix || n % 2 == 0 || n < 3) return false;
    lo = hi = (n + 1) / 2;
  } else if (c == 'm' || c == 'e' || c == 's') {
    if (prefix || n < 4) return false;
    lo = 2;
    hi = n - 1;
  } else if (wide) {
    if (n < 3) return false;
    hi = 2;
    if (prefix && n == 3) return false;
    if (range) {
      if (first < 1 || first > last || last > n || (first == 1 && last == n)) return false;
      lo = first;
      hi = last;
    } else if (prefix) {
      if (first < 1 || first >= n) return false;
      hi = first;
    }
  } else {  // one layer
    if (range) return false;
    if (prefix) {
      if (n == 2 || (n == 3 && first != 2) || first < 1 || first > n) return false;
      lo = hi = first;
    }
  }
  const auto amount = read_amount(t.substr(i));
  if (!amount) return false;
  const int quarters = modulo(face->plus ? *amount : -*amount, 4);
  for (int layer = lo; layer <= hi; ++layer) {
    const int from_plus = face->plus ? layer : n + 1 - layer;
    plan.add(face->axis * n + from_plus - 1, quarters);
  }
  return true;
}

// ---- Skewb ---------------------------------------------------------------------------------------
// Faces U R F D L B as for the cubes: a centre sticker at 2 * normal and four corner stickers.
// R, U, L, B turn the half around the corners down-right-back, up-left-back, down-left-front and
// down-left-back; base turns 0 to 3, then the rotations x, y, z as 4 to 6. (The web client's
// model also knows whole-puzzle turns about the corners, Rv and the like; its key map never
// sends them, and this model refuses them.)

std::shared_ptr<const StickerTables> build_skewb() {
  TableBuilder b;
  const Face faces[6] = {{1, true}, {0, true}, {2, true}, {1, false}, {0, false}, {2, false}};
  for (int f = 0; f < 6; ++f) {
    const int a = faces[f].axis;
    Point centre{};
    centre[a] = faces[f].plus ? 2 : -2;
    b.add_sticker(centre, f);
    for (int u : {-1, 1}) {
      for (int v : {-1, 1}) {
        Point p = centre;
        p[(a + 1) % 3] = u;
        p[(a + 2) % 3] = v;
        b.add_sticker(p, f);
      }
    }
  }
  for (const Point& corner : {Point{1, -1, -1}, Point{-1, 1, -1}, Point{-1, -1, 1}, Point{-1, -1, -1}}) {
    b.add_turn(corner, 3, [&](const Point& p) {
      return sign(p[0]) * corner[0] + sign(p[1]) * corner[1] + sign(p[2]) * corner[2] > 0;
    });
  }
  for (const Point& axis : {Point{1, 0, 0}, Point{0, 1, 0}, Point{0, 0, 1}})
    b.add_turn(axis, 4, [](const Point&) { return true; });
  return b.finish(6);
}

bool parse_skewb(int, const StickerTables&, std::string_view t, TurnPlan& plan) {
  if (t.empty()) return false;
  int turn = -1;
  switch (t[0]) {
    case 'R':
      turn = 0;
      break;
    case 'U':
      turn = 1;
      break;
    case 'L':
      turn = 2;
      break;
    case 'B':
      turn = 3;
      break;
    case 'x':
      turn = 4;
      break;
    case 'y':
      turn = 5;
      break;
    case 'z':
      turn = 6;
      break;
    default:
      break;
  }
  if (turn < 0) return false;
  const auto amount = read_amount(t.substr(1));
  if (!amount) return false;
  const int order = turn < 4 ? 3 : 4;
  plan.add(turn, modulo(*amount, order));
  return true;
}

// ---- Pyraminx ------------------------------------------------------------------------------------
// Vertices U, L, R, B at alternate corners of a cube; the face opposite each vertex has nine
// stickers at 9 * (barycentric centre of its small triangle). Base turns: U L R B (tip and the
// layer under it) 0 to 3, the tips u l r b 4 to 7, the whole puzzle Uv Lv Rv Bv 8 to 11.

constexpr std::array<Point, 4> kVertices = {Point{1, 1, 1}, Point{1, -1, -1}, Point{-1, 1, -1}, Point{-1, -1, 1}};

std::shared_ptr<const StickerTables> build_pyraminx() {
  TableBuilder b;
  for (int f = 0; f < 4; ++f) {
    std::array<Point, 3> corner{};
    for (int v = 0, k = 0; v < 4; ++v)
      if (v != f) corner[k++] = kVertices[v];
    auto add = [&](int wa, int wb, int wc) {
      Point p{};
      for (int a = 0; a < 3; ++a) p[a] = wa * corner[0][a] + wb * corner[1][a] + wc * corner[2][a];
      b.add_sticker(p, f);
    };
    for (int x = 0; x <= 2; ++x)
      for (int y = 0; x + y <= 2; ++y) add(3 * x + 1, 3 * y + 1, 3 * (2 - x - y) + 1);
    for (int x = 0; x <= 1; ++x)
      for (int y = 0; x + y <= 1; ++y) add(3 * x + 2, 3 * y + 2, 3 * (1 - x - y) + 2);
  }
  for (int depth : {0, 15, -100}) {  // two layers, tip, whole puzzle
    for (const Point& v : kVertices)
      b.add_turn(v, 3, [&](const Point& p) { return p[0] * v[0] + p[1] * v[1] + p[2] * v[2] > depth; });
  }
  return b.finish(4);
}

bool parse_pyraminx(int, const StickerTables&, std::string_view t, TurnPlan& plan) {
  if (t.empty()) return false;
  static constexpr std::string_view kFaces = "ULRB";
  static constexpr std::string_view kTips = "ulrb";
  int turn = -1;
  std::size_t i = 1;
  if (t[0] == 'y') {
    turn = 8;
  } else if (kFaces.find(t[0]) != std::string_view::npos) {
    turn = static_cast<int>(kFaces.find(t[0]));
    if (t.size() > 1 && t[1] == 'v') {
      turn += 8;
      i = 2;
    }
  } else if (kTips.find(t[0]) != std::string_view::npos) {
    turn = 4 + static_cast<int>(kTips.find(t[0]));
  }
  if (turn < 0) return false;
  const auto amount = read_amount(t.substr(i));
  if (!amount) return false;
  plan.add(turn, modulo(*amount, 3));
  return true;
}

std::shared_ptr<const StickerTables> tables_for(int code) {
  switch (code) {
    case 2: {
      static const auto TABLES = build_cube(2);
      return TABLES;
    }
    case 3: {
      static const auto TABLES = build_cube(3);
      return TABLES;
    }
    case 4: {
      static const auto TABLES = build_cube(4);
      return TABLES;
    }
    case 5: {
      static const auto TABLES = build_cube(5);
      return TABLES;
    }
    case 6: {
      static const auto TABLES = build_cube(6);
      return TABLES;
    }
    case 7: {
      static const auto TABLES = build_cube(7);
      return TABLES;
    }
    case -2: {
      static const auto TABLES = build_skewb();
      return TABLES;
    }
    case -3: {
      static const auto TABLES = build_pyraminx();
      return TABLES;
    }
    default:
      return nullptr;
  }
}

}  // namespace

StickerPuzzle::StickerPuzzle(int code, std::shared_ptr<const StickerTables> tables, Parser parse)
    : code_(code), tables_(std::move(tables)), parse_(parse), state_(tables_->home), scratch_(tables_->home) {}

void StickerPuzzle::reset() { state_ = tables_->home; }

TurnStatus StickerPuzzle::turn(std::string_view token) {
  TurnPlan plan;
  if (!parse_(code_, *tables_, token, plan)) return TurnStatus::unknown;
  apply(plan);
  return TurnStatus::ok;
}

// The steps of one plan turn distinct layers about one axis, so they move disjoint stickers and
// all read from the same copy of the state.
void StickerPuzzle::apply(const TurnPlan& plan) {
  std::memcpy(scratch_.data(), state_.data(), state_.size());
  for (int s = 0; s < plan.count; ++s) {
    const auto& moves = tables_->turns[plan.steps[s].first].powers[plan.steps[s].second];
    for (const auto& [to, from] : moves) state_[to] = scratch_[from];
  }
}

bool StickerPuzzle::is_solved() const {
  const int per = tables_->per_face;
  for (int f = 0; f < tables_->faces; ++f) {
    const std::uint8_t* face = state_.data() + static_cast<std::size_t>(f) * per;
    for (int i = 1; i < per; ++i)
      if (face[i] != face[0]) return false;
  }
  return true;
}

std::unique_ptr<Puzzle> StickerPuzzle::clone() const { return std::make_unique<StickerPuzzle>(*this); }

std::unique_ptr<Puzzle> make_sticker_puzzle(int code) {
  auto tables = tables_for(code);
  if (!tables) return nullptr;
  const StickerPuzzle::Parser parse = code >= 2 ? parse_cube : code == -2 ? parse_skewb : parse_pyraminx;
  return std::make_unique<StickerPuzzle>(code, std::move(tables), parse);
}

}  // namespace vq::puzzles
