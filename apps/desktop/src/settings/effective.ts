import type { AppSettings, EffectiveSettings, NetworkAdapter, ServiceStatus, ShareProfile } from '../types';

export function activeProfile(draft: AppSettings): ShareProfile | undefined {
  return draft.profiles.find((profile) => profile.id === draft.activeProfileId) ?? draft.profiles[0];
}

// The active profile merged with the shared defaults: an override wins when it
// is present (a network override also when it names no adapter).
export function effectiveSettings(draft: AppSettings): EffectiveSettings | undefined {
  const profile = activeProfile(draft);
  if (!profile) return undefined;
  const { network, port, limits } = profile.overrides;
  const sharedLimits = {
    maxUploadBytes: draft.maxUploadBytes,
    maxInboxBytes: draft.maxInboxBytes,
    maxInboxFiles: draft.maxInboxFiles,
    idleTimeoutMinutes: draft.idleTimeoutMinutes,
  };
  return {
    downloadShare: profile.downloadShare,
    uploadShare: profile.uploadShare,
    preferredAdapterId: network ? network.preferredAdapterId : draft.preferredAdapterId,
    port: port ?? draft.port,
    ...(limits ?? sharedLimits),
  };
}

export function urlHost(url: string | null): string | undefined {
  if (!url) return undefined;
  try {
    return new URL(url).hostname;
  } catch {
    return undefined;
  }
}

// `ranOn` is the address the service last ran on. Once it has stopped, that
// adapter is the one named while it is listed, and none when it is gone: the
// first or preferred adapter of the list may be one the service would never
// choose (one without a known profile, say), and naming it would say the
// service had run there.
export function selectedNetwork(
  networks: NetworkAdapter[],
  status: ServiceStatus,
  preferredAdapterId: string | null | undefined,
  ranOn: string | null = null,
): NetworkAdapter | undefined {
  const host = urlHost(status.url);
  const served = host !== undefined ? networks.find((network) => network.address === host) : undefined;
  if (served) return served;
  const chosen = networks.find((network) => network.id === preferredAdapterId);
  if (chosen) return chosen;
  if (ranOn !== null) return networks.find((network) => network.address === ranOn);
  return networks.find((network) => network.preferred) ?? networks[0];
}

// The key that ties a share check result to the draft it was made for.
export function shareSignature(settings: AppSettings): string {
  const effective = effectiveSettings(settings);
  return JSON.stringify([
    settings.activeProfileId,
    effective?.downloadShare.enabled ?? false,
    effective?.downloadShare.path ?? '',
    effective?.uploadShare.enabled ?? false,
    effective?.uploadShare.path ?? '',
  ]);
}

export function sameValue(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  if (Array.isArray(a) && Array.isArray(b)) {
    return a.length === b.length && a.every((item, index) => sameValue(item, b[index]));
  }
  const aKeys = Object.keys(a);
  const bRecord = b as Record<string, unknown>;
  if (aKeys.length !== Object.keys(b).length) return false;
  return aKeys.every((key) => key in bRecord && sameValue((a as Record<string, unknown>)[key], bRecord[key]));
}

export function hasSharePath(effective: EffectiveSettings | undefined): boolean {
  if (!effective) return false;
  return [effective.downloadShare, effective.uploadShare].some((share) => share.enabled && share.path.trim() !== '');
}

// How many of the active profile's two shares are switched on.
export function enabledShareCount(settings: AppSettings | undefined): number {
  const effective = settings ? effectiveSettings(settings) : undefined;
  if (!effective) return 0;
  return Number(effective.downloadShare.enabled) + Number(effective.uploadShare.enabled);
}
