import type { CommandClient } from '../commands';
import { approvalOf, approvalQuestion } from './approvals';
import type { Ask } from './ask';
import { showFailure } from './notice';
import { beginOperation, endOperation } from './operation';
import type { PageStore } from './page_store';
import type { RefreshFlow } from './refresh_flow';
import type { StopAfterBatchFlow } from './stop_after_batch_flow';

export type StopFlow = ReturnType<typeof createStopFlow>;

export function createStopFlow(
  store: PageStore,
  commands: CommandClient,
  ask: Ask,
  refresh: RefreshFlow,
  stopAfterBatch: StopAfterBatchFlow,
) {
  // Running transfers make the stop ask first; a confirmed stop is sent
  // again with force.
  async function stopFlow(force: boolean): Promise<void> {
    beginOperation(store, 'stop');
    try {
      await commands.stopService(force);
      stopAfterBatch.disarm();
      await refresh.refreshService();
    } catch (failure) {
      const approval = approvalOf(failure);
      if (approval?.kind !== 'activeTransfers') {
        showFailure(store, failure);
        return;
      }
      const confirmed = await ask(approvalQuestion(approval, 'stop'));
      if (confirmed) await stopFlow(true);
    } finally {
      // A confirmed second run clears the operation itself; clearing it
      // again is harmless.
      endOperation(store);
    }
  }

  return { stopFlow };
}
