// The page benchmarks' arithmetic of times: the q-quantile of a run's
// figures (the value at floor(q * n) of the sorted list, the last for q = 1).
export const quantile = (values, q) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
};
