import type { Timers } from '../transfers/batch';

export const globalTimers: Timers = {
  setTimeout: (callback, ms) => setTimeout(callback, ms),
  clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

// One timer slot: at most one pending callback at a time.
export interface TimerSlot {
  readonly running: boolean;
  start(ms: number, callback: () => void): void;
  cancel(): void;
}

export function createTimerSlot(timers: Timers): TimerSlot {
  let handle: unknown = null;
  const cancel = () => {
    if (handle !== null) timers.clearTimeout(handle);
    handle = null;
  };
  return {
    get running() {
      return handle !== null;
    },
    start(ms, callback) {
      cancel();
      handle = timers.setTimeout(() => {
        handle = null;
        callback();
      }, ms);
    },
    cancel,
  };
}
