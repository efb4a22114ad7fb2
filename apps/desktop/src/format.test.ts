import { describe, expect, it } from 'vitest';
import { formatBytes, formatDateTime, formatDuration, formatRate } from './format';

describe('formatBytes', () => {
  it.each([
    [0, '0 B'],
    [-5, '0 B'],
    [Number.NaN, '0 B'],
    [Number.POSITIVE_INFINITY, '0 B'],
    [1, '1 B'],
    [1023, '1.023 B'],
    [1024, '1 KiB'],
    [1536, '1,5 KiB'],
    [1_048_575, '1.024 KiB'],
    [1_048_576, '1 MiB'],
    [5 * 1024 ** 3, '5 GiB'],
    [3 * 1024 ** 4, '3 TiB'],
    [2048 * 1024 ** 4, '2.048 TiB'],
  ])('%s gives %s', (input, expected) => {
    expect(formatBytes(input)).toBe(expected);
  });
});

describe('formatRate', () => {
  it.each([
    [null, '–'],
    [0, '–'],
    [-1, '–'],
    [Number.NaN, '–'],
    [1536, '1,5 KiB/s'],
  ])('%s gives %s', (input, expected) => {
    expect(formatRate(input)).toBe(expected);
  });
});

describe('formatDuration', () => {
  it.each([
    [-1, '–'],
    [Number.NaN, '–'],
    [0, '< 1 s'],
    [0.4, '< 1 s'],
    [1, '1 s'],
    [59.4, '59 s'],
    [59.5, '1 min'],
    [61, '1 min 1 s'],
    [3599, '59 min 59 s'],
    [3600, '1 h'],
    [3660, '1 h 1 min'],
    [7322, '2 h 2 min'],
  ])('%s gives %s', (input, expected) => {
    expect(formatDuration(input)).toBe(expected);
  });
});

describe('formatDateTime', () => {
  // vite.config.ts pins TZ to Europe/Berlin.
  it.each([
    ['2026-09-03T12:05:00Z', '03.09.26, 14:05'],
    ['2026-01-15T23:30:00Z', '16.01.26, 00:30'],
    [Date.UTC(2026, 8, 3, 12, 5), '03.09.26, 14:05'],
    ['kein Datum', 'kein Datum'],
  ])('%s gives %s', (input, expected) => {
    expect(formatDateTime(input)).toBe(expected);
  });
});
