import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { running, transfer } from '../testing/fixtures';
import { applyTransferEvent, TransferRun } from './apply';
import { BatchTracker, type BatchOutcome } from './batch';
import { computeTiming, timingTexts, transferProgress } from './timing';

describe('applyTransferEvent', () => {
  it('replaces a known transfer, appends a new one and counts the active ones', () => {
    const status = running({ transfers: [transfer('a', 'active'), transfer('b', 'complete')], activeTransfers: 1 });
    const next = applyTransferEvent(status, { serviceId: 'svc-1', transfer: transfer('a', 'complete') });
    const added = applyTransferEvent(next, { serviceId: 'svc-1', transfer: transfer('c', 'active') });
    expect(added.transfers.map((t) => `${t.id}:${t.state}`)).toEqual(['a:complete', 'b:complete', 'c:active']);
    expect(added.activeTransfers).toBe(1);
    expect(applyTransferEvent(status, { serviceId: 'other', transfer: transfer('z', 'active') })).toBe(status);
  });

  it.each([
    ['one ended entry among 100', 1, 99, 100, 'x'],
    ['only active entries', 0, 100, 101, undefined],
  ])('keeps the list at 100 with %s', (_case, ended, active, length, dropped) => {
    const transfers = [
      ...Array.from({ length: ended }, (_, i) => transfer(`x${i === 0 ? '' : i}`, 'complete')),
      ...Array.from({ length: active }, (_, i) => transfer(`a${i}`, 'active')),
    ];
    const next = applyTransferEvent(running({ transfers }), {
      serviceId: 'svc-1',
      transfer: transfer('new', 'active'),
    });
    expect(next.transfers).toHaveLength(length);
    if (dropped) expect(next.transfers.some((t) => t.id === dropped)).toBe(false);
    expect(next.activeTransfers).toBe(active + 1);
  });
});

describe('TransferRun', () => {
  it('patches a run of events as applying them one by one does, and leaves the held status as it was', () => {
    const held = [
      ...Array.from({ length: 97 }, (_, i) => transfer(`e${i}`, 'complete')),
      transfer('k1', 'active'),
      transfer('k2', 'active'),
    ];
    const base = Object.freeze(running({ transfers: Object.freeze(held) as typeof held, activeTransfers: 2 }));
    const event = (id: string, state: string, serviceId = 'svc-1') => ({ serviceId, transfer: transfer(id, state) });
    const events = [
      ...Array.from({ length: 30 }, (_, i) => [event(`n${i}`, 'active'), event(`n${i}`, 'complete')]).flat(),
      event('e0', 'failed'),
      event('k1', 'complete'),
      event('z', 'active', 'other'),
      event('n3', 'cancelled'),
      event('k2', 'complete'),
    ];
    const run = new TransferRun(base);
    const flips = events.map((payload) => {
      const flips = run.flips(payload);
      run.apply(payload);
      return flips;
    });
    const single = events.reduce(applyTransferEvent, base);
    expect(run.status()).toEqual(single);
    expect(single.transfers).toHaveLength(100);
    expect([run.busy, single.activeTransfers]).toEqual([false, 0]);
    expect(flips.flatMap((flipped, at) => (flipped ? [at] : []))).toEqual([events.length - 1]);
    expect(base.transfers).toEqual(held);
  });
});

