// A stand-in for the server's web door, for servers built without it: serves the bundled
// client, the saved replays and a WebSocket whose text frames are the server's TCP lines.
import { createReadStream, readdirSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { connect } from "node:net";
import { extname, join, normalize, relative, sep } from "node:path";
import { WebSocketServer } from "ws";

const TYPES = { ".html": "text/html; charset=utf-8", ".js": "text/javascript", ".css": "text/css", ".json": "application/json", ".png": "image/png", ".txt": "text/plain" };

function inside(root, rel) {
  const full = normalize(join(root, rel));
  return full === root || full.startsWith(root + sep) ? full : null;
}

function listReplays(root) {
  const out = [];
  const walk = (dir) => {
    let entries = [];
    try {
      entries = readdirSync(dir, { withFileTypes: true });
    } catch {
      return;
    }
    for (const e of entries) {
      const full = join(dir, e.name);
      if (e.isDirectory()) walk(full);
      else if (e.name.endsWith(".json")) {
        const st = statSync(full);
        out.push({ path: relative(root, full).split(sep).join("/"), bytes: st.size, modified: Math.floor(st.mtimeMs) });
      }
    }
  };
  walk(root);
  return out.sort((a, b) => b.modified - a.modified);
}

function sendFile(res, file) {
  let st;
  try {
    st = statSync(file);
  } catch {
    st = null;
  }
  if (!st?.isFile()) {
    res.writeHead(404, { "content-type": "text/plain" }).end("not found");
    return;
  }
  res.writeHead(200, { "content-type": TYPES[extname(file)] ?? "application/octet-stream", "content-length": st.size });
  createReadStream(file).pipe(res);
}

export function startBridge({ port, tcpPort, webDir, replayDir }) {
  const http = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, "http://x").pathname);
    if (path === "/replays/" || path === "/replays") {
      res.writeHead(200, { "content-type": "application/json" }).end(JSON.stringify(listReplays(replayDir)));
      return;
    }
    const root = path.startsWith("/replays/") ? replayDir : webDir;
    const rel = path.startsWith("/replays/") ? path.slice("/replays/".length) : path === "/" ? "index.html" : path.slice(1);
    const file = inside(root, rel);
    if (!file) res.writeHead(404).end();
    else sendFile(res, file);
  });
  const wss = new WebSocketServer({ server: http, path: "/ws" });
  wss.on("connection", (ws) => {
    const tcp = connect(tcpPort, "127.0.0.1");
    let buffer = "";
    const pending = [];
    tcp.setEncoding("utf8");
    tcp.on("connect", () => {
      for (const line of pending.splice(0)) tcp.write(line);
    });
    tcp.on("data", (chunk) => {
      buffer += chunk;
      let nl;
      while ((nl = buffer.indexOf("\n")) >= 0) {
        const line = buffer.slice(0, nl).replace(/\r$/, "");
        buffer = buffer.slice(nl + 1);
        if (line && ws.readyState === ws.OPEN) ws.send(line);
      }
    });
    tcp.on("close", () => ws.close());
    tcp.on("error", () => ws.close());
    ws.on("message", (data) => {
      const line = `${data.toString().replace(/\n/g, " ")}\n`;
      if (tcp.connecting) pending.push(line);
      else tcp.write(line);
    });
    ws.on("close", () => tcp.destroy());
  });
  return new Promise((resolve) => http.listen(port, "127.0.0.1", () => resolve({ close: () => new Promise((r) => { for (const c of wss.clients) c.terminate(); wss.close(); http.close(() => r()); }) })));
}
