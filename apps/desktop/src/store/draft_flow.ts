import type { Platform } from '../commands';
import * as edits from '../settings/edits';
import { texts } from '../texts';
import type { AppSettings, LimitSettings, Share } from '../types';
import type { Ask } from './ask';
import { showFailure, showNotice } from './notice';
import type { PageStore } from './page_store';

// The edits of the draft; each one replaces the draft with a changed copy.
export function createDraftFlow(store: PageStore, platform: Platform, ask: Ask) {
  function edit(change: (draft: AppSettings) => AppSettings): void {
    store.update((state) => (state.draft ? { draft: change(state.draft) } : {}));
  }

  function onUpdateProfile(change: edits.ProfileChange): void {
    edit((draft) => edits.updateProfile(draft, change));
  }

  function onSelectProfile(id: string): void {
    if (store.derived.errors.profileName) {
      showNotice(store, 'error', texts.correctProfileNameBeforeSwitch);
      return;
    }
    edit((draft) => ({ ...draft, activeProfileId: id }));
  }

  async function onDeleteProfile(): Promise<void> {
    const { draft } = store.state;
    const profile = store.derived.profile;
    if (!draft || !profile || draft.profiles.length <= 1) return;
    const confirmed = await ask({
      message: texts.deleteProfileWarning(profile.name),
      title: texts.deleteProfile,
      okLabel: texts.deleteProfile,
      cancelLabel: texts.cancel,
      focusCancel: true,
    });
    if (!confirmed) return;
    edit((current) => edits.deleteActiveProfile(current));
  }

  async function onPickFolder(which: 'downloadShare' | 'uploadShare'): Promise<void> {
    const title = which === 'downloadShare' ? texts.downloadTitle : texts.uploadTitle;
    let path: string | null;
    try {
      path = await platform.pickFolder(title);
    } catch (failure) {
      showFailure(store, failure);
      return;
    }
    if (path === null) return;
    const share: Share = { enabled: true, path };
    onUpdateProfile({ [which]: share });
  }

  return {
    onUpdateProfile,
    onSelectProfile,
    onDuplicateProfile: () => edit((draft) => edits.duplicateProfile(draft)),
    onDeleteProfile,
    onPickFolder,
    onSetOverride: (kind: edits.OverrideKind, on: boolean) => edit((draft) => edits.setOverride(draft, kind, on)),
    onUpdateNetwork: (adapterId: string | null) => edit((draft) => edits.updateNetwork(draft, adapterId)),
    onUpdatePort: (port: number) => edit((draft) => edits.updatePort(draft, port)),
    onUpdateLimits: (change: Partial<LimitSettings>) => edit((draft) => edits.updateLimits(draft, change)),
  };
}
