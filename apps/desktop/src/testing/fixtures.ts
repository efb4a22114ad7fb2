import {
  defaultStatus,
  type AppSettings,
  type AppSnapshot,
  type ServiceStatus,
  type ShareProfile,
  type TransferRecord,
} from '../types';

export function profile(id: string, name: string, change: Partial<ShareProfile> = {}): ShareProfile {
  return {
    id,
    name,
    downloadShare: { enabled: true, path: '/home/nutzer/Freigabe' },
    uploadShare: { enabled: false, path: '' },
    overrides: { network: null, port: null, limits: null },
    ...change,
  };
}

export function settings(change: Partial<AppSettings> = {}): AppSettings {
  return {
    version: 4,
    profiles: [profile('p1', 'Standard')],
    activeProfileId: 'p1',
    preferredAdapterId: null,
    port: 8765,
    maxUploadBytes: null,
    maxInboxBytes: 26_843_545_600,
    maxInboxFiles: 1000,
    idleTimeoutMinutes: null,
    trustedNetworks: [],
    ...change,
  };
}

export function status(change: Partial<ServiceStatus> = {}): ServiceStatus {
  return { ...defaultStatus, ...change };
}

export function running(change: Partial<ServiceStatus> = {}): ServiceStatus {
  return status({
    state: 'running',
    serviceId: 'svc-1',
    url: 'http://10.77.0.1:8765/',
    accessCode: '12345678',
    startedAt: '2026-09-03T12:00:00Z',
    ...change,
  });
}

export function snapshot(change: Partial<AppSnapshot> = {}): AppSnapshot {
  return {
    appVersion: '0.3.0-rc.2',
    settings: settings(),
    configurationWarning: null,
    service: status(),
    networks: [],
    firewall: {
      configured: true,
      programPath: '/usr/bin/mirn',
      port: 8765,
      detail: 'Firewallregel ist eingerichtet.',
      ruleNeeded: true,
    },
    networkProfileFile: '/home/nutzer/.config/de.mirn.desktop/network-profiles.json',
    ...change,
  };
}

export function transfer(id: string, state: string, change: Partial<TransferRecord> = {}): TransferRecord {
  return {
    id,
    sessionId: 's1',
    direction: 'upload',
    name: `${id}.bin`,
    startedAt: '2026-09-03T12:00:00Z',
    lastProgressAt: null,
    finishedAt: state === 'active' ? null : '2026-09-03T12:00:10Z',
    transferredBytes: 0,
    totalBytes: 1000,
    bytesPerSecond: null,
    speedSampleCount: 0,
    state,
    updatedAt: '2026-09-03T12:00:00Z',
    ...change,
  };
}
