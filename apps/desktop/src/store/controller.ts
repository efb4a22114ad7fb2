import type { CommandClient, Platform } from '../commands';
import { BatchTracker, type Timers } from '../transfers/batch';
import { createAsk } from './ask';
import { createDiagnosticsFlow } from './diagnostics_flow';
import { createDraftFlow } from './draft_flow';
import { createEventFlow } from './event_flow';
import { createLoadingFlow } from './loading_flow';
import { createNotificationFlow } from './notification_flow';
import { createPageStore } from './page_store';
import { createQuitFlow } from './quit_flow';
import { createRefreshFlow } from './refresh_flow';
import { createSaveFlow } from './save_flow';
import { createSecurityFlow } from './security_flow';
import { followServiceAddress, rememberedServiceAddress, sessionMemory, type AddressMemory } from './service_address';
import { createServiceCommandsFlow } from './service_commands_flow';
import { createShareCheckFlow } from './share_check_flow';
import { createStartFlow } from './start_flow';
import { createStopAfterBatchFlow } from './stop_after_batch_flow';
import { createStopFlow } from './stop_flow';
import { globalTimers } from './timer_slot';
import { createUnsavedReport } from './unsaved_report';
import type { View } from './state';

export type PageController = ReturnType<typeof createPageController>;

// The page's state holder with every flow that changes it. Views read `state`
// and `derived` and call the operations; nothing here touches the document.
export function createPageController(
  commands: CommandClient,
  platform: Platform,
  timers: Timers = globalTimers,
  today: () => Date = () => new Date(),
  memory: AddressMemory | undefined = sessionMemory(),
) {
  const store = createPageStore();
  store.update({ serviceAddress: rememberedServiceAddress(memory) });
  const ask = createAsk(store, platform);
  const loading = createLoadingFlow(store, commands, timers);
  const refresh = createRefreshFlow(store, commands, loading, timers);
  const shareChecks = createShareCheckFlow(store, commands, timers);
  const save = createSaveFlow(store, commands, loading, shareChecks);
  const stopAfterBatch = createStopAfterBatchFlow(store, commands, refresh, timers);
  const start = createStartFlow({ store, commands, ask, loading, save, stopAfterBatch });
  const stop = createStopFlow(store, commands, ask, refresh, stopAfterBatch);
  const quit = createQuitFlow(store, commands, ask);
  const notifications = createNotificationFlow(platform);
  const batches = new BatchTracker(timers, notifications.onBatchEnded);
  const events = createEventFlow({ store, stop, quit, refresh, notifications, batches });

  // The share notice goes before the retries look at the notice.
  store.followWith([
    createUnsavedReport(store, commands, loading),
    start.dropSettledShareNotice,
    loading.followRetries,
    refresh.followPolling,
    followServiceAddress(memory),
    shareChecks.followShareCheck,
    stopAfterBatch.watchStopAfterBatch,
  ]);

  return {
    get state() {
      return store.state;
    },
    get derived() {
      return store.derived;
    },
    subscribe: store.subscribe,
    start: () => void loading.loadSnapshot(false),
    dispose() {
      store.dispose();
      for (const flow of [loading, refresh, shareChecks, stopAfterBatch, batches]) flow.dispose();
    },
    // While changes are unsaved the page holds the window back, unless a quit
    // that discards them is under way.
    shouldBlockUnload: () => store.derived.dirty && !quit.isDiscarding(),
    navigate: (view: View) => store.update({ view }),
    onEvent: events.onEvent,
    onEvents: events.onEvents,
    loadSnapshot: loading.loadSnapshot,
    retryLoad: loading.retryLoad,
    refreshService: refresh.refreshService,
    refreshNetworks: refresh.refreshNetworks,
    ...createServiceCommandsFlow(store, commands, platform, refresh),
    ...createDraftFlow(store, platform, ask),
    validateShares: shareChecks.validateShares,
    saveDraft: save.saveDraft,
    onSave: save.onSave,
    startFlow: start.startFlow,
    stopFlow: stop.stopFlow,
    quitFlow: quit.quitFlow,
    onStopAfterBatchChange: stopAfterBatch.onStopAfterBatchChange,
    notifyUser: notifications.notifyUser,
    ...createSecurityFlow(store, commands, ask, save),
    ...createDiagnosticsFlow(store, commands, platform, today),
  };
}
