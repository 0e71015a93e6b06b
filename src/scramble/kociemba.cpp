// Two-phase solver for the 3x3x3 cube.
//
// Cube states are kept at the cubie level: for each corner and edge position, which piece sits
// there and how it is turned. Phase 1 works on three coordinates (corner twist, edge flip and
// the positions of the four UD-slice edges); phase 2, once the cube is in <U, D, R2, L2, F2, B2>,
// on three more (permutation of the eight corners, of the eight U/D-layer edges and of the four
// slice edges). Each coordinate has a move table; pairs of coordinates have pruning tables that
// hold the exact number of moves needed to solve that pair, which bounds the iterative-deepening
// searches from below.
#include "scramble/kociemba.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "scramble/facelet.h"

namespace vq::scramble::kociemba {
namespace {

// Faces (and colours) in facelet-string order.
enum Face : int { U, R, F, D, L, B };

constexpr int N_TWIST = 2187;   // 3^7
constexpr int N_FLIP = 2048;    // 2^11
constexpr int N_SLICE = 495;    // C(12, 4) positions of the four slice edges
constexpr int N_CPERM = 40320;  // 8!
constexpr int N_EPERM = 40320;  // 8! (U/D-layer edges, phase 2)
constexpr int N_SPERM = 24;     // 4! (slice edges, phase 2)
constexpr int N_MOVES = 18;     // face * 3 + (0: quarter, 1: half, 2: counter-clockwise)
constexpr int N_P2_MOVES = 10;
// Phase-2 moves as indices into the 18: U U2 U' D D2 D' R2 L2 F2 B2.
constexpr std::array<int, N_P2_MOVES> P2_MOVES = {0, 1, 2, 9, 10, 11, 4, 13, 7, 16};
// Longest phase 2 tried after a phase-1 sequence; trying more phase-1 sequences pays better than
// deep phase-2 searches.
constexpr int PHASE2_CAP = 10;
constexpr int MAX_PATH = 40;

// Corner positions URF UFL ULB UBR DFR DLF DBL DRB: their facelets, clockwise from the U or D one.
constexpr int CORNER_FACELET[8][3] = {{8, 9, 20},   {6, 18, 38},  {0, 36, 47},  {2, 45, 11},
                                      {29, 26, 15}, {27, 44, 24}, {33, 53, 42}, {35, 17, 51}};
constexpr int CORNER_COLOUR[8][3] = {{U, R, F}, {U, F, L}, {U, L, B}, {U, B, R},
                                     {D, F, R}, {D, L, F}, {D, B, L}, {D, R, B}};
// Edge positions UR UF UL UB DR DF DL DB FR FL BL BR: their two facelets.
constexpr int EDGE_FACELET[12][2] = {{5, 10},  {7, 19},  {3, 37},  {1, 46},  {32, 16}, {28, 25},
                                     {30, 43}, {34, 52}, {23, 12}, {21, 41}, {50, 39}, {48, 14}};
constexpr int EDGE_COLOUR[12][2] = {{U, R}, {U, F}, {U, L}, {U, B}, {D, R}, {D, F},
                                    {D, L}, {D, B}, {F, R}, {F, L}, {B, L}, {B, R}};

// cp[i] is the corner at position i, co[i] its twist; likewise ep/eo for the edges.
struct CubieCube {
  std::array<std::uint8_t, 8> cp{0, 1, 2, 3, 4, 5, 6, 7};
  std::array<std::uint8_t, 8> co{};
  std::array<std::uint8_t, 12> ep{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  std::array<std::uint8_t, 12> eo{};
};

// The state of `a` followed by the moves of `b`.
CubieCube multiply(const CubieCube& a, const CubieCube& b) {
  CubieCube r;
  for (int i = 0; i < 8; ++i) {
    r.cp[i] = a.cp[b.cp[i]];
    r.co[i] = static_cast<std::uint8_t>((a.co[b.cp[i]] + b.co[i]) % 3);
  }
  for (int i = 0; i < 12; ++i) {
    r.ep[i] = a.ep[b.ep[i]];
    r.eo[i] = static_cast<std::uint8_t>((a.eo[b.ep[i]] + b.eo[i]) % 2);
  }
  return r;
}

template <std::size_t N>
int parity(const std::array<std::uint8_t, N>& p) {
  int inversions = 0;
  for (std::size_t i = 0; i < N; ++i)
    for (std::size_t j = i + 1; j < N; ++j) inversions += p[j] < p[i];
  return inversions % 2;
}

CubieCube from_facelets(std::string_view facelets) {
  if (facelets.size() != 54) throw InvalidCube("a facelet string has 54 letters");
  std::array<int, 54> f{};
  std::array<int, 6> counts{};
  for (int i = 0; i < 54; ++i) {
    f[i] = face_index(facelets[i]);
    if (f[i] < 0) throw InvalidCube("facelets must be the letters U, R, F, D, L, B");
    ++counts[f[i]];
  }
  for (int c : counts)
    if (c != 9) throw InvalidCube("each letter must appear nine times");
  for (int face = 0; face < 6; ++face)
    if (f[FACE_START[face] + 4] != face) throw InvalidCube("the centres must be U, R, F, D, L, B in that order");

  CubieCube cube;
  std::array<bool, 8> corner_seen{};
  for (int i = 0; i < 8; ++i) {
    int ori = 0;
    while (ori < 3 && f[CORNER_FACELET[i][ori]] != U && f[CORNER_FACELET[i][ori]] != D) ++ori;
    if (ori == 3) throw InvalidCube("a corner without a U or D facelet");
    const int c0 = f[CORNER_FACELET[i][ori]];
    const int c1 = f[CORNER_FACELET[i][(ori + 1) % 3]];
    const int c2 = f[CORNER_FACELET[i][(ori + 2) % 3]];
    int piece = -1;
    for (int j = 0; j < 8; ++j)
      if (CORNER_COLOUR[j][0] == c0 && CORNER_COLOUR[j][1] == c1 && CORNER_COLOUR[j][2] == c2) piece = j;
    if (piece < 0) throw InvalidCube("a corner that does not exist on the cube");
    if (corner_seen[piece]) throw InvalidCube("a corner appears twice");
    corner_seen[piece] = true;
    cube.cp[i] = static_cast<std::uint8_t>(piece);
    cube.co[i] = static_cast<std::uint8_t>(ori);
  }
  std::array<bool, 12> edge_seen{};
  for (int i = 0; i < 12; ++i) {
    const int a = f[EDGE_FACELET[i][0]];
    const int b = f[EDGE_FACELET[i][1]];
    int piece = -1;
    int ori = 0;
    for (int j = 0; j < 12; ++j) {
      if (EDGE_COLOUR[j][0] == a && EDGE_COLOUR[j][1] == b) piece = j, ori = 0;
      else if (EDGE_COLOUR[j][0] == b && EDGE_COLOUR[j][1] == a) piece = j, ori = 1;
    }
    if (piece < 0) throw InvalidCube("an edge that does not exist on the cube");
    if (edge_seen[piece]) throw InvalidCube("an edge appears twice");
    edge_seen[piece] = true;
    cube.ep[i] = static_cast<std::uint8_t>(piece);
    cube.eo[i] = static_cast<std::uint8_t>(ori);
  }
  int twist = 0;
  for (int t : cube.co) twist += t;
  if (twist % 3 != 0) throw InvalidCube("a twisted corner");
  int flip = 0;
  for (int e : cube.eo) flip += e;
  if (flip % 2 != 0) throw InvalidCube("a flipped edge");
  if (parity(cube.cp) != parity(cube.ep)) throw InvalidCube("two pieces swapped");
  return cube;
}

// ---- coordinates ----

int get_twist(const CubieCube& c) {
  int t = 0;
  for (int i = 0; i < 7; ++i) t = 3 * t + c.co[i];
  return t;
}
void set_twist(CubieCube& c, int t) {
  int sum = 0;
  for (int i = 6; i >= 0; --i) {
    c.co[i] = static_cast<std::uint8_t>(t % 3);
    sum += c.co[i];
    t /= 3;
  }
  c.co[7] = static_cast<std::uint8_t>((3 - sum % 3) % 3);
}

int get_flip(const CubieCube& c) {
  int t = 0;
  for (int i = 0; i < 11; ++i) t = 2 * t + c.eo[i];
  return t;
}
void set_flip(CubieCube& c, int t) {
  int sum = 0;
  for (int i = 10; i >= 0; --i) {
    c.eo[i] = static_cast<std::uint8_t>(t % 2);
    sum += c.eo[i];
    t /= 2;
  }
  c.eo[11] = static_cast<std::uint8_t>(sum % 2);
}

int binomial(int n, int k) {
  if (k < 0 || k > n) return 0;
  int r = 1;
  for (int i = 1; i <= k; ++i) r = r * (n - k + i) / i;
  return r;
}

// Which four positions hold the slice edges FR FL BL BR (combinatorial number system; the
// solved cube gives 0).
int get_slice(const CubieCube& c) {
  int s = 0;
  int found = 0;
  for (int j = 11; j >= 0; --j) {
    if (c.ep[j] >= 8) {
      s += binomial(11 - j, found + 1);
      ++found;
    }
  }
  return s;
}

// Rank of a permutation of 0..n-1 (0 for the identity).
template <std::size_t N>
int perm_rank(const std::uint8_t* p) {
  int r = 0;
  for (std::size_t i = 0; i < N; ++i) {
    int smaller = 0;
    for (std::size_t j = i + 1; j < N; ++j) smaller += p[j] < p[i];
    r = r * static_cast<int>(N - i) + smaller;
  }
  return r;
}
template <std::size_t N>
void perm_unrank(int r, std::uint8_t* p) {
  std::array<int, N> digit{};
  for (int i = static_cast<int>(N) - 1; i >= 0; --i) {
    digit[i] = r % (static_cast<int>(N) - i);
    r /= static_cast<int>(N) - i;
  }
  std::array<std::uint8_t, N> left{};  // the values not placed yet, in increasing order
  for (std::size_t i = 0; i < N; ++i) left[i] = static_cast<std::uint8_t>(i);
  for (std::size_t i = 0; i < N; ++i) {
    p[i] = left[digit[i]];
    for (std::size_t j = digit[i]; j + 1 < N - i; ++j) left[j] = left[j + 1];
  }
}

int get_cperm(const CubieCube& c) { return perm_rank<8>(c.cp.data()); }
int get_eperm(const CubieCube& c) { return perm_rank<8>(c.ep.data()); }
int get_sperm(const CubieCube& c) {
  std::array<std::uint8_t, 4> s{};
  for (int i = 0; i < 4; ++i) s[i] = static_cast<std::uint8_t>(c.ep[8 + i] - 8);
  return perm_rank<4>(s.data());
}

std::string move_name(int m) {
  static constexpr const char* kSuffix[3] = {"", "2", "'"};
  return std::string(1, FACE_ORDER[m / 3]) + kSuffix[m % 3];
}

bool cancelled(const std::atomic<bool>* cancel) { return cancel && cancel->load(std::memory_order_relaxed); }

// ---- tables ----

struct Tables {
  std::array<CubieCube, N_MOVES> moves;
  std::vector<std::uint16_t> twist_move, flip_move, slice_move;  // [coord * 18 + move]
  std::vector<std::uint16_t> cperm_move, eperm_move, sperm_move;  // [coord * 10 + phase-2 move]
  std::vector<std::uint8_t> twist_slice_prun, flip_slice_prun;     // [a * 495 + slice]
  std::vector<std::uint8_t> cperm_sperm_prun, eperm_sperm_prun;    // [a * 24 + sperm]

