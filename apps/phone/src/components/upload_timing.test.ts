import { describe, expect, it } from 'vitest';
import { item } from '../uploads/test_items';
import { stallAfterMs } from '../uploads/timing';
import { timingLines } from './upload_timing';

// 1,000 of 3,000 bytes sent at 100 bytes a second, the last bytes at 4 s.
const running = item(
  'a',
  'uploading',
  {
    transferredBytes: 1000,
    timing: {
      startedAt: 0,
      lastProgressAt: 4000,
      finishedAt: null,
      sampledAt: 4000,
      sampledBytes: 1000,
      bytesPerSecond: 100,
      speedSampleCount: 3,
    },
  },
  3000,
);

describe('timingLines of an uploading card', () => {
  it.each([
    ['moving', 5000, ['Dauer 5 s', 'Geschwindigkeit 100 B/s', 'Noch etwa 20 s']],
    ['quiet for the bound', 4000 + stallAfterMs, ['Dauer 9 s', 'Geschwindigkeit 100 B/s', 'Noch etwa 20 s']],
    ['stalled', 4001 + stallAfterMs, ['Dauer 9 s', 'Geschwindigkeit wird ermittelt', 'Restzeit wird ermittelt']],
    ['stalled long', 104_000, ['Dauer 1 min 44 s', 'Geschwindigkeit wird ermittelt', 'Restzeit wird ermittelt']],
  ] as const)('%s', (_name, now, lines) => {
    expect(timingLines(running, now)).toEqual(lines);
  });

  it('shows no speed before the first sample', () => {
    const fresh = { ...running, timing: { ...running.timing, lastProgressAt: null, bytesPerSecond: null } };
    expect(timingLines(fresh, 1000)).toEqual([
      'Dauer 1 s',
      'Geschwindigkeit wird ermittelt',
      'Restzeit wird ermittelt',
    ]);
  });
});
