// The records the native side sends, in the JSON form the commands answer with.

import type { CommandErrorCode } from './contract';

export interface Share {
  enabled: boolean;
  path: string;
}

export interface LimitSettings {
  maxUploadBytes: number | null;
  maxInboxBytes: number;
  maxInboxFiles: number;
  idleTimeoutMinutes: number | null;
}

export interface ProfileOverrides {
  network: { preferredAdapterId: string | null } | null;
  port: number | null;
  limits: LimitSettings | null;
}

export interface ShareProfile {
  id: string;
  name: string;
  downloadShare: Share;
  uploadShare: Share;
  overrides: ProfileOverrides;
}

export interface TrustedNetwork {
  id: string;
  name: string;
  category: string;
  lastUsedAt: string | null;
}

export interface AppSettings {
  version: number;
  profiles: ShareProfile[];
  activeProfileId: string;
  preferredAdapterId: string | null;
  port: number;
  maxUploadBytes: number | null;
  maxInboxBytes: number;
  maxInboxFiles: number;
  idleTimeoutMinutes: number | null;
  trustedNetworks: TrustedNetwork[];
}

export interface EffectiveSettings extends LimitSettings {
  downloadShare: Share;
  uploadShare: Share;
  preferredAdapterId: string | null;
  port: number;
}

export interface SessionRecord {
  id: string;
  address: string;
  deviceName: string | null;
  clientName: string;
  createdAt: string;
  lastActivity: string;
}

export type TransferState = 'active' | 'complete' | 'cancelled' | 'failed' | 'expired';

export interface TransferRecord {
  id: string;
  sessionId: string;
  direction: 'upload' | 'download';
  name: string;
  startedAt: string;
  lastProgressAt: string | null;
  finishedAt: string | null;
  transferredBytes: number;
  totalBytes: number;
  bytesPerSecond: number | null;
  speedSampleCount: number;
  state: TransferState | string;
  updatedAt: string;
}

export interface ServiceStatus {
  state: string;
  serviceId: string | null;
  url: string | null;
  accessCode: string | null;
  startedAt: string | null;
  activeTransfers: number;
  sessions: SessionRecord[];
  transfers: TransferRecord[];
  error: string | null;
}

export interface NetworkAdapter {
  id: string;
  name: string;
  profileName: string;
  address: string;
  prefixLength: number;
  networkId: string;
  category: string;
  profileResolved: boolean;
  preferred: boolean;
}

export interface FirewallStatus {
  configured: boolean;
  programPath: string | null;
  port: number | null;
  detail: string;
  // False where no firewall filters the port: phones reach it without a
  // rule, and a setup sets nothing up.
  ruleNeeded: boolean;
}

export interface AppSnapshot {
  appVersion: string;
  settings: AppSettings;
  configurationWarning: string | null;
  service: ServiceStatus;
  networks: NetworkAdapter[];
  firewall: FirewallStatus;
  // Where the program reads the network profiles NetworkManager does not
  // give; null when no configuration folder could be resolved.
  networkProfileFile: string | null;
}

export interface ShareValidationResult {
  downloadError: string | null;
  uploadError: string | null;
  overlapError: string | null;
}

export type CommandErrorContext =
  | { kind: 'networkApproval'; token: string; networkName: string }
  | { kind: 'broadShareApproval'; token: string; path: string }
  | { kind: 'activeTransfers'; count: number };

export interface CommandError {
  code: CommandErrorCode;
  message: string;
  context: CommandErrorContext | null;
}

export interface SessionsChangedPayload {
  kind: 'upsert' | 'remove' | 'reset' | string;
  serviceId: string;
  session?: SessionRecord;
  ids?: string[];
}

export interface TransferUpdatedPayload {
  serviceId: string;
  transfer: TransferRecord;
}

export const defaultStatus: ServiceStatus = {
  state: 'stopped',
  serviceId: null,
  url: null,
  accessCode: null,
  startedAt: null,
  activeTransfers: 0,
  sessions: [],
  transfers: [],
  error: null,
};