  bool build(const std::atomic<bool>* cancel);
};

// Exact distances to 0 over the product of two coordinates a * n_b + b, breadth first. A layer
// is found forwards from the layer before while few entries are known, and backwards (an
// unknown entry one move away from the layer before) once most are: the moves are closed under
// inversion, so both give the same layer, and the backward scan stops at the first hit.
bool fill_pruning(std::vector<std::uint8_t>& table, int n_a, int n_b, const std::vector<std::uint16_t>& move_a,
                  const std::vector<std::uint16_t>& move_b, int n_moves, const std::atomic<bool>* cancel) {
  const std::size_t size = std::size_t(n_a) * n_b;
  table.assign(size, 0xFF);
  std::uint8_t* t = table.data();
  const std::uint16_t* ma = move_a.data();
  const std::uint16_t* mb = move_b.data();
  t[0] = 0;
  std::size_t filled = 1;
  for (std::uint8_t depth = 0; filled < size; ++depth) {
    if (cancelled(cancel)) return false;
    const std::uint8_t next = depth + 1;
    const bool backward = filled > size / 2;
    std::size_t found = 0;
    std::size_t i = 0;
    for (int a = 0; a < n_a; ++a) {
      const std::uint16_t* ra = ma + std::size_t(a) * n_moves;
      for (int b = 0; b < n_b; ++b, ++i) {
        if (t[i] != (backward ? 0xFF : depth)) continue;
        const std::uint16_t* rb = mb + std::size_t(b) * n_moves;
        for (int m = 0; m < n_moves; ++m) {
          const std::size_t n = std::size_t(ra[m]) * n_b + rb[m];
          if (backward) {
            if (t[n] == depth) {
              t[i] = next;
              ++found;
              break;
            }
          } else if (t[n] == 0xFF) {
            t[n] = next;
            ++found;
          }
        }
      }
    }
    if (found == 0) break;
    filled += found;
  }
  return true;
}

bool Tables::build(const std::atomic<bool>* cancel) {
  // The basic quarter turns, read off the facelet model.
  for (int face = 0; face < 6; ++face) {
    std::string state(SOLVED_FACELETS);
    turn_face(state, FACE_ORDER[face], 1);
    moves[3 * face] = from_facelets(state);
    moves[3 * face + 1] = multiply(moves[3 * face], moves[3 * face]);
    moves[3 * face + 2] = multiply(moves[3 * face + 1], moves[3 * face]);
  }

  twist_move.resize(N_TWIST * N_MOVES);
  for (int t = 0; t < N_TWIST; ++t) {
    CubieCube c;
    set_twist(c, t);
    for (int m = 0; m < N_MOVES; ++m) twist_move[t * N_MOVES + m] = static_cast<std::uint16_t>(get_twist(multiply(c, moves[m])));
  }
  flip_move.resize(N_FLIP * N_MOVES);
  for (int t = 0; t < N_FLIP; ++t) {
    CubieCube c;
    set_flip(c, t);
    for (int m = 0; m < N_MOVES; ++m) flip_move[t * N_MOVES + m] = static_cast<std::uint16_t>(get_flip(multiply(c, moves[m])));
  }
  slice_move.resize(N_SLICE * N_MOVES);
  for (int mask = 0; mask < (1 << 12); ++mask) {
    if (__builtin_popcount(mask) != 4) continue;
    CubieCube c;
    std::uint8_t slice_edge = 8, other = 0;
    for (int j = 0; j < 12; ++j) c.ep[j] = (mask >> j) & 1 ? slice_edge++ : other++;
    const int s = get_slice(c);
    for (int m = 0; m < N_MOVES; ++m) slice_move[s * N_MOVES + m] = static_cast<std::uint16_t>(get_slice(multiply(c, moves[m])));
  }
  if (cancelled(cancel)) return false;

  cperm_move.resize(N_CPERM * N_P2_MOVES);
  eperm_move.resize(N_EPERM * N_P2_MOVES);
  for (int p = 0; p < N_CPERM; ++p) {
    CubieCube c;
    perm_unrank<8>(p, c.cp.data());
    perm_unrank<8>(p, c.ep.data());  // positions 8..11 keep the slice edges
    for (int j = 0; j < N_P2_MOVES; ++j) {
      const CubieCube r = multiply(c, moves[P2_MOVES[j]]);
      cperm_move[p * N_P2_MOVES + j] = static_cast<std::uint16_t>(get_cperm(r));
      eperm_move[p * N_P2_MOVES + j] = static_cast<std::uint16_t>(get_eperm(r));
    }
  }
  sperm_move.resize(N_SPERM * N_P2_MOVES);
  for (int p = 0; p < N_SPERM; ++p) {
    CubieCube c;
    std::array<std::uint8_t, 4> s{};
    perm_unrank<4>(p, s.data());
    for (int i = 0; i < 4; ++i) c.ep[8 + i] = static_cast<std::uint8_t>(8 + s[i]);
    for (int j = 0; j < N_P2_MOVES; ++j)
      sperm_move[p * N_P2_MOVES + j] = static_cast<std::uint16_t>(get_sperm(multiply(c, moves[P2_MOVES[j]])));
  }
  if (cancelled(cancel)) return false;

  return fill_pruning(twist_slice_prun, N_TWIST, N_SLICE, twist_move, slice_move, N_MOVES, cancel) &&
         fill_pruning(flip_slice_prun, N_FLIP, N_SLICE, flip_move, slice_move, N_MOVES, cancel) &&
         fill_pruning(cperm_sperm_prun, N_CPERM, N_SPERM, cperm_move, sperm_move, N_P2_MOVES, cancel) &&
         fill_pruning(eperm_sperm_prun, N_EPERM, N_SPERM, eperm_move, sperm_move, N_P2_MOVES, cancel);
}

std::mutex g_build_mutex;
// Built once and kept for the life of the process.
std::atomic<const Tables*> g_tables{nullptr};

// ---- search ----

// Whether a move on `face` may follow a move on `last`: never the same face, and of two opposite
// faces only U before D, R before L, F before B.
bool may_follow(int face, int last) { return face != last && !(face < 3 && last == face + 3); }

class Search {
 public:
  Search(const Tables& t, const CubieCube& cube, const SolveLimits& limits)
      : t_(t), cube_(cube), limits_(limits),
        deadline_(std::chrono::steady_clock::now() + limits.time_limit) {}

