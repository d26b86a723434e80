// Keeps the search on screen up to date while an index run adds files: fed
// every "index" event, it calls refresh as soon as files start to arrive
// and then at most once per `every` ms while more come, the last call after
// the latest arrival, so what the run read last is shown too. A hidden page
// asks nothing and catches up when it is shown again.
export function followArrivals(refresh, every = 2500) {
  let seen = null; // what the last event said of the files read
  let last = -Infinity; // when refresh was last called
  let timer = null;
  let owed = false; // files arrived while the page was hidden

  const fire = () => {
    timer = null;
    if (document.hidden) {
      owed = true;
      return;
    }
    last = performance.now();
    refresh();
  };
  const arrived = () => {
    if (timer) return;
    timer = setTimeout(fire, Math.max(0, last + every - performance.now()));
  };
  document.addEventListener("visibilitychange", () => {
    if (!document.hidden && owed) {
      owed = false;
      arrived();
    }
  });

  return {
    index(state) {
      const reading = state?.running && (state.phase === "reading" || state.phase === "deepening");
      const now = reading ? `${state.phase} ${state.done ?? 0}` : null;
      if (now && now !== seen && (state.done ?? 0) > 0) arrived();
      seen = now;
    },
    // The run is over and the search is asked again anyway.
    finished() {
      clearTimeout(timer);
      timer = null;
      owed = false;
      seen = null;
    },
  };
}
