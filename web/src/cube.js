// One puzzle on screen: cubing's 3D TwistyPlayer, the scramble as setup and the moves as alg.
import { Alg } from "cubing/alg";
import { TwistyPlayer } from "cubing/twisty";
import { PuzzleModel, puzzleId } from "./puzzle.js";

const models = new Map();

// The puzzle model of a size code, loaded once.
export function modelFor(cubeSize) {
  const key = Number(cubeSize);
  if (!models.has(key)) models.set(key, PuzzleModel.load(key));
  return models.get(key);
}

export class CubeView {
  constructor(cubeSize, label, settings = {}) {
    this.cubeSize = Number(cubeSize);
    this.scramble = "";
    this.moves = [];
    this.element = document.createElement("figure");
    this.element.className = "cube";
    this.element.dataset.player = label;
    this.element.dataset.moves = "0";
    this.player = new TwistyPlayer({
      puzzle: puzzleId(cubeSize),
      alg: "",
      background: "none",
      controlPanel: "none",
      visualization: "3D",
      hintFacelets: settings.hint_facelets === "none" ? "none" : "floating", // on unless turned off
      experimentalDragInput: "auto", // a drag turns the view around the puzzle
      tempoScale: 4,
    });
    this.caption = document.createElement("figcaption");
    this.name = document.createElement("strong");
    this.name.textContent = label;
    this.status = document.createElement("span");
    this.status.className = "cube-status";
    this.last = document.createElement("code");
    this.last.className = "cube-moves";
    this.caption.append(this.name, this.status, this.last);
    this.element.append(this.player, this.caption);
    this.ready = modelFor(cubeSize);
  }

  setScramble(scramble) {
    this.scramble = scramble || "";
    this.moves = [];
    this.player.experimentalSetupAlg = this.scramble;
    this.player.alg = "";
    this.#shown();
  }

  setStatus(text, kind = "") {
    this.status.textContent = text;
    this.element.dataset.state = kind;
  }

  // Adds one action as sent on the wire; returns false for an action the puzzle does not know.
  async push(action) {
    const model = await this.ready;
    if (!model.accepts(action)) return false;
    this.moves.push(action);
    try {
      for (const move of new Alg(action).experimentalLeafMoves()) {
        if (move.amount !== 0) this.player.experimentalAddMove(move, { cancel: false });
      }
    } catch {
      this.player.alg = this.moves.join(" ");
    }
    this.#shown();
    return true;
  }

  // Shows exactly these moves after the scramble, without animation.
  show(moves) {
    this.moves = [...moves];
    this.player.alg = this.moves.join(" ");
    this.player.timestamp = "end";
    this.#shown();
  }

  async isSolved() {
    const model = await this.ready;
    return model.isSolved(model.pattern(this.scramble, this.moves));
  }

  #shown() {
    this.element.dataset.moves = String(this.moves.length);
    this.last.textContent = this.moves.slice(-12).join(" ");
  }
}
