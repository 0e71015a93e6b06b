/*
 * Builds what the web door answers without touching sockets: the WebSocket origin rule, the
 * mapping of a percent-encoded URL path onto a regular file below a folder, content types by
 * extension, the /healthz JSON, the Prometheus text and the replay listing. The health and metrics
 * builders read a snapshot from the core (status(), metrics(), scramble_sources()) plus the
 * DoorCounts the caller gathers, and render it fresh on each call. Family keeps a reference to the
 * output string, so every sample of a family must be written before the next family is opened.
 * ReplayIndex is the one stateful piece: it caches its JSON between calls.
 */
#include "net/http_routes.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fmt/format.h>
#include <system_error>

#include "base/json_text.h"
#include "models/room_info.h"
#include "scramble/generator_bridge.h"
#include "scramble/scramble.h"
#include "services/velquar_server.h"

namespace vq::net {
namespace fs = std::filesystem;

namespace {

// ASCII-only lowercasing; the cast to unsigned char keeps bytes above 127 from reaching tolower as
// negative values.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// "host:port" of an origin such as "http://example.org:8080", with the scheme's default port
// left out; empty when it is not of that form.
std::string origin_authority(std::string_view origin) {
  const std::string o = lower(origin);
  std::string_view rest = o;
  std::string default_port;
  if (rest.rfind("http://", 0) == 0) {
    rest.remove_prefix(7);
    default_port = ":80";
  } else if (rest.rfind("https://", 0) == 0) {
    rest.remove_prefix(8);
    default_port = ":443";
  } else {
    return {};
  }
  // Any slash after the scheme (a path, or a trailing slash the caller has not trimmed) makes the
  // origin unusable here. origin_allowed trims trailing slashes before calling.
  if (rest.find('/') != std::string_view::npos) return {};
  std::string a(rest);
  if (a.size() > default_port.size() && a.compare(a.size() - default_port.size(), default_port.size(), default_port) == 0)
    a.resize(a.size() - default_port.size());
  return a;
}

std::string trim_slash(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// Returns -1 for any character that is not a hex digit; resolve_under treats that as a bad escape.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Writes a label value with the exposition format's escapes.
std::string label(std::string_view v) {
  // Escapes only backslash, double quote and line feed. For example a"b becomes a\"b, so a message
  // type with a quote cannot end the label value early.
  std::string out;
  for (char c : v) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

// One metric family: its help and type lines, then its samples.
class Family {
 public:
  // The HELP and TYPE lines are written at once, in the constructor, so a family with no samples
  // still appears in the output with just its header.
  Family(std::string& out, std::string_view name, std::string_view type, std::string_view help)
      : out_(out), name_(name) {
    out_ += fmt::format("# HELP {} {}\n# TYPE {} {}\n", name, help, name, type);
  }
  // Output has the form name+suffix{labels} value, with the braces left out when labels is empty.
  // For example, name velquar_handler_seconds, suffix _bucket and labels le="0.1" give
  // velquar_handler_seconds_bucket{le="0.1"} 3.
  template <typename V>
  Family& sample(V value, std::string_view labels = {}, std::string_view suffix = {}) {
    if (labels.empty()) {
      out_ += fmt::format("{}{} {}\n", name_, suffix, value);
    } else {
      out_ += fmt::format("{}{}{{{}}} {}\n", name_, suffix, labels, value);
    }
    return *this;
  }

 private:
  std::string& out_;
  // A view only: the name passed to the constructor must outlive the Family. Every caller passes a
  // literal.
  std::string_view name_;
};

// Gives the label text for a state; "unknown" covers any value outside the listed cases, such as
// an index cast from a longer array.
const char* state_name(RoomState s) {
  switch (s) {
    case RoomState::WAITING: return "waiting";
    case RoomState::COUNTDOWN: return "countdown";
    case RoomState::INSPECTION: return "inspection";
    case RoomState::SOLVING: return "solving";
    case RoomState::RESULT: return "result";
  }
  return "unknown";
}

bool battle_in_progress(RoomState s) {
  return s == RoomState::COUNTDOWN || s == RoomState::INSPECTION || s == RoomState::SOLVING;
}

// Size codes the generator may serve, in a stable order.
constexpr std::array<int, 9> PUZZLE_CODES = {2, 3, 4, 5, 6, 7, -1, -2, -3};

}  // namespace

// An empty Origin is allowed outright. Otherwise the explicit list is tried first, with case and
// trailing slashes ignored, and then the same-origin test against Host.
bool origin_allowed(std::string_view origin, std::string_view host, const std::vector<std::string>& allowed) {
  if (origin.empty()) return true;
  const std::string o = trim_slash(lower(origin));
  for (const std::string& a : allowed) {
    if (trim_slash(lower(a)) == o) return true;
  }
  const std::string authority = origin_authority(o);
  // An origin that is not plain http(s) with no path, or a request with no Host header, can only
  // pass through the explicit list.
  if (authority.empty() || host.empty()) return false;
  std::string h = lower(host);
  // The Host header leaves the default port out as well; compare both ways.
  if (authority == h) return true;
  for (std::string_view port : {":80", ":443"}) {
    if (h.size() > port.size() && h.compare(h.size() - port.size(), port.size(), port) == 0 &&
        authority == h.substr(0, h.size() - port.size()))
      return true;
  }
  return false;
}

// Works in two passes. The first decodes escapes and refuses bad bytes. The second walks the
// decoded path one segment at a time, checking each partial path on disk, so a symbolic link or a
// non-folder anywhere along the way stops the walk.
Resolved resolve_under(const fs::path& root, std::string_view relative) {
  Resolved r;
  // An empty path returns not_found, not refused. The session maps "/" to "index.html" before
  // calling.
  if (relative.empty()) return r;
  if (relative.front() == '/') {
    r.check = PathCheck::refused;
    return r;
  }
  std::string decoded;
  for (std::size_t i = 0; i < relative.size(); ++i) {
    char c = relative[i];
    if (c == '%') {
      // A '%' needs two more characters. For "ab%4" (size 4, i 2), i+2 is 4, which is not below 4,
      // so the escape is refused.
      if (i + 2 >= relative.size()) {
        r.check = PathCheck::refused;
        return r;
      }
      const int hi = hex_value(relative[i + 1]);
      const int lo = hex_value(relative[i + 2]);
      if (hi < 0 || lo < 0) {
        r.check = PathCheck::refused;
        return r;
      }
      // Example: "%2e" gives '.', so "%2e%2e/x" decodes to "../x" and the segment check below
      // refuses it. The check runs on the decoded text, after every escape is resolved.
      c = static_cast<char>(hi * 16 + lo);
      // An encoded slash would hide a separator from the segment check below.
      if (c == '/' || c == '\\') {
        r.check = PathCheck::refused;
        return r;
      }
      i += 2;
    }
    // This test comes after decoding, so it also catches "%00" and "%5C", and not just literal NUL
    // or backslash bytes.
    if (c == '\\' || c == '\0') {
      r.check = PathCheck::refused;
      return r;
    }
    decoded += c;
  }
  fs::path path = root;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = decoded.find('/', start);
    const std::string segment = decoded.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    // An empty segment comes from a leading, doubled or trailing slash, so "dir/" and "a//b" are
    // refused and never reach a folder.
    if (segment.empty() || segment == "." || segment == "..") {
      r.check = PathCheck::refused;
      return r;
    }
    // Hidden names (a file being written, a tool's folder) are not served.
    if (segment.front() == '.') return r;
    // Each segment is appended and checked before the next one, so an intermediate folder must
    // exist and be a real folder.
    path /= segment;
    std::error_code ec;
    // symlink_status does not follow links, which lets a link be seen and refused instead of
    // resolved to its target.
    const fs::file_status st = fs::symlink_status(path, ec);
    if (ec || !fs::exists(st)) return r;  // not found
    if (fs::is_symlink(st)) {
      r.check = PathCheck::refused;
      return r;
    }
    if (slash == std::string::npos) {
      // The last segment must be a regular file. A folder there gives not_found, so folders are
      // never listed.
      if (!fs::is_regular_file(st)) return r;
      r.check = PathCheck::found;
      r.path = path;
      return r;
    }
    if (!fs::is_directory(st)) return r;
    start = slash + 1;
  }
}

// Looked up by the lowercased last extension only: "app.JS" gets the JavaScript type, "a.tar.gz"
// is matched on ".gz" and falls through, and a name with no extension gets
// application/octet-stream.
std::string content_type_for(const fs::path& file) {
  static const std::array<std::pair<const char*, const char*>, 16> TYPES = {{
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".ico", "image/x-icon"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain; charset=utf-8"},
      {".woff2", "font/woff2"},
      {".webmanifest", "application/manifest+json"},
  }};
  const std::string ext = lower(file.extension().string());
  for (const auto& [e, type] : TYPES) {
    if (ext == e) return type;
  }
  return "application/octet-stream";
}

// Fixed HTML served at / when the web folder is absent. It links the door's own routes.
std::string builtin_index_page() {
  return "<!doctype html>\n<html lang=\"en\">\n<head><meta charset=\"utf-8\"><title>Velquar</title></head>\n"
         "<body>\n<h1>Velquar server</h1>\n<p>The web door is open. The browser client is not installed "
         "beside this server (no <code>web/</code> folder).</p>\n<ul>\n"
         "<li>WebSocket: <code>/ws</code> (one JSON message per text frame)</li>\n"
         "<li><a href=\"/healthz\">/healthz</a></li>\n<li><a href=\"/metrics\">/metrics</a></li>\n"
         "<li><a href=\"/replays/\">/replays/</a></li>\n</ul>\n</body>\n</html>\n";
}

std::string health_json(const VelquarServer& s, const DoorCounts& counts) {
  Json doc = Json::object();
  doc["status"] = "ok";
  doc["version"] = std::string(SERVER_VERSION);
  // Truncated to millisecond precision: 12.34567 s gives floor(12345.67) / 1000 = 12.345.
  doc["uptime_seconds"] = std::floor(counts.uptime_seconds * 1000.0) / 1000.0;
  Json conns = Json::object();
  for (std::size_t d = 0; d < Metrics::DOORS; ++d) conns[Metrics::DOOR_NAMES[d]] = counts.open[d];
  doc["connections"] = conns;
  const CoreStatus status = s.status();
  doc["logged_in_users"] = status.logged_in_users;
  doc["rooms"] = status.rooms;
  std::size_t battles = 0;
  // Sums the rooms whose state index is COUNTDOWN, INSPECTION or SOLVING. The index is cast
  // straight to RoomState, so rooms_by_state must follow the enum's order.
  for (std::size_t i = 0; i < status.rooms_by_state.size(); ++i) {
    if (battle_in_progress(static_cast<RoomState>(i))) battles += status.rooms_by_state[i];
  }
  doc["battles_in_progress"] = battles;
  Json sources = Json::object();
  Json gen = Json::object();
  const scramble::Sources& src = s.scramble_sources();
  gen["available"] = src.has_generator();
  Json pools = Json::object();
  // The pools object stays empty when there is no generator pool. The availability flag is still
  // reported.
  if (const scramble::ScramblePool* pool = src.generator_pool()) {
    for (int code : PUZZLE_CODES) pools[scramble::puzzle_name(code)] = pool->pooled(code);
  }
  gen["pools"] = pools;
  sources[std::string(GENERATOR_NAME)] = gen;
  Json koc = Json::object();
  koc["available"] = src.has_kociemba();
  // The kociemba source reports a single 3x3 pool, which is 0 when that pool does not exist.
  koc["pools"] = Json{{"3x3", src.kociemba_pool() ? src.kociemba_pool()->pooled(3) : 0}};
  sources[scramble::KOCIEMBA_LABEL] = koc;
  // The random source is always reported as available, with no pools.
  sources["random"] = Json{{"available", true}, {"pools", Json::object()}};
  doc["scramble_sources"] = sources;
  doc["scrambler_mode"] = s.config().scrambler_mode;
  return dump_line(doc);
}

// Every family is emitted on each call, even when a map holds no entries, so scrapers always see
// the HELP and TYPE lines. Labels that come from runtime strings pass through label(). Fixed ones
// are written in place.
std::string metrics_text(const VelquarServer& s, const DoorCounts& counts) {
  const Metrics& m = s.metrics();
  const CoreStatus status = s.status();
  std::string out;
  // Reserves space up front so the many small appends rarely reallocate. The output can still grow
  // beyond this.
  out.reserve(8192);
  Family(out, "velquar_uptime_seconds", "gauge", "Seconds since the server started.").sample(counts.uptime_seconds);
  {
    Family f(out, "velquar_connections", "gauge", "Open connections by door.");
    for (std::size_t d = 0; d < Metrics::DOORS; ++d)
      f.sample(counts.open[d], fmt::format("door=\"{}\"", Metrics::DOOR_NAMES[d]));
  }
  {
    Family f(out, "velquar_connections_accepted_total", "counter", "Connections accepted by door.");
    for (std::size_t d = 0; d < Metrics::DOORS; ++d)
      f.sample(m.connections_accepted[d], fmt::format("door=\"{}\"", Metrics::DOOR_NAMES[d]));
  }
  Family(out, "velquar_connections_refused_total", "counter", "Sessions refused (ban or per-address limit).")
      .sample(m.connections_refused);
  Family(out, "velquar_logged_in_users", "gauge", "Sessions logged in.").sample(status.logged_in_users);
  Family(out, "velquar_logins_total", "counter", "Successful logins.").sample(m.logins);
  Family(out, "velquar_login_failures_total", "counter", "Refused logins.").sample(m.login_failures);
  {
    Family f(out, "velquar_messages_in_total", "counter", "Protocol messages received by type.");
    for (const auto& [type, n] : m.messages_in) f.sample(n, fmt::format("type=\"{}\"", label(type)));
  }
  {
    Family f(out, "velquar_messages_out_total", "counter", "Protocol messages queued to clients by type.");
    for (const auto& [type, n] : m.messages_out) f.sample(n, fmt::format("type=\"{}\"", label(type)));
  }
  Family(out, "velquar_bytes_in_total", "counter", "Protocol bytes received.").sample(m.bytes_in);
  Family(out, "velquar_bytes_out_total", "counter", "Protocol bytes written to clients.").sample(m.bytes_out);
  Family(out, "velquar_send_overflows_total", "counter", "Sessions dropped for unread output over the bound.")
      .sample(m.send_overflows);
  {
    const auto& by_state = status.rooms_by_state;
    const std::size_t hidden = status.hidden_rooms;
    Family f(out, "velquar_rooms", "gauge", "Rooms by state.");
    for (std::size_t i = 0; i < by_state.size(); ++i)
      f.sample(by_state[i], fmt::format("state=\"{}\"", state_name(static_cast<RoomState>(i))));
    Family(out, "velquar_rooms_hidden", "gauge", "Hidden rooms (matchmaking).").sample(hidden);
    Family b(out, "velquar_battles", "gauge", "Battles by phase.");
    // Starts at index 1, so the first state slot of rooms_by_state is not reported as a battle
    // phase. The velquar_rooms family above includes it.
    for (std::size_t i = 1; i < by_state.size(); ++i)
      b.sample(by_state[i], fmt::format("phase=\"{}\"", state_name(static_cast<RoomState>(i))));
  }
  {
    Family f(out, "velquar_matchmaking_queue_length", "gauge", "Players waiting in matchmaking by puzzle.");
    for (const auto& [size, waiting] : status.queue_lengths)
      f.sample(waiting, fmt::format("puzzle=\"{}\"", label(scramble::puzzle_name(size))));
  }
  Family(out, "velquar_replay_files_written_total", "counter", "Replay files saved.").sample(m.replay_files_written);
  Family(out, "velquar_replay_write_failures_total", "counter", "Replay files that could not be saved.")
      .sample(m.replay_write_failures);
  {
    Family f(out, "velquar_scrambles_total", "counter", "Scrambles handed out by source.");
    for (const auto& [src, n] : m.scrambles_by_source) f.sample(n, fmt::format("source=\"{}\"", label(src)));
  }
  Family(out, "velquar_scramble_fallbacks_total", "counter",
         "Scrambles that did not come from the source the scrambler mode asks for first.")
      .sample(m.scramble_fallbacks);
  {
    Family f(out, "velquar_scramble_pool", "gauge", "Ready scrambles in the background pools.");
    const scramble::Sources& src = s.scramble_sources();
    // Generator pools are sampled only when the pool exists, so this family can have no samples at
    // all.
    if (const scramble::ScramblePool* pool = src.generator_pool()) {
      for (int code : PUZZLE_CODES)
        f.sample(pool->pooled(code),
                 fmt::format("source=\"{}\",puzzle=\"{}\"", GENERATOR_NAME, scramble::puzzle_name(code)));
    }
    if (const scramble::ScramblePool* pool = src.kociemba_pool()) {
      f.sample(pool->pooled(3), "source=\"kociemba\",puzzle=\"3x3\"");
    }
  }
  {
    // The three storage families walk the same map. Each op therefore appears with a count, a
    // total time and a maximum time, in the same order.
    Family c(out, "velquar_storage_operations_total", "counter", "Storage operations by kind.");
    for (const auto& [op, t] : m.storage) c.sample(t.count, fmt::format("op=\"{}\"", label(op)));
    Family sum(out, "velquar_storage_seconds_total", "counter", "Time spent in storage operations by kind.");
    for (const auto& [op, t] : m.storage) sum.sample(t.seconds, fmt::format("op=\"{}\"", label(op)));
    Family mx(out, "velquar_storage_seconds_max", "gauge", "Longest storage operation by kind.");
    for (const auto& [op, t] : m.storage) mx.sample(t.max_seconds, fmt::format("op=\"{}\"", label(op)));
    Family(out, "velquar_storage_commits_total", "counter", "Commits of grouped account jobs.")
        .sample(m.storage_commits);
    Family(out, "velquar_storage_committed_jobs_total", "counter", "Account jobs carried by those commits.")
        .sample(m.storage_committed_jobs);
  }
  Family(out, "velquar_loop_stall_seconds_max", "gauge", "The longest the event loop was late for its probe.")
      .sample(m.worst_stall_seconds);
  {
    Family f(out, "velquar_handler_seconds", "histogram", "Time to handle one request line.");
    // Buckets in this format are cumulative. With per-bucket counts [2, 3] the samples are 2 and
    // then 5, and the +Inf bucket uses the total count, so it also covers observations above the
    // last bound.
    std::uint64_t cumulative = 0;
    for (std::size_t i = 0; i < Histogram::BOUNDS.size(); ++i) {
      cumulative += m.handler_seconds.counts[i];
      f.sample(cumulative, fmt::format("le=\"{}\"", Histogram::BOUNDS[i]), "_bucket");
    }
    f.sample(m.handler_seconds.count, "le=\"+Inf\"", "_bucket");
    f.sample(m.handler_seconds.sum, {}, "_sum");
    f.sample(m.handler_seconds.count, {}, "_count");
  }
  {
    Family f(out, "velquar_http_responses_total", "counter", "HTTP responses by status code.");
    for (const auto& [code, n] : m.http_responses) f.sample(n, fmt::format("code=\"{}\"", code));
  }
  {
    Family f(out, "velquar_websocket_closes_total", "counter", "WebSocket connections the server closed, by close code.");
    for (const auto& [code, n] : m.websocket_closes) f.sample(n, fmt::format("code=\"{}\"", code));
  }
  return out;
}

// The cached text is reused while three things hold: it has been built once, the generation (the
// count of replay files written) is unchanged, and it is less than 5 seconds old. Otherwise the
// folder is walked again.
const std::string& ReplayIndex::json(std::uint64_t generation, std::chrono::steady_clock::time_point now) {
  if (built_ && generation == generation_ && now - built_at_ < std::chrono::seconds(5)) return json_;
  struct Entry {
    std::string path;
    std::uintmax_t bytes;
    long long modified_ms;
  };
  std::vector<Entry> entries;
  std::error_code ec;
  std::size_t scanned = 0;
  // A missing or unreadable folder sets ec, the loop never runs, and an empty list "[]" is cached
  // like any other result. An error partway through the walk ends it, keeping what was gathered.
  fs::recursive_directory_iterator it(root_, fs::directory_options::none, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Counts every entry visited, including folders and hidden names, so a huge tree costs at most
    // MAX_SCANNED steps.
    if (++scanned > MAX_SCANNED) break;
    std::error_code e2;
    const fs::file_status st = it->symlink_status(e2);
    const std::string name = it->path().filename().string();
    if (!name.empty() && name.front() == '.') {
      // Hidden: a replay still being written, or nothing of ours.
      if (fs::is_directory(st)) it.disable_recursion_pending();
      continue;
    }
    if (e2 || !fs::is_regular_file(st)) continue;
    struct stat sb {};
    if (::stat(it->path().c_str(), &sb) != 0) continue;
    // Modification time in milliseconds since the epoch, from whole seconds plus the nanoseconds
    // divided down.
    const long long ms = static_cast<long long>(sb.st_mtim.tv_sec) * 1000 + sb.st_mtim.tv_nsec / 1000000;
    entries.push_back(Entry{it->path().lexically_relative(root_).generic_string(), static_cast<std::uintmax_t>(sb.st_size), ms});
  }
  // Newest first. Equal times are ordered by path, so the listing stays stable between builds.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.modified_ms != b.modified_ms ? a.modified_ms > b.modified_ms : a.path < b.path;
  });
  // The list is cut after sorting, so the kept entries are the newest of those scanned.
  if (entries.size() > MAX_ENTRIES) entries.resize(MAX_ENTRIES);
  Json list = Json::array();
  for (const Entry& e : entries) {
    Json item{{"path", e.path}, {"bytes", e.bytes}, {"modified", e.modified_ms}};
    try {
      (void)dump_line(item);  // a name that is not UTF-8 cannot be listed
    } catch (const std::exception&) {
      continue;
    }
    list.push_back(std::move(item));
  }
  json_ = dump_line(list);
  built_ = true;
  generation_ = generation;
  built_at_ = now;
  return json_;
}

}  // namespace vq::net
