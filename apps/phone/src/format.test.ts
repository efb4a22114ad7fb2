import { describe, expect, it } from 'vitest';
import { formatBytes, formatDuration, formatSpeed } from './format';

describe('formatBytes', () => {
  it.each([
    [Number.NaN, '0 B'],
    [Number.POSITIVE_INFINITY, '0 B'],
    [-5, '0 B'],
    [0, '0 B'],
    [1, '1 B'],
    [512, '512 B'],
    [1023, '1.023 B'],
    [1024, '1 KiB'],
    [1536, '1,5 KiB'],
    [8_388_608, '8 MiB'],
    [8_388_609, '8 MiB'],
    [20 * 1024 ** 2 + 200 * 1024, '20,2 MiB'],
    [1024 ** 4, '1 TiB'],
    [5000 * 1024 ** 4, '5.000 TiB'],
  ])('%s gives %s', (n, text) => {
    expect(formatBytes(n)).toBe(text);
  });
});

describe('formatDuration', () => {
  it.each([
    [Number.NaN, '–'],
    [-1, '–'],
    [0, '< 1 s'],
    [0.99, '< 1 s'],
    [1, '1 s'],
    [42, '42 s'],
    [59.4, '59 s'],
    [59.6, '1 min'],
    [180, '3 min'],
    [185, '3 min 5 s'],
    [3599, '59 min 59 s'],
    [3600, '1 h'],
    [4320, '1 h 12 min'],
    [4359, '1 h 12 min'],
    [7200, '2 h'],
  ])('%s s gives %s', (seconds, text) => {
    expect(formatDuration(seconds)).toBe(text);
  });
});

describe('formatSpeed', () => {
  it.each([
    [null, '–'],
    [0, '–'],
    [-3, '–'],
    [Number.NaN, '–'],
    [1536, '1,5 KiB/s'],
  ])('%s gives %s', (speed, text) => {
    expect(formatSpeed(speed)).toBe(text);
  });
});
