// Listeners a view adds live as long as its element stays in the host: once
// the element has been shown and then leaves, every stop function runs.
export function whileShown(element, host, stops) {
  let seen = element.isConnected;
  const observer = new MutationObserver(() => {
    if (element.isConnected) {
      seen = true;
      return;
    }
    if (!seen) return;
    observer.disconnect();
    for (const stop of stops.splice(0)) stop();
  });
  observer.observe(host, { childList: true });
  return observer;
}
