import { texts } from '../texts';
import type { ViewProps } from './frame';

export function SaveFooter({ controller, derived, label }: Omit<ViewProps, 'state'> & { label: string }) {
  const { running, dirty, recoveryPending, busy, saveAvailable, persistBlocked } = derived;
  const status = running
    ? texts.stopToEdit
    : dirty
      ? texts.unsavedChanges
      : recoveryPending
        ? texts.safeDefaultsPending
        : texts.allChangesSaved;
  return (
    <footer class="save-footer">
      <span class="save-status">{status}</span>
      <button
        type="button"
        class="button primary save-button"
        disabled={busy || running || !saveAvailable || persistBlocked}
        onClick={() => void controller.onSave()}
      >
        {label}
      </button>
    </footer>
  );
}
