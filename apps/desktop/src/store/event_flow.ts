import type { WindowEvent } from '../bridge';
import { texts } from '../texts';
import type { BatchTracker } from '../transfers/batch';
import { applyNativeEvent, parseNativeEvent, type NativeEvent } from './native_event';
import type { NotificationFlow } from './notification_flow';
import type { PageStore } from './page_store';
import type { QuitFlow } from './quit_flow';
import type { RefreshFlow } from './refresh_flow';
import type { PageState } from './state';
import type { StopFlow } from './stop_flow';

export interface EventFlowParts {
  store: PageStore;
  stop: StopFlow;
  quit: QuitFlow;
  refresh: RefreshFlow;
  notifications: NotificationFlow;
  batches: BatchTracker;
}

const busy = (state: PageState) => !!state.snapshot?.service.transfers.some((transfer) => transfer.state === 'active');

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
    const commit = () => {
      if (next !== store.state) store.update(next);
      next = store.state;
    };
    for (const { name, payload } of events) {
      const event = parseNativeEvent(name, payload);
      if (!event) continue;
      if (event.name !== 'transfer-updated' && event.name !== 'sessions-changed') {
        // Its flow reads and writes the state: it sees every event before it.
        commit();
        runFlowOf(event);
        next = store.state;
        continue;
      }
      runFlowOf(event);
      const applied = applyNativeEvent(next, event);
      if (busy(applied) === busy(next)) {
        next = applied;
        continue;
      }
      // The followers still see each moment the service falls idle or gets
      // busy again: stopping after a batch waits for the last transfer's end.
      commit();
      next = applyNativeEvent(next, event);
    }
    commit();
  }

  return { onEvent: (name: string, payload: unknown) => onEvents([{ name, payload }]), onEvents };
}
