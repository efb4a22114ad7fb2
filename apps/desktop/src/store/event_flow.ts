import { texts } from '../texts';
import type { BatchTracker } from '../transfers/batch';
import { applyNativeEvent, parseNativeEvent, type NativeEvent } from './native_event';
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
// state as applyNativeEvent says.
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

  function onEvent(name: string, payload: unknown): void {
    const event = parseNativeEvent(name, payload);
    if (!event) return;
    runFlowOf(event);
    const next = applyNativeEvent(store.state, event);
    if (next !== store.state) store.update(next);
  }

  return { onEvent };
}
