import type { AppSettings, LimitSettings, Share, ShareProfile } from '../types';
import { activeProfile, effectiveSettings } from './effective';

// Every edit returns a changed copy; field order of the records is kept.

const maxNameUnits = 64;

export function uniqueProfileName(wanted: string, profiles: ShareProfile[]): string {
  const lower = (name: string) => name.toLocaleLowerCase('de');
  const taken = new Set(profiles.map((profile) => lower(profile.name.trim())));
  const base = wanted.trim().slice(0, maxNameUnits) || 'Profil';
  if (!taken.has(lower(base))) return base;
  for (let n = 2; n <= 99; n += 1) {
    const suffix = ` ${n}`;
    const candidate = base.slice(0, maxNameUnits - suffix.length) + suffix;
    if (!taken.has(lower(candidate))) return candidate;
  }
  return `Profil ${profiles.length + 1}`;
}

export function randomUuid(): string {
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  const hex = [...bytes].map((byte) => byte.toString(16).padStart(2, '0')).join('');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

function replaceActive(draft: AppSettings, change: (profile: ShareProfile) => ShareProfile): AppSettings {
  const active = activeProfile(draft);
  if (!active) return draft;
  return {
    ...draft,
    profiles: draft.profiles.map((profile) => (profile.id === active.id ? change(profile) : profile)),
  };
}

export type ProfileChange = Partial<Pick<ShareProfile, 'name' | 'downloadShare' | 'uploadShare'>>;

export function updateProfile(draft: AppSettings, change: ProfileChange): AppSettings {
  return replaceActive(draft, (profile) => ({ ...profile, ...change }));
}

export function duplicateProfile(draft: AppSettings, id = randomUuid()): AppSettings {
  const source = activeProfile(draft);
  if (!source) return draft;
  const copyShare = (share: Share): Share => ({ ...share });
  const { network, port, limits } = source.overrides;
  const copy: ShareProfile = {
    ...source,
    id,
    name: uniqueProfileName(`${source.name} Kopie`, draft.profiles),
    downloadShare: copyShare(source.downloadShare),
    uploadShare: copyShare(source.uploadShare),
    overrides: { network: network ? { ...network } : null, port, limits: limits ? { ...limits } : null },
  };
  return { ...draft, profiles: [...draft.profiles, copy], activeProfileId: id };
}

// The profile that takes the deleted one's place becomes active.
export function deleteActiveProfile(draft: AppSettings): AppSettings {
  const active = activeProfile(draft);
  if (!active || draft.profiles.length <= 1) return draft;
  const index = draft.profiles.findIndex((profile) => profile.id === active.id);
  const profiles = draft.profiles.filter((profile) => profile.id !== active.id);
  const next = profiles[Math.min(index, profiles.length - 1)];
  return { ...draft, profiles, activeProfileId: next.id };
}

export type OverrideKind = 'network' | 'port' | 'limits';

export function setOverride(draft: AppSettings, kind: OverrideKind, on: boolean): AppSettings {
  const effective = effectiveSettings(draft);
  if (!effective) return draft;
  return replaceActive(draft, (profile) => {
    const overrides = { ...profile.overrides };
    if (kind === 'network') overrides.network = on ? { preferredAdapterId: effective.preferredAdapterId } : null;
    if (kind === 'port') overrides.port = on ? effective.port : null;
    if (kind === 'limits') {
      overrides.limits = on
        ? {
            maxUploadBytes: effective.maxUploadBytes,
            maxInboxBytes: effective.maxInboxBytes,
            maxInboxFiles: effective.maxInboxFiles,
            idleTimeoutMinutes: effective.idleTimeoutMinutes,
          }
        : null;
    }
    return { ...profile, overrides };
  });
}

export function updateNetwork(draft: AppSettings, adapterId: string | null): AppSettings {
  const profile = activeProfile(draft);
  if (profile?.overrides.network) {
    return replaceActive(draft, (p) => ({
      ...p,
      overrides: { ...p.overrides, network: { preferredAdapterId: adapterId } },
    }));
  }
  return { ...draft, preferredAdapterId: adapterId };
}

export function updatePort(draft: AppSettings, port: number): AppSettings {
  const profile = activeProfile(draft);
  if (profile && profile.overrides.port !== null) {
    return replaceActive(draft, (p) => ({ ...p, overrides: { ...p.overrides, port } }));
  }
  return { ...draft, port };
}

export function updateLimits(draft: AppSettings, change: Partial<LimitSettings>): AppSettings {
  const profile = activeProfile(draft);
  const limits = profile?.overrides.limits;
  if (limits) {
    return replaceActive(draft, (p) => ({ ...p, overrides: { ...p.overrides, limits: { ...limits, ...change } } }));
  }
  return { ...draft, ...change };
}
