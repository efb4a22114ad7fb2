import { describe, expect, it } from 'vitest';
import { uploadsReducer } from './reducer';
import { item, queueOf } from './test_items';
import type { QueueAction, UploadState } from './types';

const allStates: UploadState[] = ['queued', 'uploading', 'paused', 'finalizing', 'complete', 'failed', 'cancelled'];

// For every single-item action: which start states change and to what; all
// other start states must leave the queue untouched.
const transitions: Array<[string, QueueAction, Partial<Record<UploadState, UploadState | 'removed'>>]> = [
  ['claim', { type: 'claim', id: 'a', message: 'm', at: 5 }, { queued: 'uploading' }],
  ['pause', { type: 'pause', id: 'a', message: 'm' }, { queued: 'paused', uploading: 'paused' }],
  ['resume', { type: 'resume', id: 'a', message: 'm' }, { paused: 'queued' }],
  ['retry', { type: 'retry', id: 'a', message: 'm' }, { failed: 'queued' }],
  [
    'cancel',
    { type: 'cancel', id: 'a', message: 'm', at: 5 },
    { queued: 'cancelled', uploading: 'cancelled', paused: 'cancelled', failed: 'cancelled' },
  ],
  ['remove', { type: 'remove', id: 'a' }, { queued: 'removed' }],
  ['finalize', { type: 'finalize', id: 'a', message: 'm' }, { uploading: 'finalizing' }],
  ['complete', { type: 'complete', id: 'a', message: 'm', at: 5 }, { finalizing: 'complete' }],
  [
    'fail',
    { type: 'fail', id: 'a', message: 'm', errorCode: 'X', at: 5 },
    { uploading: 'failed', finalizing: 'failed' },
  ],
  ['clear-finished', { type: 'clear-finished' }, { complete: 'removed', cancelled: 'removed' }],
];

describe('uploadsReducer transitions', () => {
  for (const [name, action, table] of transitions) {
    it.each(allStates)(`${name} from %s`, (from) => {
      const before = queueOf([item('a', from)], from === 'queued' ? ['a'] : []);
      const after = uploadsReducer(before, action);
      const expected = table[from];
      if (expected === 'removed') {
        expect(after.order).toEqual([]);
        expect(after.items).toEqual({});
        expect(after.pending).toEqual([]);
      } else if (expected) {
        expect(after.items.a.state).toBe(expected);
        expect(after.pending.includes('a')).toBe(expected === 'queued');
      } else if (name === 'claim') {
        // A claim takes the id off pending even when the item is not queued.
        expect(after.items.a).toBe(before.items.a);
      } else {
        expect(after).toBe(before);
      }
    });
  }

  it('ignores unknown ids', () => {
    const before = queueOf([item('a', 'queued')], ['a']);
    for (const [, action] of transitions) {
      if ('id' in action) expect(uploadsReducer(before, { ...action, id: 'zz' } as QueueAction)).toBe(before);
    }
  });
});

