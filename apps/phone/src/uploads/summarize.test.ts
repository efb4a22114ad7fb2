import { describe, expect, it } from 'vitest';
import { summarize } from './summarize';
import { item, queueOf } from './test_items';

describe('summarize', () => {
  it('is all zero for an empty queue', () => {
    expect(summarize(queueOf([]))).toEqual({
      totalFiles: 0,
      finishedFiles: 0,
      totalBytes: 0,
      transferredBytes: 0,
      progress: 0,
    });
  });

  it('counts a cancelled half-done item only as far as it got', () => {
    const summary = summarize(
      queueOf([
        item('a', 'complete', { progress: 100, transferredBytes: 100 }, 100),
        item('b', 'cancelled', { progress: 50, transferredBytes: 50 }, 100),
      ]),
    );
    expect(summary).toMatchObject({ totalFiles: 2, finishedFiles: 2, totalBytes: 200, transferredBytes: 150 });
    expect(summary.progress).toBe(75);
  });

  it('clamps transferred bytes to the file size and at zero', () => {
    const summary = summarize(
      queueOf([
        item('a', 'uploading', { transferredBytes: 500 }, 100),
        item('b', 'queued', { transferredBytes: -20 }, 100),
      ]),
    );
    expect(summary.transferredBytes).toBe(100);
    expect(summary.progress).toBe(50);
  });

  it('averages clamped item progress when all files are empty', () => {
    const summary = summarize(
      queueOf([
        item('a', 'complete', { progress: 100 }, 0),
        item('b', 'queued', { progress: 250 }, 0),
        item('c', 'queued', { progress: -5 }, 0),
      ]),
    );
    expect(summary.totalBytes).toBe(0);
    expect(summary.progress).toBeCloseTo(200 / 3);
    expect(summary.finishedFiles).toBe(1);
  });
});
