import type { CommandClient } from '../commands';
import { enabledShareCount } from '../settings/effective';
import { texts } from '../texts';
import { approvalOf, approvalQuestion } from './approvals';
import type { Ask } from './ask';
import type { LoadingFlow } from './loading_flow';
import { runOperation } from './operation';
import type { PageStore } from './page_store';
import type { SaveFlow } from './save_flow';
import type { PageState } from './state';
import type { StopAfterBatchFlow } from './stop_after_batch_flow';

export interface StartFlowParts {
  store: PageStore;
  commands: CommandClient;
  ask: Ask;
  loading: LoadingFlow;
  save: SaveFlow;
  stopAfterBatch: StopAfterBatchFlow;
}

// Saves the draft, reads the snapshot it starts from, and starts the service,
// answering the questions the firewall and the native side raise on the way.
export function createStartFlow({ store, commands, ask, loading, save, stopAfterBatch }: StartFlowParts) {
  async function startFlow(): Promise<void> {
    if (!store.state.draft) return;
    const effective = store.derived.effective;
    if (!effective?.downloadShare.enabled && !effective?.uploadShare.enabled) {
      store.update({ view: 'shares', notice: { kind: 'error', text: texts.oneShareRequired } });
      return;
    }
    await runOperation(store, 'start', async () => {
      stopAfterBatch.disarm();
      const saved = await save.saveDraft(store.state.draft, false);
      if (!saved) return;
      const snapshot = await loading.loadSnapshotForStart();
      if (!snapshot.firewall.configured) {
        const confirmed = await ask({
          message: texts.firewallWarning,
          title: texts.firewallMissing,
          okLabel: texts.startAnyway,
          cancelLabel: texts.cancel,
        });
        if (!confirmed) return;
      }
      const started = await startWithApprovals();
      if (!started) return;
      await loading.loadSnapshot(true);
      store.update({ view: 'overview' });
    });
  }

  // Sends the start again with the token of each approval the user gives;
  // false when one was refused.
  async function startWithApprovals(): Promise<boolean> {
    let networkApproval: string | null = null;
    let broadShareApproval: string | null = null;
    for (;;) {
      try {
        await commands.startService(networkApproval, broadShareApproval);
        return true;
      } catch (failure) {
        const approval = approvalOf(failure);
        if (approval?.kind !== 'trustNetwork' && approval?.kind !== 'broadShare') throw failure;
        const confirmed = await ask(approvalQuestion(approval, 'start'));
        if (!confirmed) return false;
        if (approval.kind === 'trustNetwork') networkApproval = approval.token;
        else broadShareApproval = approval.token;
      }
    }
  }

  // The start's "no share" notice goes once a share is switched on.
  function dropSettledShareNotice(state: PageState): Partial<PageState> | void {
    const { notice } = state;
    if (notice?.kind !== 'error' || notice.text !== texts.oneShareRequired) return;
    if (enabledShareCount(state.draft) === 0) return;
    return { notice: null };
  }

  return { startFlow, dropSettledShareNotice };
}
