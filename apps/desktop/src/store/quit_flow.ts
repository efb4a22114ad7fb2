import type { CommandClient } from '../commands';
import { approvalOf, approvalQuestion } from './approvals';
import type { Ask } from './ask';
import { showFailure } from './notice';
import type { PageStore } from './page_store';

export type QuitFlow = ReturnType<typeof createQuitFlow>;

export function createQuitFlow(store: PageStore, commands: CommandClient, ask: Ask) {
  // True while a quit that discards the unsaved changes is under way: the
  // page must not hold the window back then.
  let discarding = false;

  // Unsaved changes and running transfers each make the quit ask first; a
  // confirmed quit is sent again, discarding or with force.
  async function quitFlow(force: boolean, discard: boolean): Promise<void> {
    if (discard) discarding = true;
    try {
      await commands.quitApp(force, discard);
    } catch (failure) {
      const approval = approvalOf(failure);
      if (approval?.kind !== 'unsavedChanges' && approval?.kind !== 'activeTransfers') {
        discarding = false;
        showFailure(store, failure);
        return;
      }
      const confirmed = await ask(approvalQuestion(approval, 'quit'));
      if (!confirmed) {
        discarding = false;
        return;
      }
      if (approval.kind === 'unsavedChanges') await quitFlow(force, true);
      else await quitFlow(true, discard);
    }
  }

  return { quitFlow, isDiscarding: () => discarding };
}
