// Numbers the requests of one kind; only the latest one's answer is applied.
export interface RequestCounter {
  next(): number;
  isLatest(number: number): boolean;
}

export function createRequestCounter(): RequestCounter {
  let latest = 0;
  return {
    next() {
      latest += 1;
      return latest;
    },
    isLatest: (number) => number === latest,
  };
}