describe('BatchTracker', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const timers = {
    setTimeout: (callback: () => void, ms: number) => setTimeout(callback, ms),
    clearTimeout: (handle: unknown) => clearTimeout(handle as ReturnType<typeof setTimeout>),
  };

  // Each step is [transfer id, state, ms to wait afterwards]; the outcome
  // list holds what was reported and when.
  it.each<[string, [string, string, number][], [BatchOutcome, number][]]>([
    [
      'one complete and one failed',
      [
        ['a', 'active', 0],
        ['b', 'active', 100],
        ['a', 'complete', 100],
        ['b', 'failed', 2000],
      ],
      [['failed', 950]],
    ],
    [
      'all cancelled',
      [
        ['a', 'active', 0],
        ['a', 'cancelled', 2000],
      ],
      [],
    ],
    ['never seen active', [['a', 'complete', 2000]], []],
    [
      'a complete batch, then a new one within 750 ms',
      [
        ['a', 'active', 0],
        ['a', 'complete', 500],
        ['b', 'active', 100],
        ['b', 'complete', 2000],
      ],
      [['complete', 1350]],
    ],
    [
      'two batches far apart',
      [
        ['a', 'active', 0],
        ['a', 'complete', 1000],
        ['b', 'active', 0],
        ['b', 'expired', 2000],
      ],
      [
        ['complete', 750],
        ['failed', 1750],
      ],
    ],
    [
      'cancelled merged with complete stays silent',
      [
        ['a', 'active', 0],
        ['a', 'cancelled', 100],
        ['b', 'active', 0],
        ['b', 'complete', 2000],
      ],
      [],
    ],
  ])('%s', async (_case, steps, expected) => {
    const reported: [BatchOutcome, number][] = [];
    const started = Date.now();
    const tracker = new BatchTracker(timers, (outcome) => reported.push([outcome, Date.now() - started]));
    for (const [id, state, wait] of steps) {
      tracker.onTransfer({ serviceId: 'svc-1', transfer: transfer(id, state) });
      await vi.advanceTimersByTimeAsync(wait);
    }
    expect(reported).toEqual(expected);
  });

  it('holds only the active transfers while phones never let the batch end', async () => {
    const reported: BatchOutcome[] = [];
    const tracker = new BatchTracker(timers, (outcome) => reported.push(outcome));
    const update = (id: number, state: string) =>
      tracker.onTransfer({ serviceId: 'svc-1', transfer: transfer(`t${id}`, state) });
    update(0, 'active');
    for (let id = 1; id <= 2_000; id++) {
      update(id, 'active');
      update(id - 1, id === 1_000 ? 'failed' : 'complete');
    }
    expect(tracker.heldTransfers).toBe(1);
    update(2_000, 'complete');
    await vi.advanceTimersByTimeAsync(1000);
    expect(reported).toEqual(['failed']);
  });

  it('starts over for a transfer of another service', async () => {
    const reported: BatchOutcome[] = [];
    const tracker = new BatchTracker(timers, (outcome) => reported.push(outcome));
    tracker.onTransfer({ serviceId: 'old', transfer: transfer('a', 'active') });
    tracker.onTransfer({ serviceId: 'old', transfer: transfer('a', 'complete') });
    tracker.onTransfer({ serviceId: 'new', transfer: transfer('a', 'failed') });
    await vi.advanceTimersByTimeAsync(2000);
    expect(reported).toEqual([]);
  });
});

