import type { ConfirmRequest } from '../commands';
import { isCommandError } from '../errors';
import { texts } from '../texts';

// What a refused command asks the user before it may be sent again, with
// what the repeat needs: the token that approves it, or only a force flag.
export type Approval =
  | { kind: 'trustNetwork'; token: string; networkName: string }
  | { kind: 'broadShare'; token: string; path: string }
  | { kind: 'activeTransfers'; count: number }
  | { kind: 'unsavedChanges' };

// The commands that can be refused with a question.
export type ApprovedCommand = 'start' | 'stop' | 'quit';

export function approvalOf(failure: unknown): Approval | null {
  if (!isCommandError(failure)) return null;
  const { code, context } = failure;
  if (code === 'NETWORK_UNTRUSTED' && context?.kind === 'networkApproval') {
    return { kind: 'trustNetwork', token: context.token, networkName: context.networkName };
  }
  if (code === 'BROAD_SHARE' && context?.kind === 'broadShareApproval') {
    return { kind: 'broadShare', token: context.token, path: context.path };
  }
  if (code === 'ACTIVE_TRANSFERS' && context?.kind === 'activeTransfers') {
    return { kind: 'activeTransfers', count: context.count };
  }
  if (code === 'UNSAVED_CHANGES') return { kind: 'unsavedChanges' };
  return null;
}

// The box that asks for an approval; running transfers are stopped or quit,
// depending on the command that met them.
export function approvalQuestion(approval: Approval, command: ApprovedCommand): ConfirmRequest {
  switch (approval.kind) {
    case 'trustNetwork':
      return {
        message: texts.trustNetwork(approval.networkName),
        title: texts.networkConfirm,
        okLabel: texts.trustAndStart,
        cancelLabel: texts.cancel,
        focusCancel: true,
      };
    case 'broadShare':
      return {
        message: texts.broadShareWarning(approval.path),
        title: texts.broadShare,
        okLabel: texts.confirmBroadShare,
        cancelLabel: texts.cancel,
        focusCancel: true,
      };
    case 'unsavedChanges':
      return {
        message: texts.unsavedQuitWarning,
        title: texts.unsavedChanges,
        okLabel: texts.discardAndQuit,
        cancelLabel: texts.keepEditing,
        focusCancel: true,
      };
    case 'activeTransfers':
      if (command === 'quit') {
        return {
          message: texts.activeQuitWarning(approval.count),
          title: texts.quit,
          okLabel: texts.quitNow,
          cancelLabel: texts.keepRunning,
        };
      }
      return {
        message: texts.activeStopWarning(approval.count),
        title: texts.transferRunning,
        okLabel: texts.stopAnyway,
        cancelLabel: texts.keepRunning,
      };
  }
}
