import type { CommandClient } from '../commands';
import type { Timers } from '../transfers/batch';
import type { LoadingFlow } from './loading_flow';
import { showFailure } from './notice';
import type { PageStore } from './page_store';
import { createRequestCounter } from './request_counter';
import type { Derived, PageState } from './state';
import { createTimerSlot } from './timer_slot';

export const pollMs = 30_000;
export const coalesceMs = 200;

export type RefreshFlow = ReturnType<typeof createRefreshFlow>;

// Keeps the service status and the network list current: on events, at most
// once per 200 ms, and every 30 s while the service runs.
export function createRefreshFlow(store: PageStore, commands: CommandClient, loading: LoadingFlow, timers: Timers) {
  const statusRequests = createRequestCounter();
  const networkRequests = createRequestCounter();
  const pollTimer = createTimerSlot(timers);
  const refreshTimer = createTimerSlot(timers);
  let networksStale = false;
  let polling = false;

  async function refreshService(): Promise<void> {
    if (!loading.isLoaded()) {
      await loading.loadSnapshot(true);
      return;
    }
    const number = statusRequests.next();
    try {
      const service = await commands.getServiceStatus();
      if (!statusRequests.isLatest(number)) return;
      store.update((state) => (state.snapshot ? { snapshot: { ...state.snapshot, service } } : {}));
    } catch (failure) {
      if (statusRequests.isLatest(number)) showFailure(store, failure);
    }
  }

  // The adapters come only with the whole snapshot; of it only the network
  // list is taken, so that the draft, the baseline and the notice stay.
  async function refreshNetworks(): Promise<void> {
    if (!loading.isLoaded()) return;
    const number = networkRequests.next();
    try {
      const { networks } = await commands.getAppSnapshot();
      if (!networkRequests.isLatest(number)) return;
      store.update((state) => (state.snapshot ? { snapshot: { ...state.snapshot, networks } } : {}));
    } catch (failure) {
      if (networkRequests.isLatest(number)) showFailure(store, failure);
    }
  }

  // Events come in bursts: the first one of a burst schedules the one read.
  function refreshSoon(networksChanged: boolean): void {
    if (networksChanged) networksStale = true;
    if (refreshTimer.running) return;
    refreshTimer.start(coalesceMs, () => {
      void refreshService();
      if (!networksStale) return;
      networksStale = false;
      void refreshNetworks();
    });
  }

  function followPolling(_state: PageState, derived: Derived): void {
    if (!derived.running) {
      polling = false;
      pollTimer.cancel();
      return;
    }
    if (polling) return;
    polling = true;
    schedulePoll();
  }

  // The next poll is counted from the end of the last one.
  function schedulePoll(): void {
    pollTimer.start(pollMs, () => {
      void refreshService().finally(() => {
        if (polling && store.derived.running && !store.disposed) schedulePoll();
      });
    });
  }

  return {
    refreshService,
    refreshNetworks,
    refreshSoon,
    followPolling,
    dispose() {
      pollTimer.cancel();
      refreshTimer.cancel();
    },
  };
}
