import type { CommandClient } from '../commands';
import { texts } from '../texts';
import { batchMergeMs, type Timers } from '../transfers/batch';
import { showFailure, showNotice } from './notice';
import { endOperation } from './operation';
import type { PageStore } from './page_store';
import type { RefreshFlow } from './refresh_flow';
import type { Derived, PageState } from './state';
import { createTimerSlot } from './timer_slot';

export const stopAfterBatchMs = batchMergeMs;

export type StopAfterBatchFlow = ReturnType<typeof createStopAfterBatchFlow>;

// Stops the service once the running batch has ended: 750 ms after its last
// transfer, unless another one starts in between. It holds only for the
// service it was armed on.
export function createStopAfterBatchFlow(
  store: PageStore,
  commands: CommandClient,
  refresh: RefreshFlow,
  timers: Timers,
) {
  const stopTimer = createTimerSlot(timers);
  let armedServiceId: string | null = null;
  let lastObserved: { serviceId: string | null; active: number } = { serviceId: null, active: 0 };
  let autoStopInProgress = false;

  function onStopAfterBatchChange(on: boolean): void {
    if (!on) {
      disarm();
      return;
    }
    const { running, status, activeTransfers } = store.derived;
    if (!running || !status.serviceId || activeTransfers.length === 0) return;
    armedServiceId = status.serviceId;
    lastObserved = { serviceId: status.serviceId, active: activeTransfers.length };
    store.update({ stopAfterBatch: true });
  }

  function disarm(): void {
    stopTimer.cancel();
    armedServiceId = null;
    if (store.state.stopAfterBatch) store.update({ stopAfterBatch: false });
  }

  function watchStopAfterBatch(state: PageState, derived: Derived): Partial<PageState> | void {
    const { running, status, activeTransfers } = derived;
    const active = activeTransfers.length;
    const serviceId = status.serviceId;
    const before = lastObserved;
    lastObserved = { serviceId, active };
    const armed = state.stopAfterBatch && armedServiceId !== null && armedServiceId === serviceId;
    if (!running || !armed) {
      stopTimer.cancel();
      armedServiceId = null;
      return state.stopAfterBatch ? { stopAfterBatch: false } : undefined;
    }
    if (active > 0) {
      stopTimer.cancel();
      return;
    }
    const batchEnded = before.serviceId === serviceId && before.active > 0;
    if (batchEnded && !stopTimer.running && !autoStopInProgress) {
      stopTimer.start(stopAfterBatchMs, () => void autoStop());
    }
  }

  async function autoStop(): Promise<void> {
    autoStopInProgress = true;
    armedServiceId = null;
    store.update({ stopAfterBatch: false, operation: 'stop', notice: null });
    try {
      await commands.stopService(false);
      await refresh.refreshService();
      showNotice(store, 'info', texts.stoppedAfterBatch);
    } catch (failure) {
      showFailure(store, failure);
    } finally {
      autoStopInProgress = false;
      endOperation(store);
    }
  }

  return { onStopAfterBatchChange, disarm, watchStopAfterBatch, dispose: () => stopTimer.cancel() };
}