describe('uploadsReducer details', () => {
  it('enqueues only unknown ids, in order', () => {
    const before = queueOf([item('a', 'queued')], ['a']);
    const after = uploadsReducer(before, {
      type: 'enqueue',
      items: [item('a', 'queued'), item('b', 'queued'), item('c', 'queued')],
    });
    expect(after.order).toEqual(['a', 'b', 'c']);
    expect(after.pending).toEqual(['a', 'b', 'c']);
    expect(after.items.a).toBe(before.items.a);
  });

  it('claims with a restarted timing that keeps the first start', () => {
    const claimed = uploadsReducer(
      queueOf(
        [
          item('a', 'queued', {
            transferredBytes: 40,
            errorCode: 'OLD',
            timing: {
              ...item('x', 'queued').timing,
              startedAt: 1,
              finishedAt: 9,
              bytesPerSecond: 3,
              speedSampleCount: 4,
            },
          }),
        ],
        ['a'],
      ),
      { type: 'claim', id: 'a', message: 'prep', at: 50 },
    ).items.a;
    expect(claimed).toMatchObject({ state: 'uploading', message: 'prep', errorCode: null });
    expect(claimed.timing).toMatchObject({
      startedAt: 1,
      finishedAt: null,
      sampledAt: 50,
      sampledBytes: 40,
      bytesPerSecond: null,
      speedSampleCount: 0,
    });
  });

  it('resets progress with set-upload-id only when asked', () => {
    const before = queueOf([
      item('a', 'uploading', {
        progress: 30,
        transferredBytes: 30,
        timing: { ...item('x', 'queued').timing, startedAt: 7, sampledBytes: 30 },
      }),
    ]);
    const kept = uploadsReducer(before, { type: 'set-upload-id', id: 'a', uploadId: 'u1', resetProgress: false }).items
      .a;
    expect(kept).toMatchObject({ uploadId: 'u1', progress: 30, transferredBytes: 30 });
    const reset = uploadsReducer(before, { type: 'set-upload-id', id: 'a', uploadId: null, resetProgress: true }).items
      .a;
    expect(reset).toMatchObject({ uploadId: null, progress: 0, transferredBytes: 0 });
    expect(reset.timing).toMatchObject({ startedAt: 7, sampledBytes: 0, sampledAt: null });
  });

  it('completes with the full size and no error code', () => {
    const done = uploadsReducer(queueOf([item('a', 'finalizing', { progress: 99, errorCode: 'E' }, 321)]), {
      type: 'complete',
      id: 'a',
      message: 'Gespeichert als a.bin',
      at: 77,
    }).items.a;
    expect(done).toMatchObject({ progress: 100, transferredBytes: 321, errorCode: null });
    expect(done.timing.finishedAt).toBe(77);
  });

  it('applies progress only while uploading', () => {
    const paused = queueOf([item('a', 'paused')]);
    expect(
      uploadsReducer(paused, { type: 'progress', id: 'a', progress: 50, transferredBytes: 50, message: 'x', at: 1 }),
    ).toBe(paused);
  });

  it('batch actions keep display order in pending', () => {
    const before = queueOf(
      [item('a', 'paused'), item('b', 'failed'), item('c', 'paused'), item('d', 'queued'), item('e', 'uploading')],
      ['d'],
    );
    expect(uploadsReducer(before, { type: 'resume-all', message: 'w' }).pending).toEqual(['d', 'a', 'c']);
    expect(uploadsReducer(before, { type: 'retry-failed', message: 'w' }).pending).toEqual(['d', 'b']);
    const paused = uploadsReducer(before, { type: 'pause-all', message: 'p' });
    expect(paused.pending).toEqual([]);
    expect(paused.order.map((id) => paused.items[id].state)).toEqual([
      'paused',
      'failed',
      'paused',
      'paused',
      'paused',
    ]);
  });

  it('session loss resets unfinished items and keeps paused ones paused', () => {
    const before = queueOf(
      [
        item('p', 'paused', { uploadId: 'u1', progress: 40, transferredBytes: 40, errorCode: 'E' }),
        item('u', 'uploading', { uploadId: 'u2', progress: 10, transferredBytes: 10 }),
        item('f', 'failed', { uploadId: 'u3', errorCode: 'FILE_TOO_LARGE' }),
        item('z', 'finalizing', { uploadId: 'u4' }),
        item('c', 'complete', { uploadId: 'u5', progress: 100 }),
        item('x', 'cancelled', { uploadId: 'u6', progress: 20 }),
        item('q', 'queued'),
      ],
      ['q', 'u'],
    );
    const after = uploadsReducer(before, { type: 'session-lost', queuedMessage: 'W', pausedMessage: 'P', notice: 'N' });
    expect(after.pending).toEqual(['u', 'f', 'z', 'q']);
    expect(after.sessionNotice).toBe('N');
    expect(after.items.p).toMatchObject({
      state: 'paused',
      message: 'P',
      uploadId: null,
      progress: 0,
      transferredBytes: 0,
      errorCode: null,
    });
    for (const id of ['u', 'f', 'z', 'q']) {
      expect(after.items[id]).toMatchObject({
        state: 'queued',
        message: 'W',
        uploadId: null,
        progress: 0,
        errorCode: null,
      });
    }
    expect(after.items.c).toBe(before.items.c);
    expect(after.items.x).toBe(before.items.x);
  });

  it('a session loss that affects no item clears the notice', () => {
    const before = queueOf([item('c', 'complete')], [], 'old notice');
    expect(
      uploadsReducer(before, { type: 'session-lost', queuedMessage: 'W', pausedMessage: 'P', notice: 'N' })
        .sessionNotice,
    ).toBeNull();
    expect(uploadsReducer(before, { type: 'dismiss-session-notice' }).sessionNotice).toBeNull();
  });
});