describe('timing', () => {
  const now = Date.parse('2026-09-03T12:00:10Z');
  const moving = (change: Parameters<typeof transfer>[2]) =>
    transfer('t', 'active', {
      direction: 'download',
      totalBytes: 2000,
      transferredBytes: 1000,
      bytesPerSecond: 100,
      ...change,
    });

  it.each([
    ['two samples', { speedSampleCount: 2, lastProgressAt: '2026-09-03T12:00:09Z' }, 'unstable'],
    [
      'three samples, 2 s observed, progress 5 s ago',
      { speedSampleCount: 3, startedAt: '2026-09-03T12:00:03Z', lastProgressAt: '2026-09-03T12:00:05Z' },
      'stable',
    ],
    [
      'progress 5.001 s ago',
      { speedSampleCount: 3, startedAt: '2026-09-03T12:00:02.999Z', lastProgressAt: '2026-09-03T12:00:04.999Z' },
      'unknown',
    ],
    ['no progress time', { speedSampleCount: 5 }, 'unstable'],
    ['no rate', { speedSampleCount: 5, bytesPerSecond: 0 }, 'unknown'],
    ['total below transferred', { totalBytes: 0 }, 'unknown'],
  ])('%s gives %s', (_case, change, quality) => {
    expect(computeTiming(moving(change), now).quality).toBe(quality);
  });

  it('writes the texts of an active and of an ended row', () => {
    const active = moving({ speedSampleCount: 2, lastProgressAt: '2026-09-03T12:00:09Z' });
    expect(timingTexts(active, now, false)).toEqual([
      'Dauer 10 s',
      'Geschwindigkeit 100 B/s',
      'Ungefähre Restzeit 10 s · noch instabil',
    ]);
    const pending = transfer('t', 'active', { bytesPerSecond: 0 });
    expect(timingTexts(pending, now, false)).toEqual([
      'Dauer 10 s',
      'Geschwindigkeit wird ermittelt',
      'Restzeit wird ermittelt',
    ]);
    // A rate from before a stall is not shown as if bytes still moved.
    const stalled = moving({ speedSampleCount: 9, lastProgressAt: '2026-09-03T12:00:04.999Z' });
    expect(timingTexts(stalled, now, false)).toEqual([
      'Dauer 10 s',
      'Geschwindigkeit wird ermittelt',
      'Restzeit wird ermittelt',
    ]);
    expect(timingTexts({ ...stalled, lastProgressAt: '2026-09-03T12:00:05Z' }, now, false)).toEqual([
      'Dauer 10 s',
      'Geschwindigkeit 100 B/s',
      'Noch etwa 10 s',
    ]);
    // An upload is recorded a chunk of 8 MiB at a time: at 1 MiB/s it is
    // quiet for 8 s between chunks and stalled only after 5 s more.
    const slowUpload = (lastProgressAt: string) =>
      moving({
        direction: 'upload',
        totalBytes: 64 * 2 ** 20,
        bytesPerSecond: 2 ** 20,
        speedSampleCount: 9,
        lastProgressAt,
      });
    expect(timingTexts(slowUpload('2026-09-03T12:00:00Z'), now, false)[1]).toBe('Geschwindigkeit 1 MiB/s');
    expect(timingTexts(slowUpload('2026-09-03T11:59:57Z'), now, false)[1]).toBe('Geschwindigkeit 1 MiB/s');
    expect(timingTexts(slowUpload('2026-09-03T11:59:56.999Z'), now, false)[1]).toBe('Geschwindigkeit wird ermittelt');
    const download = { ...slowUpload('2026-09-03T12:00:04.999Z'), direction: 'download' as const };
    expect(timingTexts(download, now, false)[1]).toBe('Geschwindigkeit wird ermittelt');
    const ended = transfer('t', 'complete', { lastProgressAt: '2026-09-03T12:00:09Z' });
    expect(timingTexts(ended, now + 99_000, true)).toEqual([
      'Dauer 10 s',
      'Gestartet: 03.09.26, 14:00',
      'Letzter Fortschritt: 03.09.26, 14:00',
    ]);
  });

  it.each([
    [{ transferredBytes: 512, totalBytes: 1024 }, '50 %', '512 B von 1 KiB', '50 Prozent, 512 B von 1 KiB'],
    [{ transferredBytes: 5000, totalBytes: 1000 }, '100 %', '4,9 KiB von 1.000 B', '100 Prozent, 4,9 KiB von 1.000 B'],
    [
      { transferredBytes: 1536, totalBytes: 0 },
      'Größe unbekannt',
      '1,5 KiB übertragen · Gesamtgröße unbekannt',
      '1,5 KiB übertragen · Gesamtgröße unbekannt',
    ],
  ])('progress of %j', (change, figure, amount, valueText) => {
    expect(transferProgress(transfer('t', 'active', change))).toMatchObject({ figure, amount, valueText });
  });
});
