import { describe, expect, it } from 'vitest';
import { profile, settings } from '../testing/fixtures';
import { effectiveSettings, selectedNetwork } from './effective';
import {
  deleteActiveProfile,
  duplicateProfile,
  setOverride,
  uniqueProfileName,
  updateLimits,
  updatePort,
} from './edits';
import { trustedNetworkState } from './trusted';
import type { NetworkAdapter } from '../types';

const named = (...names: string[]) => names.map((name, i) => profile(`id${i}`, name));

describe('uniqueProfileName', () => {
  const long = 'L'.repeat(64);
  const copies = ['Standard', 'Standard Kopie', ...Array.from({ length: 98 }, (_, i) => `Standard Kopie ${i + 2}`)];
  it.each([
    ['Standard Kopie', named('Standard'), 'Standard Kopie'],
    ['Standard Kopie', named('Standard', 'standard kopie'), 'Standard Kopie 2'],
    ['  ', named('Standard'), 'Profil'],
    [long, named(long), `${'L'.repeat(62)} 2`],
    [`${long} Kopie`, named(long), `${'L'.repeat(62)} 2`],
    ['Standard Kopie', named(...copies), `Profil ${copies.length + 1}`],
  ])('%j among the taken names gives %j', (wanted, profiles, expected) => {
    expect(uniqueProfileName(wanted, profiles)).toBe(expected);
  });

  it('names copies of copies as a user duplicating repeatedly would see', () => {
    let draft = settings();
    draft = duplicateProfile(draft, 'c1');
    draft = duplicateProfile(draft, 'c2');
    draft = duplicateProfile({ ...draft, activeProfileId: 'p1' }, 'c3');
    expect(draft.profiles.map((p) => p.name)).toEqual([
      'Standard',
      'Standard Kopie',
      'Standard Kopie Kopie',
      'Standard Kopie 2',
    ]);
    expect(draft.activeProfileId).toBe('c3');
  });

  it('gives a copy its own shares and overrides', () => {
    const source = profile('p1', 'A', {
      overrides: { network: { preferredAdapterId: 'eth0' }, port: 9000, limits: null },
    });
    const copy = duplicateProfile(settings({ profiles: [source] })).profiles[1];
    expect(copy.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(copy.overrides).toEqual(source.overrides);
    expect(copy.overrides.network).not.toBe(source.overrides.network);
    expect(copy.downloadShare).not.toBe(source.downloadShare);
  });
});

describe('deleting a profile', () => {
  it.each([
    ['b', 'c'],
    ['c', 'b'],
    ['a', 'b'],
  ])('deleting %s makes %s active', (active, expected) => {
    const draft = settings({
      profiles: [profile('a', 'A'), profile('b', 'B'), profile('c', 'C')],
      activeProfileId: active,
    });
    expect(deleteActiveProfile(draft).activeProfileId).toBe(expected);
  });

  it('keeps the last profile', () => {
    const draft = settings();
    expect(deleteActiveProfile(draft)).toBe(draft);
  });
});

describe('overrides', () => {
  it('copies the effective limits in when ticked and drops them when unticked', () => {
    let draft = settings({ maxInboxFiles: 5000 });
    draft = setOverride(draft, 'limits', true);
    expect(draft.profiles[0].overrides.limits).toEqual({
      maxUploadBytes: null,
      maxInboxBytes: 26_843_545_600,
      maxInboxFiles: 5000,
      idleTimeoutMinutes: null,
    });
    draft = updateLimits(draft, { maxInboxFiles: 10000 });
    expect(effectiveSettings(draft)?.maxInboxFiles).toBe(10000);
    expect(draft.maxInboxFiles).toBe(5000);
    draft = setOverride(draft, 'limits', false);
    expect(effectiveSettings(draft)?.maxInboxFiles).toBe(5000);
  });

  it('shows "Automatisch" for a network override without adapter even when the default names one', () => {
    const draft = settings({
      preferredAdapterId: 'eth0',
      profiles: [
        profile('p1', 'A', { overrides: { network: { preferredAdapterId: null }, port: null, limits: null } }),
      ],
    });
    expect(effectiveSettings(draft)?.preferredAdapterId).toBeNull();
  });

  it('changes the shared port when the profile has no port override, and keeps field order', () => {
    const draft = updatePort(settings(), 9000);
    expect(draft.port).toBe(9000);
    expect(Object.keys(draft)).toEqual(Object.keys(settings()));
    const overridden = updatePort(setOverride(settings(), 'port', true), 9100);
    expect(overridden.port).toBe(8765);
    expect(effectiveSettings(overridden)?.port).toBe(9100);
  });
});

const adapter = (id: string, address: string, change: Partial<NetworkAdapter> = {}): NetworkAdapter => ({
  id,
  name: id,
  profileName: `Profil ${id}`,
  address,
  prefixLength: 24,
  networkId: `net-${id}`,
  category: 'Privat',
  profileResolved: true,
  preferred: false,
  ...change,
});

describe('selectedNetwork', () => {
  const networks = [
    adapter('a', '10.0.0.1'),
    adapter('b', '10.77.0.1'),
    adapter('c', '192.168.1.2', { preferred: true }),
  ];
  const status = (url: string | null) => ({ ...settings(), url }) as never;
  it.each([
    ['http://10.77.0.1:8765/', null, 'b'],
    ['kaputt', 'a', 'a'],
    [null, null, 'c'],
  ])('url %s with preferred adapter %s selects %s', (url, preferred, expected) => {
    expect(selectedNetwork(networks, status(url), preferred)?.id).toBe(expected);
  });
  it('selects none without networks', () => {
    expect(selectedNetwork([], status(null), null)).toBeUndefined();
  });
});

describe('trusted networks', () => {
  const trusted = (category: string) => ({ id: 'net-a', name: 'Gespeichert', category, lastUsedAt: null });
  it.each([
    [[adapter('a', '10.0.0.1')], 'Privat', 'available', 'Profil a'],
    [[adapter('a', '10.0.0.1', { category: 'Öffentlich' })], 'Privat', 'reapproval', 'Profil a'],
    [[adapter('a', '10.0.0.1', { category: 'Unbekannt' })], 'Unbekannt', 'reapproval', 'Profil a'],
    [[adapter('a', '10.0.0.1', { profileResolved: false })], 'Privat', 'stale', 'Gespeichert'],
    [[], 'Privat', 'stale', 'Gespeichert'],
  ])('%#: %s', (networks, category, state, name) => {
    expect(trustedNetworkState(trusted(category), networks)).toMatchObject({ state, name });
  });
});
