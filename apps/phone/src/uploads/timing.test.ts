import { describe, expect, it } from 'vitest';
import { estimateTiming, freshTiming, isStalled, progressTiming, stallAfterMs, type TimingValues } from './timing';

const base: TimingValues = {
  startedAt: 0,
  lastProgressAt: 4000,
  finishedAt: null,
  active: true,
  transferredBytes: 1000,
  totalBytes: 3000,
  bytesPerSecond: 100,
  speedSampleCount: 3,
};

describe('estimateTiming', () => {
  it.each([
    ['stable', {}, 5000, { durationSeconds: 5, remainingSeconds: 20, quality: 'stable' }],
    ['few samples', { speedSampleCount: 2 }, 5000, { remainingSeconds: 20, quality: 'unstable' }],
    ['short run', { lastProgressAt: 1999 }, 3000, { quality: 'unstable' }],
    ['last progress 5 s ago', {}, 9000, { remainingSeconds: 20, quality: 'stable' }],
    ['stalled', {}, 9001, { durationSeconds: 9.001, remainingSeconds: null, quality: 'unknown' }],
    ['stalled, few samples', { speedSampleCount: 1 }, 60000, { remainingSeconds: null, quality: 'unknown' }],
    ['no progress yet', { lastProgressAt: null }, 5000, { quality: 'unstable' }],
    ['no speed', { bytesPerSecond: null }, 5000, { remainingSeconds: null, quality: 'unknown' }],
    ['zero speed', { bytesPerSecond: 0 }, 5000, { remainingSeconds: null, quality: 'unknown' }],
    ['all sent', { transferredBytes: 3000 }, 5000, { remainingSeconds: null, quality: 'unknown' }],
    [
      'finished',
      { active: false, finishedAt: 12000 },
      99000,
      { durationSeconds: 12, remainingSeconds: null, quality: 'unknown' },
    ],
    ['not started', { active: false, startedAt: null }, 5000, { durationSeconds: null }],
    ['clock behind start', { startedAt: 6000, lastProgressAt: 6000 }, 5000, { durationSeconds: 0 }],
  ] as const)('%s', (_name, change, now, expected) => {
    expect(estimateTiming({ ...base, ...change }, now)).toMatchObject(expected);
  });
});

describe('isStalled', () => {
  it.each([
    [stallAfterMs, 0, false],
    [stallAfterMs + 1, 0, true],
    [100_000, 99_000, false],
    [100_000, null, false],
    [0, 1000, false],
  ] as const)('now %d, last progress %s: %s', (now, lastProgressAt, stalled) => {
    expect(isStalled(now, lastProgressAt)).toBe(stalled);
  });
});

describe('progressTiming', () => {
  const claimed = { ...freshTiming(), startedAt: 0, sampledAt: 0, sampledBytes: 0 };

  it('takes the first sample as is and then smooths', () => {
    const first = progressTiming(claimed, 0, 1000, 1000);
    expect(first).toMatchObject({
      bytesPerSecond: 1000,
      speedSampleCount: 1,
      lastProgressAt: 1000,
      sampledAt: 1000,
      sampledBytes: 1000,
    });
    const second = progressTiming(first, 1000, 3000, 2000);
    expect(second.bytesPerSecond).toBe(0.75 * 1000 + 0.25 * 2000);
    expect(second.speedSampleCount).toBe(2);
  });

  it('takes no sample without elapsed time or new bytes', () => {
    const first = progressTiming(claimed, 0, 1000, 1000);
    expect(progressTiming(first, 1000, 1000, 5000)).toMatchObject({
      bytesPerSecond: 1000,
      speedSampleCount: 1,
      sampledAt: 1000,
      lastProgressAt: 1000,
    });
    expect(progressTiming(first, 1000, 2000, 1000)).toMatchObject({ speedSampleCount: 1, sampledBytes: 2000 });
    expect(progressTiming({ ...freshTiming() }, 0, 500, 1000)).toMatchObject({
      bytesPerSecond: null,
      speedSampleCount: 0,
    });
  });

  it('starts the average again with the first bytes after a stall', () => {
    let timing = progressTiming(claimed, 0, 1000, 1000);
    timing = progressTiming(timing, 1000, 3000, 2000);
    const beforeStall = timing.bytesPerSecond;
    // Events without new bytes during the stall change nothing.
    expect(progressTiming(timing, 3000, 3000, 2000 + stallAfterMs + 10)).toEqual(timing);
    const resumed = progressTiming(timing, 3000, 3500, 2001 + stallAfterMs);
    expect(resumed).toMatchObject({
      lastProgressAt: 2001 + stallAfterMs,
      sampledAt: 2001 + stallAfterMs,
      sampledBytes: 3500,
      bytesPerSecond: null,
      speedSampleCount: 0,
    });
    const next = progressTiming(resumed, 3500, 4500, 3001 + stallAfterMs);
    expect(next).toMatchObject({ bytesPerSecond: 1000, speedSampleCount: 1 });
    // A gap of exactly the bound is no stall: the sample spans it.
    expect(progressTiming(timing, 3000, 4000, 2000 + stallAfterMs)).toMatchObject({
      bytesPerSecond: 0.75 * (beforeStall ?? 0) + 0.25 * 200,
      speedSampleCount: 3,
    });
  });

  it('restarts the sample when the byte count falls back', () => {
    const running = {
      ...claimed,
      sampledAt: 1000,
      sampledBytes: 5000,
      bytesPerSecond: 800,
      speedSampleCount: 4,
      lastProgressAt: 1000,
    };
    expect(progressTiming(running, 5000, 100, 2000)).toMatchObject({
      sampledAt: 2000,
      sampledBytes: 100,
      bytesPerSecond: null,
      speedSampleCount: 0,
      lastProgressAt: 1000,
    });
  });
});
