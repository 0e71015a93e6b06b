// Times as the client shows them.

// 83450 -> "1:23.45", 9120 -> "9.12"
export function formatTime(ms) {
  const cs = Math.max(0, Math.floor(Number(ms) / 10));
  const minutes = Math.floor(cs / 6000);
  const seconds = Math.floor((cs % 6000) / 100);
  const hundredths = String(cs % 100).padStart(2, "0");
  return minutes ? `${minutes}:${String(seconds).padStart(2, "0")}.${hundredths}` : `${seconds}.${hundredths}`;
}
