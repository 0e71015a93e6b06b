// The WebSocket connection to the server: one text frame is one protocol message.
// It reconnects with a growing pause after every loss and keeps the presence alive with PING.

const PING_EVERY_MS = 30000;
const FIRST_RETRY_MS = 500;
const LAST_RETRY_MS = 15000;

export class Connection {
  constructor(url, { onOpen, onMessage, onState }) {
    this.url = url;
    this.onOpen = onOpen;
    this.onMessage = onMessage;
    this.onState = onState;
    this.ws = null;
    this.retries = 0;
    this.retryTimer = null;
    this.pingTimer = null;
    this.reopening = false;
  }

  get open() {
    return this.ws?.readyState === WebSocket.OPEN;
  }

  connect() {
    clearTimeout(this.retryTimer);
    this.onState("connecting");
    const ws = new WebSocket(this.url);
    this.ws = ws;
    ws.onopen = () => {
      this.retries = 0;
      this.onState("connected");
      this.pingTimer = setInterval(() => this.send("PING"), PING_EVERY_MS);
      this.onOpen();
    };
    ws.onmessage = (event) => {
      let msg;
      try {
        msg = JSON.parse(event.data);
      } catch {
        return;
      }
      if (msg && typeof msg === "object" && typeof msg.type === "string") this.onMessage(msg);
    };
    ws.onclose = () => {
      if (this.ws !== ws) return;
      clearInterval(this.pingTimer);
      this.ws = null;
      if (this.reopening) {
        this.reopening = false;
        this.retries = 0;
        this.connect();
        return;
      }
      const delay = Math.min(LAST_RETRY_MS, FIRST_RETRY_MS * 2 ** this.retries) * (0.75 + Math.random() * 0.5);
      this.retries += 1;
      this.onState("disconnected", Math.round(delay));
      this.retryTimer = setTimeout(() => this.connect(), delay);
    };
  }

  // Ends this connection on purpose (after a logout) and opens a new one at once: no loss to
  // report and no pause before it.
  reopen() {
    if (!this.ws) {
      this.connect();
      return;
    }
    this.reopening = true;
    this.ws.close();
  }

  // Sends one message; false when the connection is down.
  send(type, payload = {}, roomId = null) {
    if (!this.open) return false;
    this.ws.send(JSON.stringify({ type, room_id: roomId, payload }));
    return true;
  }
}

export function socketUrl() {
  const scheme = location.protocol === "https:" ? "wss:" : "ws:";
  return `${scheme}//${location.host}/ws`;
}
