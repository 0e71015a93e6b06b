// The timing of a replay's playback, without the DOM: the moments of the recorded moves,
// stepping from move to move, and the clock of a playback at a chosen speed.

export const SPEEDS = Object.freeze([0.25, 0.5, 1, 2, 4]);

// The recorded events in time order (equal times keep the file's order).
export function sortedEvents(events) {
  return (events ?? []).map((e, i) => ({ ...e, t: Number(e.t) || 0, i })).sort((a, b) => a.t - b.t || a.i - b.i);
}

// The distinct moments of every player's moves, ascending.
export function moveTimes(events) {
  return [...new Set(sortedEvents(events).filter((e) => e.type === "MOVE").map((e) => e.t))];
}

// The moment one move on from t (dir 1) or one move back (dir -1); stays within 0..duration.
// Stepping back from the first move goes to the start.
export function stepTime(times, t, dir, duration) {
  if (dir > 0) {
    const next = times.find((m) => m > t);
    return next === undefined ? duration : next;
  }
  let prev = 0;
  for (const m of times) if (m < t) prev = m;
  return prev;
}

// The replay's time after `realMs` of playback at `speed`, from t, stopping at the end.
export function advance(t, realMs, speed, duration) {
  return Math.min(duration, Math.max(0, t + Math.max(0, realMs) * speed));
}