  std::optional<std::string> run() {
    const int tw = get_twist(cube_), fl = get_flip(cube_), sl = get_slice(cube_);
    const int h = std::max(t_.twist_slice_prun[tw * N_SLICE + sl], t_.flip_slice_prun[fl * N_SLICE + sl]);
    for (int depth = h; depth <= limits_.max_length && !aborted_; ++depth) {
      if (phase1(tw, fl, sl, 0, depth, -1)) {
        std::string out;
        for (int i = 0; i < length_; ++i) {
          if (i) out += ' ';
          out += move_name(path_[i]);
        }
        return out;
      }
    }
    return std::nullopt;
  }

 private:
  const Tables& t_;
  const CubieCube cube_;
  const SolveLimits limits_;
  const std::chrono::steady_clock::time_point deadline_;
  std::array<int, MAX_PATH> path_{};
  int length_ = 0;
  bool aborted_ = false;
  unsigned nodes_ = 0;

  bool out_of_time() {
    if ((++nodes_ & 0x3FFF) == 0 &&
        (cancelled(limits_.cancel) || std::chrono::steady_clock::now() > deadline_))
      aborted_ = true;
    return aborted_;
  }

  bool phase1(int tw, int fl, int sl, int n, int togo, int last) {
    if (togo == 0) {
      // A phase-1 sequence that ends in a phase-2 move was already tried one level shorter.
      if (n > 0 && (last == U || last == D || path_[n - 1] % 3 == 1)) return false;
      return phase2_start(n);
    }
    if (out_of_time()) return false;
    for (int face = 0; face < 6; ++face) {
      if (!may_follow(face, last)) continue;
      for (int k = 0; k < 3; ++k) {
        const int m = 3 * face + k;
        const int ntw = t_.twist_move[tw * N_MOVES + m];
        const int nfl = t_.flip_move[fl * N_MOVES + m];
        const int nsl = t_.slice_move[sl * N_MOVES + m];
        const int h = std::max(t_.twist_slice_prun[ntw * N_SLICE + nsl], t_.flip_slice_prun[nfl * N_SLICE + nsl]);
        if (h > togo - 1) continue;
        path_[n] = m;
        if (phase1(ntw, nfl, nsl, n + 1, togo - 1, face)) return true;
        if (aborted_) return false;
      }
    }
    return false;
  }

