import type { WindowEvent } from '../bridge';
import { texts } from '../texts';
import type { BatchTracker } from '../transfers/batch';
import { TransferRun } from '../transfers/apply';
import { applyNativeEvent, parseNativeEvent, withService, type NativeEvent } from './native_event';
import type { NotificationFlow } from './notification_flow';
import type { PageStore } from './page_store';
import type { QuitFlow } from './quit_flow';
import type { RefreshFlow } from './refresh_flow';
import type { StopFlow } from './stop_flow';

export interface EventFlowParts {
  store: PageStore;
  stop: StopFlow;
  quit: QuitFlow;
  refresh: RefreshFlow;
  notifications: NotificationFlow;
  batches: BatchTracker;
}

// The window's events: each one first sets its flow going, then changes the
// state as applyNativeEvent says. A batch of session and transfer events
// changes the state once: under a phone's flood a batch holds hundreds of
// them, and every change reruns the derived state and its followers.
export function createEventFlow({ store, stop, quit, refresh, notifications, batches }: EventFlowParts) {
  function runFlowOf(event: NativeEvent): void {
    switch (event.name) {
      case 'stop-requested':
        void stop.stopFlow(false);
        return;
      case 'quit-requested':
        void quit.quitFlow(false, false);
        return;
      case 'service-status-changed':
        refresh.refreshSoon(false);
        return;
      case 'network-changed':
        if (event.payload.available === false) {
          void notifications.notifyUser(texts.networkLostTitle, texts.networkLostBody);
        }
        refresh.refreshSoon(true);
        return;
      case 'transfer-updated':
        batches.onTransfer(event.payload);
        return;
      case 'sessions-changed':
        return;
    }
  }

  function onEvents(events: readonly WindowEvent[]): void {
    let next = store.state;
    let run: TransferRun | null = null;
    // The run's transfers go into the state before anything else reads it.
    const endRun = () => {
      if (run && next.snapshot) next = withService(next, next.snapshot, run.status());
      run = null;
    };
    const commit = () => {
      endRun();
      if (next !== store.state) store.update(next);
      next = store.state;
    };
    for (const { name, payload } of events) {
      const event = parseNativeEvent(name, payload);
      if (!event) continue;
      if (event.name === 'transfer-updated') {
        runFlowOf(event);
        if (!next.snapshot) continue;
        run ??= new TransferRun(next.snapshot.service);
        if (run.flips(event.payload)) {
          // The followers still see each moment the service falls idle or
          // gets busy again: stopping after a batch waits for the last end.
          commit();
          if (!next.snapshot) continue;
          run = new TransferRun(next.snapshot.service);
        }
        run.apply(event.payload);
        continue;
      }
      if (event.name === 'sessions-changed') {
        endRun();
        next = applyNativeEvent(next, event);
        continue;
      }
      // Its flow reads and writes the state: it sees every event before it.
      commit();
      runFlowOf(event);
      next = store.state;
    }
    commit();
  }

  return { onEvent: (name: string, payload: unknown) => onEvents([{ name, payload }]), onEvents };
}
