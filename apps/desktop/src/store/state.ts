import { draftErrors, hasErrors, type DraftErrors } from '../settings/draft_errors';
import {
  activeProfile,
  effectiveSettings,
  hasSharePath,
  sameValue,
  selectedNetwork,
  shareSignature,
} from '../settings/effective';
import { texts } from '../texts';
import {
  defaultStatus,
  type AppSettings,
  type AppSnapshot,
  type EffectiveSettings,
  type NetworkAdapter,
  type ServiceStatus,
  type ShareProfile,
  type ShareValidationResult,
  type TransferRecord,
} from '../types';

export type View = 'overview' | 'shares' | 'transfers' | 'security' | 'diagnostics';
export type Operation = 'start' | 'stop' | 'save' | 'firewall' | 'command' | 'diagnostics';

export interface Notice {
  kind: 'info' | 'error';
  text: string;
}

export interface ShareCheck {
  signature: string;
  result: ShareValidationResult;
  pending: boolean;
}

export const noShareErrors: ShareValidationResult = { downloadError: null, uploadError: null, overlapError: null };

export interface PageState {
  snapshot?: AppSnapshot;
  draft?: AppSettings;
  view: View;
  operation: Operation | null;
  notice: Notice | null;
  stopAfterBatch: boolean;
  shareCheck: ShareCheck;
  // The address of the adapter the service last ran on, while the page
  // lives; null before it saw the service run.
  serviceAddress: string | null;
}

export const initialState: PageState = {
  view: 'overview',
  operation: null,
  notice: null,
  stopAfterBatch: false,
  shareCheck: { signature: '', result: noShareErrors, pending: false },
  serviceAddress: null,
};

export interface Derived {
  status: ServiceStatus;
  running: boolean;
  busy: boolean;
  statusLabel: string;
  activeTransfers: TransferRecord[];
  transferHistory: TransferRecord[];
  profile?: ShareProfile;
  effective?: EffectiveSettings;
  selectedNetwork?: NetworkAdapter;
  dirty: boolean;
  recoveryPending: boolean;
  saveAvailable: boolean;
  errors: DraftErrors;
  downloadError?: string;
  uploadError?: string;
  overlapError?: string;
  shareValidationPending: boolean;
  persistBlocked: boolean;
  // The notice line: the notice, else the configuration warning, else the
  // service's own error.
  shownNotice: Notice | null;
}

export function derive(state: PageState): Derived {
  const { snapshot, draft, shareCheck } = state;
  const status = snapshot?.service ?? defaultStatus;
  const running = status.state === 'running';
  const activeTransfers = status.transfers.filter((transfer) => transfer.state === 'active');
  const transferHistory = status.transfers.filter((transfer) => transfer.state !== 'active').reverse();
  const profile = draft ? activeProfile(draft) : undefined;
  const effective = draft ? effectiveSettings(draft) : undefined;
  const network =
    snapshot && draft
      ? selectedNetwork(snapshot.networks, status, effective?.preferredAdapterId, state.serviceAddress)
      : undefined;
  const dirty = !!snapshot && !!draft && !sameValue(draft, snapshot.settings);
  const recoveryPending = !!snapshot && snapshot.configurationWarning !== null;
  const errors = draftErrors(draft);
  const signature = draft ? shareSignature(draft) : '';
  const resultCounts = shareCheck.signature === signature;
  const result = resultCounts ? shareCheck.result : noShareErrors;
  const downloadError = errors.downloadShare ?? result.downloadError ?? undefined;
  const uploadError = errors.uploadShare ?? result.uploadError ?? undefined;
  const overlapError = errors.shareOverlap ?? result.overlapError ?? undefined;
  const shareValidationPending = hasSharePath(effective) && (!resultCounts || shareCheck.pending);
  const resultTexts = !!(result.downloadError || result.uploadError || result.overlapError);
  const configurationWarning = snapshot?.configurationWarning;
  let shownNotice: Notice | null = state.notice;
  if (!shownNotice && configurationWarning) shownNotice = { kind: 'error', text: configurationWarning };
  if (!shownNotice && status.error) shownNotice = { kind: 'error', text: status.error };
  return {
    status,
    running,
    busy: state.operation !== null,
    statusLabel: running ? texts.serviceOnline : status.state === 'error' ? texts.serviceError : texts.serviceOffline,
    activeTransfers,
    transferHistory,
    profile,
    effective,
    selectedNetwork: network,
    dirty,
    recoveryPending,
    saveAvailable: dirty || recoveryPending,
    errors,
    downloadError,
    uploadError,
    overlapError,
    shareValidationPending,
    persistBlocked: hasErrors(errors) || resultTexts || shareValidationPending,
    shownNotice,
  };
}
