// Short sounds made with the Web Audio API (no audio files): the countdown's ticks, the
// inspection calls and the finish. A setting kept in the browser turns them on; they are off
// by default in a browser driven by automation (tests), and on otherwise. The audio starts
// only after a key press or a click on the page, as browsers' autoplay rules require.

const SOUND_KEY = "velquar.sound";

// name -> the tones played one after another: frequency in Hz, length in ms.
export const TONES = Object.freeze({
  tick: [{ hz: 660, ms: 80 }],
  go: [{ hz: 990, ms: 160 }],
  call: [{ hz: 880, ms: 110 }, { hz: 0, ms: 60 }, { hz: 880, ms: 110 }],
  warn: [{ hz: 440, ms: 180 }, { hz: 0, ms: 60 }, { hz: 330, ms: 260 }],
  finish: [{ hz: 523, ms: 110 }, { hz: 659, ms: 110 }, { hz: 784, ms: 220 }],
});

// Whether sounds are on: the saved choice, else on unless the browser is automated.
export function soundOn(saved, automated) {
  if (saved === "on") return true;
  if (saved === "off") return false;
  return !automated;
}

export class Sounds {
  constructor({ storage = globalThis.localStorage, automated = Boolean(globalThis.navigator?.webdriver) } = {}) {
    this.storage = storage;
    this.on = soundOn(storage?.getItem(SOUND_KEY) ?? null, automated);
    this.context = null;
    this.played = []; // the last sounds asked for while on, for a look from the console
  }

  setOn(on) {
    this.on = Boolean(on);
    this.storage?.setItem(SOUND_KEY, this.on ? "on" : "off");
    if (this.on) this.unlock();
  }

  // Called from a user's gesture: creates or resumes the audio context.
  unlock() {
    if (!this.on) return;
    const Context = globalThis.AudioContext ?? globalThis.webkitAudioContext;
    if (!Context) return;
    try {
      this.context ??= new Context();
      if (this.context.state === "suspended") this.context.resume().catch(() => {});
    } catch {
      this.context = null;
    }
  }

  play(name) {
    const tones = TONES[name];
    if (!this.on || !tones) return false;
    this.played = [...this.played.slice(-19), name];
    const ctx = this.context;
    if (!ctx || ctx.state !== "running") return false;
    let at = ctx.currentTime + 0.01;
    for (const { hz, ms } of tones) {
      const end = at + ms / 1000;
      if (hz > 0) {
        const osc = ctx.createOscillator();
        const gain = ctx.createGain();
        osc.frequency.value = hz;
        gain.gain.setValueAtTime(0.0001, at);
        gain.gain.exponentialRampToValueAtTime(0.2, at + 0.01);
        gain.gain.exponentialRampToValueAtTime(0.0001, end);
        osc.connect(gain).connect(ctx.destination);
        osc.start(at);
        osc.stop(end + 0.02);
      }
      at = end;
    }
    return true;
  }
}

export const sounds = new Sounds();

// The header's checkbox: checked while sounds are on.
export function wireSoundToggle(box) {
  box.checked = sounds.on;
  box.addEventListener("change", () => sounds.setOn(box.checked));
  for (const type of ["pointerdown", "keydown"]) document.addEventListener(type, () => sounds.unlock(), { capture: true });
}
