import type { CommandClient } from '../commands';
import { draftErrors, hasErrors } from '../settings/draft_errors';
import { sameValue } from '../settings/effective';
import { texts } from '../texts';
import type { AppSettings } from '../types';
import type { LoadingFlow } from './loading_flow';
import { showNotice } from './notice';
import { runOperation } from './operation';
import type { PageStore } from './page_store';
import type { ShareCheckFlow } from './share_check_flow';

export type SaveFlow = ReturnType<typeof createSaveFlow>;

export function createSaveFlow(
  store: PageStore,
  commands: CommandClient,
  loading: LoadingFlow,
  shareChecks: ShareCheckFlow,
) {
  // Saves the given settings; answers the saved record, or nothing when it
  // refused (its notice then says why). Command failures go to the caller.
  async function saveDraft(
    settings: AppSettings | undefined = store.state.draft,
    reload = true,
  ): Promise<AppSettings | undefined> {
    if (!settings) return undefined;
    if (store.derived.running) {
      showNotice(store, 'info', texts.settingsLocked);
      return undefined;
    }
    const errors = draftErrors(settings);
    if (hasErrors(errors)) {
      const onShares = errors.profileName || errors.downloadShare || errors.uploadShare || errors.shareOverlap;
      store.update({
        view: onShares ? 'shares' : 'security',
        notice: { kind: 'error', text: texts.correctInvalidFields },
      });
      return undefined;
    }
    const check = await shareChecks.validateShares(settings);
    if (check.downloadError || check.uploadError || check.overlapError) {
      store.update({ view: 'shares', notice: { kind: 'error', text: texts.correctInvalidShares } });
      return undefined;
    }
    const saved = await commands.saveSettings(settings);
    // Edits made while the save ran stay in the draft.
    store.update((state) => ({
      snapshot: state.snapshot ? { ...state.snapshot, settings: saved, configurationWarning: null } : state.snapshot,
      draft: state.draft && sameValue(state.draft, settings) ? saved : state.draft,
    }));
    if (reload) await loading.loadSnapshot(false);
    return saved;
  }

  function onSave(): Promise<void> {
    return runOperation(store, 'save', async () => {
      const saved = await saveDraft(store.state.draft, true);
      if (saved) showNotice(store, 'info', texts.settingsSaved);
    });
  }

  return { saveDraft, onSave };
}
