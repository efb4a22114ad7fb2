import type { CommandClient, Platform } from '../commands';
import { texts } from '../texts';
import { showFailure, showNotice } from './notice';
import { runOperation } from './operation';
import type { PageStore } from './page_store';
import type { RefreshFlow } from './refresh_flow';

// The plain commands on the running service: each one runs as an operation,
// and the status is read again after it succeeded.
export function createServiceCommandsFlow(
  store: PageStore,
  commands: CommandClient,
  platform: Platform,
  refresh: RefreshFlow,
) {
  function onCommand(call: (commands: CommandClient) => Promise<unknown>): Promise<void> {
    return runOperation(store, 'command', async () => {
      await call(commands);
      await refresh.refreshService();
    });
  }

  async function onCopyAccessCode(): Promise<void> {
    const code = store.derived.status.accessCode;
    if (!code) return;
    try {
      await platform.copyText(code);
      showNotice(store, 'info', texts.codeCopied);
    } catch (failure) {
      showFailure(store, failure);
    }
  }

  // The command answers the status without the ended transfers.
  function onClearHistory(): Promise<void> {
    return runOperation(store, 'command', async () => {
      const service = await commands.clearTransferHistory();
      store.update((state) => (state.snapshot ? { snapshot: { ...state.snapshot, service } } : {}));
      showNotice(store, 'info', texts.historyCleared);
    });
  }

  return {
    onCommand,
    rotateAccessCode: () => onCommand((client) => client.rotateAccessCode()),
    revokeSession: (sessionId: string) => onCommand((client) => client.revokeSession(sessionId)),
    onCopyAccessCode,
    onClearHistory,
  };
}
