/*
 * Computes Glicko-2 rating updates. `update` moves a player's rating and deviation onto the
 * internal scale and sums the variance and improvement terms over the games. It then solves for
 * the new volatility with `new_volatility` and converts the result back to the rating scale.
 * `rate_battle` turns one ranked result into pairwise games for each player, all against the
 * ratings from before the battle, and calls `update` once per player.
 */
#include "ratings/glicko2.h"

#include <cmath>
#include <numbers>

namespace vq::ratings {
namespace {

// mu = (rating - 1500) / kScale, so a rating of 1673.7178 gives mu = 1.
constexpr double kScale = 173.7178;  // the Glicko-2 scale: 400 / ln(10)
// The root search on x = ln(sigma^2) stops once its bracket is narrower than this.
constexpr double kEpsilon = 0.000001;

// An opponent with phi = 0 gives 1; a larger deviation gives less, so an uncertain opponent's
// result weighs less.
double g(double phi) { return 1.0 / std::sqrt(1.0 + 3.0 * phi * phi / (std::numbers::pi * std::numbers::pi)); }

// Equal mu gives 0.5 whatever phi_j is.
double expected(double mu, double mu_j, double phi_j) { return 1.0 / (1.0 + std::exp(-g(phi_j) * (mu - mu_j))); }

// The new volatility by the Illinois variant of regula falsi on f(x) = 0, x = ln(sigma^2).
double new_volatility(double sigma, double phi, double v, double delta, double tau) {
  // The start of the search and the centre of the pull term (x - a) / tau^2 in f.
  const double a = std::log(sigma * sigma);
  auto f = [&](double x) {
    const double ex = std::exp(x);
    const double d = phi * phi + v + ex;
    return ex * (delta * delta - phi * phi - v - ex) / (2.0 * d * d) - (x - a) / (tau * tau);
  };
  double lo = a;
  double hi = 0;
  // When delta^2 exceeds phi^2 + v, the other end of the bracket is known in closed form.
  // Otherwise the search steps down by tau until f is no longer negative, for at most 1000 steps.
  if (delta * delta > phi * phi + v) {
    hi = std::log(delta * delta - phi * phi - v);
  } else {
    int k = 1;
    while (f(a - k * tau) < 0 && k < 1000) ++k;
    hi = a - k * tau;
  }
  double f_lo = f(lo);
  double f_hi = f(hi);
  for (int i = 0; i < 200 && std::fabs(hi - lo) > kEpsilon; ++i) {
    // The secant point through (lo, f_lo) and (hi, f_hi).
    const double c = lo + (lo - hi) * f_lo / (f_hi - f_lo);
    const double f_c = f(c);
    // If the sign changes between c and hi, the old hi becomes the kept end. Otherwise the kept
    // end's value is halved (the Illinois step), so that end is not held for ever.
    if (f_c * f_hi <= 0) {
      lo = hi;
      f_lo = f_hi;
    } else {
      f_lo /= 2.0;
    }
    hi = c;
    f_hi = f_c;
  }
  // sigma = exp(x / 2), since x = ln(sigma^2).
  return std::exp(lo / 2.0);
}

}  // namespace

Rating update(const Rating& player, const std::vector<Game>& games, double tau) {
  const double mu = (player.rating - DEFAULT_RATING) / kScale;
  const double phi = player.deviation / kScale;
  const double sigma = player.volatility;
  // Without games, rating and volatility stay and only the deviation grows. For example, RD 50
  // with volatility 0.06 becomes about 51.08.
  if (games.empty()) return {player.rating, std::sqrt(phi * phi + sigma * sigma) * kScale, sigma};

  double v_inverse = 0;
  double sum = 0;
  for (const auto& game : games) {
    const double mu_j = (game.opponent.rating - DEFAULT_RATING) / kScale;
    const double phi_j = game.opponent.deviation / kScale;
    const double e = expected(mu, mu_j, phi_j);
    const double gj = g(phi_j);
    // Each term is at most 0.25, so v is at least 4 divided by the number of games.
    v_inverse += gj * gj * e * (1.0 - e);
    // Positive when the player scored above what was expected.
    sum += gj * (game.score - e);
  }
  const double v = 1.0 / v_inverse;
  const double delta = v * sum;
  const double sigma_new = new_volatility(sigma, phi, v, delta, tau);
  const double phi_star = std::sqrt(phi * phi + sigma_new * sigma_new);
  const double phi_new = 1.0 / std::sqrt(1.0 / (phi_star * phi_star) + 1.0 / v);
  // The rating moves by phi_new^2 times the improvement sum, so a player with a small deviation
  // moves less.
  const double mu_new = mu + phi_new * phi_new * sum;
  return {mu_new * kScale + DEFAULT_RATING, phi_new * kScale, sigma_new};
}

std::vector<Rating> rate_battle(const std::vector<Placing>& placings, double tau) {
  std::vector<Rating> out;
  out.reserve(placings.size());
  // With fewer than two players, even the deviation does not grow.
  if (placings.size() < 2) {
    for (const auto& p : placings) out.push_back(p.before);
    return out;
  }
  for (std::size_t i = 0; i < placings.size(); ++i) {
    std::vector<Game> games;
    games.reserve(placings.size() - 1);
    for (std::size_t j = 0; j < placings.size(); ++j) {
      if (j == i) continue;
      const int mine = placings[i].rank;
      const int theirs = placings[j].rank;
      // Ranks 1, 2, 2: the first scores 1 against both; the other two score 0 against the first
      // and 0.5 against each other.
      games.push_back({placings[j].before, mine < theirs ? 1.0 : mine == theirs ? 0.5 : 0.0});
    }
    // Every game uses the `before` ratings, so the order of `placings` changes nothing but the
    // order of the output.
    out.push_back(update(placings[i].before, games, tau));
  }
  return out;
}

}  // namespace vq::ratings
