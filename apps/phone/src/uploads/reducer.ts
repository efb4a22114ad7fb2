import { claimTiming, freshTiming, progressTiming } from './timing';
import type { QueueAction, QueueState, UploadItem, UploadState } from './types';

type ItemChange = (item: UploadItem) => UploadItem;

function withItem(state: QueueState, id: string, change: ItemChange): QueueState {
  const item = state.items[id];
  if (!item) return state;
  return { ...state, items: { ...state.items, [id]: change(item) } };
}

function withoutPending(state: QueueState, ids: ReadonlySet<string>): QueueState {
  return { ...state, pending: state.pending.filter((id) => !ids.has(id)) };
}

function withoutItems(state: QueueState, ids: ReadonlySet<string>): QueueState {
  const items = { ...state.items };
  for (const id of ids) delete items[id];
  return {
    ...state,
    items,
    order: state.order.filter((id) => !ids.has(id)),
    pending: state.pending.filter((id) => !ids.has(id)),
  };
}

function idsInState(state: QueueState, states: readonly UploadState[]): string[] {
  return state.order.filter((id) => states.includes(state.items[id].state));
}

// Moves every listed item to a new state; `queue` appends them to pending,
// otherwise they leave it.
function transition(state: QueueState, ids: string[], change: ItemChange, pending: 'queue' | 'leave'): QueueState {
  if (ids.length === 0) return state;
  let next = state;
  for (const id of ids) next = withItem(next, id, change);
  const set = new Set(ids);
  next = withoutPending(next, set);
  return pending === 'queue' ? { ...next, pending: [...next.pending, ...ids] } : next;
}

function requeue(message: string): ItemChange {
  return (item) => ({
    ...item,
    state: 'queued',
    message,
    errorCode: null,
    timing: { ...item.timing, finishedAt: null },
  });
}

function pauseWith(message: string): ItemChange {
  return (item) => ({ ...item, state: 'paused', message });
}

function onlyIf(state: QueueState, id: string, states: readonly UploadState[]): string[] {
  const item = state.items[id];
  return item && states.includes(item.state) ? [id] : [];
}

function sessionLost(state: QueueState, queuedMessage: string, pausedMessage: string, notice: string): QueueState {
  const items = { ...state.items };
  const pending: string[] = [];
  let reset = 0;
  for (const id of state.order) {
    const item = items[id];
    if (item.state === 'complete' || item.state === 'cancelled') continue;
    reset += 1;
    const cleared: UploadItem = {
      ...item,
      uploadId: null,
      progress: 0,
      transferredBytes: 0,
      errorCode: null,
      timing: freshTiming(),
    };
    if (item.state === 'paused') {
      items[id] = { ...cleared, message: pausedMessage };
      continue;
    }
    items[id] = { ...cleared, state: 'queued', message: queuedMessage };
    pending.push(id);
  }
  return { ...state, items, pending, sessionNotice: reset > 0 ? notice : null };
}

export function uploadsReducer(state: QueueState, action: QueueAction): QueueState {
  switch (action.type) {
    case 'enqueue': {
      const fresh = action.items.filter(
        (item, index, all) => !(item.id in state.items) && all.findIndex((other) => other.id === item.id) === index,
      );
      if (fresh.length === 0) return state;
      const items = { ...state.items };
      for (const item of fresh) items[item.id] = item;
      const ids = fresh.map((item) => item.id);
      return { ...state, items, order: [...state.order, ...ids], pending: [...state.pending, ...ids] };
    }
    case 'claim': {
      const item = state.items[action.id];
      if (!item) return state;
      const next = withoutPending(state, new Set([action.id]));
      if (item.state !== 'queued') return next;
      return withItem(next, action.id, (it) => ({
        ...it,
        state: 'uploading',
        message: action.message,
        errorCode: null,
        timing: claimTiming(it.timing, it.transferredBytes, action.at),
      }));
    }
    case 'set-upload-id':
      return withItem(state, action.id, (item) =>
        action.resetProgress
          ? {
              ...item,
              uploadId: action.uploadId,
              progress: 0,
              transferredBytes: 0,
              timing: { ...freshTiming(), startedAt: item.timing.startedAt },
            }
          : { ...item, uploadId: action.uploadId },
      );
    case 'progress':
      return transition(
        state,
        onlyIf(state, action.id, ['uploading']),
        (item) => ({
          ...item,
          progress: action.progress,
          transferredBytes: action.transferredBytes,
          message: action.message,
          timing: progressTiming(item.timing, item.transferredBytes, action.transferredBytes, action.at),
        }),
        'leave',
      );
    case 'pause':
      return transition(state, onlyIf(state, action.id, ['queued', 'uploading']), pauseWith(action.message), 'leave');
    case 'pause-all':
      return transition(state, idsInState(state, ['queued', 'uploading']), pauseWith(action.message), 'leave');
    case 'resume':
      return transition(state, onlyIf(state, action.id, ['paused']), requeue(action.message), 'queue');
    case 'resume-all':
      return transition(state, idsInState(state, ['paused']), requeue(action.message), 'queue');
    case 'retry':
      return transition(state, onlyIf(state, action.id, ['failed']), requeue(action.message), 'queue');
    case 'retry-failed':
      return transition(state, idsInState(state, ['failed']), requeue(action.message), 'queue');
    case 'cancel':
      return transition(
        state,
        onlyIf(state, action.id, ['queued', 'uploading', 'paused', 'failed']),
        (item) => ({
          ...item,
          state: 'cancelled',
          message: action.message,
          timing: { ...item.timing, finishedAt: action.at },
        }),
        'leave',
      );
    case 'remove':
      return onlyIf(state, action.id, ['queued']).length ? withoutItems(state, new Set([action.id])) : state;
    case 'clear-finished': {
      const done = idsInState(state, ['complete', 'cancelled']);
      return done.length ? withoutItems(state, new Set(done)) : state;
    }
    case 'finalize':
      return transition(
        state,
        onlyIf(state, action.id, ['uploading']),
        (item) => ({ ...item, state: 'finalizing', message: action.message }),
        'leave',
      );
    case 'complete':
      return transition(
        state,
        onlyIf(state, action.id, ['finalizing']),
        (item) => ({
          ...item,
          state: 'complete',
          progress: 100,
          transferredBytes: item.file.size,
          message: action.message,
          errorCode: null,
          timing: { ...item.timing, finishedAt: action.at },
        }),
        'leave',
      );
    case 'fail':
      return transition(
        state,
        onlyIf(state, action.id, ['uploading', 'finalizing']),
        (item) => ({
          ...item,
          state: 'failed',
          message: action.message,
          errorCode: action.errorCode,
          timing: { ...item.timing, finishedAt: action.at },
        }),
        'leave',
      );
    case 'session-lost':
      return sessionLost(state, action.queuedMessage, action.pausedMessage, action.notice);
    case 'dismiss-session-notice':
      return state.sessionNotice === null ? state : { ...state, sessionNotice: null };
  }
}
