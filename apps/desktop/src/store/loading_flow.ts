import type { CommandClient } from '../commands';
import type { Timers } from '../transfers/batch';
import type { AppSnapshot } from '../types';
import { showFailure } from './notice';
import type { PageStore } from './page_store';
import { createRequestCounter } from './request_counter';
import type { PageState } from './state';
import { createTimerSlot } from './timer_slot';

export const retryBaseMs = 1000;
export const maxTimedRetries = 3;

export type LoadingFlow = ReturnType<typeof createLoadingFlow>;

// Reads the whole snapshot: the first load retries on its own a few times
// with growing pauses, then waits for the button.
export function createLoadingFlow(store: PageStore, commands: CommandClient, timers: Timers) {
  const requests = createRequestCounter();
  const retryTimer = createTimerSlot(timers);
  let retryCount = 0;
  let retryKey: unknown[] = [];
  let loaded = false;

  async function loadSnapshot(replaceDraft: boolean): Promise<void> {
    const number = requests.next();
    try {
      const snapshot = await commands.getAppSnapshot();
      if (!requests.isLatest(number)) return;
      loaded = true;
      retryCount = 0;
      store.update((state) => ({
        snapshot,
        draft: replaceDraft || !state.draft ? snapshot.settings : state.draft,
        notice: state.notice?.kind === 'error' ? null : state.notice,
      }));
    } catch (failure) {
      if (requests.isLatest(number)) showFailure(store, failure);
    }
  }

  // The start reads the snapshot it starts from: it takes its settings as the
  // draft and leaves the notice, and a failure ends the start.
  async function loadSnapshotForStart(): Promise<AppSnapshot> {
    const number = requests.next();
    const snapshot = await commands.getAppSnapshot();
    if (requests.isLatest(number)) {
      loaded = true;
      store.update({ snapshot, draft: snapshot.settings });
    }
    return snapshot;
  }

  function retryLoad(): void {
    retryCount = 0;
    void loadSnapshot(true);
  }

  // A new error notice without a snapshot schedules the next try.
  function followRetries(state: PageState): void {
    const { snapshot, notice } = state;
    const key = [snapshot, notice];
    if (key.every((value, index) => value === retryKey[index])) return;
    retryKey = key;
    retryTimer.cancel();
    if (snapshot || notice?.kind !== 'error' || retryCount >= maxTimedRetries) return;
    retryTimer.start(retryBaseMs * 2 ** retryCount, () => {
      retryCount += 1;
      void loadSnapshot(true);
    });
  }

  return {
    loadSnapshot,
    loadSnapshotForStart,
    retryLoad,
    isLoaded: () => loaded,
    followRetries,
    dispose: () => retryTimer.cancel(),
  };
}