  bool phase2_start(int n1) {
    const int room = std::min(PHASE2_CAP, limits_.max_length - n1);
    CubieCube c = cube_;
    for (int i = 0; i < n1; ++i) c = multiply(c, t_.moves[path_[i]]);
    const int cp = get_cperm(c), ep = get_eperm(c), sp = get_sperm(c);
    const int h = std::max(t_.cperm_sperm_prun[cp * N_SPERM + sp], t_.eperm_sperm_prun[ep * N_SPERM + sp]);
    const int last = n1 > 0 ? path_[n1 - 1] / 3 : -1;
    for (int depth = h; depth <= room; ++depth) {
      if (phase2(cp, ep, sp, n1, depth, last)) {
        length_ = n1 + depth;
        return true;
      }
      if (aborted_) return false;
    }
    return false;
  }

  bool phase2(int cp, int ep, int sp, int n, int togo, int last) {
    if (togo == 0) return cp == 0 && ep == 0 && sp == 0;
    if (out_of_time()) return false;
    for (int j = 0; j < N_P2_MOVES; ++j) {
      const int m = P2_MOVES[j];
      const int face = m / 3;
      if (!may_follow(face, last)) continue;
      const int ncp = t_.cperm_move[cp * N_P2_MOVES + j];
      const int nep = t_.eperm_move[ep * N_P2_MOVES + j];
      const int nsp = t_.sperm_move[sp * N_P2_MOVES + j];
      const int h = std::max(t_.cperm_sperm_prun[ncp * N_SPERM + nsp], t_.eperm_sperm_prun[nep * N_SPERM + nsp]);
      if (h > togo - 1) continue;
      path_[n] = m;
      if (phase2(ncp, nep, nsp, n + 1, togo - 1, face)) return true;
      if (aborted_) return false;
    }
    return false;
  }
};

}  // namespace

bool build_tables(const std::atomic<bool>* cancel) {
  if (g_tables.load(std::memory_order_acquire)) return true;
  std::lock_guard<std::mutex> lock(g_build_mutex);
  if (g_tables.load(std::memory_order_acquire)) return true;
  auto tables = std::make_unique<Tables>();
  if (!tables->build(cancel)) return false;
  g_tables.store(tables.release(), std::memory_order_release);
  return true;
}

bool tables_ready() { return g_tables.load(std::memory_order_acquire) != nullptr; }

std::optional<std::string> solve(std::string_view facelets, const SolveLimits& limits) {
  const CubieCube cube = from_facelets(facelets);
  if (!build_tables(limits.cancel)) return std::nullopt;
  const int max_length = std::clamp(limits.max_length, 0, MAX_PATH - 1);
  SolveLimits bounded = limits;
  bounded.max_length = max_length;
  return Search(*g_tables.load(std::memory_order_acquire), cube, bounded).run();
}

}  // namespace vq::scramble::kociemba
