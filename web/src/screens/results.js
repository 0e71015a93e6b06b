// The results table under the battle, filled when the battle ends.
import { MSG } from "../protocol.js";
import { inMyRoom } from "../session.js";
import { $, fillResults, setPhase } from "../ui.js";

export const handlers = {
  [MSG.BATTLE_RESULT]: (p, msg) => {
    if (!inMyRoom(msg)) return;
    setPhase("result", "Results");
    fillResults($("results").querySelector("tbody"), p.results);
    $("results").hidden = false;
  },
};
