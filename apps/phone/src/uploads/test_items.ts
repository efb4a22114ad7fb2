import { freshTiming } from './timing';
import type { QueueState, UploadItem, UploadState } from './types';

export function item(id: string, state: UploadState, extra: Partial<UploadItem> = {}, size = 100): UploadItem {
  return {
    id,
    file: { name: `${id}.bin`, size, lastModified: 0, slice: () => new Blob() },
    state,
    progress: 0,
    transferredBytes: 0,
    message: '',
    errorCode: null,
    uploadId: null,
    timing: freshTiming(),
    ...extra,
  };
}

export function queueOf(items: UploadItem[], pending: string[] = [], sessionNotice: string | null = null): QueueState {
  return {
    order: items.map((it) => it.id),
    items: Object.fromEntries(items.map((it) => [it.id, it])),
    pending,
    sessionNotice,
  };
}
