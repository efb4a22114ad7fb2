import { describe, expect, it } from 'vitest';
import { pageEventNames, type PageEventName } from '../contract';
import { running, settings, snapshot, transfer } from '../testing/fixtures';
import type { ServiceStatus, SessionRecord } from '../types';
import { applyNativeEvent, parseNativeEvent } from './native_event';
import { initialState, type PageState } from './state';

const session = (id: string, deviceName: string | null = null): SessionRecord => ({
  id,
  address: '10.77.0.2',
  deviceName,
  clientName: 'Firefox',
  createdAt: '2026-09-03T12:00:00Z',
  lastActivity: '2026-09-03T12:01:00Z',
});

const loaded = (service: ServiceStatus): PageState => ({
  ...initialState,
  snapshot: snapshot({ service }),
  draft: settings({ port: 9000 }),
  notice: { kind: 'info', text: 'Hinweis' },
});

// An event that wrote into the state it was given would throw here.
function deepFreeze<T>(value: T): T {
  if (value && typeof value === 'object' && !Object.isFrozen(value)) {
    Object.freeze(value);
    for (const inner of Object.values(value)) deepFreeze(inner);
  }
  return value;
}

const unchanged = 'unchanged' as const;
const withSessionA = () => loaded(running({ sessions: [session('a')] }));
const withActiveA = () => loaded(running({ transfers: [transfer('a', 'active')], activeTransfers: 1 }));

const cases: [string, PageEventName, unknown, () => PageState, PageState | typeof unchanged][] = [
  ['a lost network', 'network-changed', { available: false }, withSessionA, unchanged],
  ['a quit from the tray', 'quit-requested', null, withSessionA, unchanged],
  ['a status change', 'service-status-changed', { status: 'stopped' }, withSessionA, unchanged],
  [
    'a new session',
    'sessions-changed',
    { kind: 'upsert', serviceId: 'svc-1', session: session('b') },
    withSessionA,
    loaded(running({ sessions: [session('a'), session('b')] })),
  ],
  [
    'a renamed session',
    'sessions-changed',
    { kind: 'upsert', serviceId: 'svc-1', session: session('a', 'Pixel') },
    withSessionA,
    loaded(running({ sessions: [session('a', 'Pixel')] })),
  ],
  [
    'a removed session',
    'sessions-changed',
    { kind: 'remove', serviceId: 'svc-1', ids: ['a'] },
    withSessionA,
    loaded(running({ sessions: [] })),
  ],
  ['a session of another service', 'sessions-changed', { kind: 'reset', serviceId: 'alt' }, withSessionA, unchanged],
  ['a stop from the tray', 'stop-requested', null, withSessionA, unchanged],
  [
    'an ended transfer',
    'transfer-updated',
    { serviceId: 'svc-1', transfer: transfer('a', 'complete') },
    withActiveA,
    loaded(running({ transfers: [transfer('a', 'complete')], activeTransfers: 0 })),
  ],
  [
    'a new transfer',
    'transfer-updated',
    { serviceId: 'svc-1', transfer: transfer('b', 'active') },
    withActiveA,
    loaded(running({ transfers: [transfer('a', 'active'), transfer('b', 'active')], activeTransfers: 2 })),
  ],
  [
    'a transfer before the first snapshot',
    'transfer-updated',
    { serviceId: 'svc-1', transfer: transfer('b', 'active') },
    () => initialState,
    unchanged,
  ],
];

describe('applyNativeEvent', () => {
  it('has a case for every window event of the contract', () => {
    expect(new Set(cases.map(([, name]) => name))).toEqual(new Set(pageEventNames));
  });

  it.each(cases)('applies %s', (_case, name, payload, before, after) => {
    const state = deepFreeze(before());
    const event = parseNativeEvent(name, payload);
    expect(event).not.toBeNull();
    const next = applyNativeEvent(state, event!);
    if (after === unchanged) expect(next).toBe(state);
    else expect(next).toEqual(after);
  });
});

describe('parseNativeEvent', () => {
  it.each([
    ['an unknown name', 'service-started', {}],
    ['a session event without a payload', 'sessions-changed', null],
    ['a transfer event without its transfer', 'transfer-updated', { serviceId: 'svc-1' }],
    ['a transfer event with a text payload', 'transfer-updated', 'kaputt'],
  ])('drops %s', (_case, name, payload) => {
    expect(parseNativeEvent(name, payload)).toBeNull();
  });

  it.each([
    [{ available: false }, { available: false }],
    [{ available: true }, { available: true }],
    [{ available: 'nein' }, {}],
    [null, {}],
  ])('keeps of the network payload %j only a true or false', (payload, kept) => {
    expect(parseNativeEvent('network-changed', payload)).toEqual({ name: 'network-changed', payload: kept });
  });
});
