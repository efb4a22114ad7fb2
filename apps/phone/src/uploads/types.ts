export type UploadState = 'queued' | 'uploading' | 'paused' | 'finalizing' | 'complete' | 'failed' | 'cancelled';

export interface UploadTiming {
  startedAt: number | null;
  lastProgressAt: number | null;
  finishedAt: number | null;
  sampledAt: number | null;
  sampledBytes: number;
  bytesPerSecond: number | null;
  speedSampleCount: number;
}

// What the queue needs of the browser's file object.
export interface UploadFile {
  name: string;
  size: number;
  lastModified: number;
  slice(start: number, end: number): Blob;
}

export interface UploadItem {
  id: string;
  file: UploadFile;
  state: UploadState;
  progress: number;
  transferredBytes: number;
  message: string;
  errorCode: string | null;
  uploadId: string | null;
  timing: UploadTiming;
}

export interface QueueState {
  order: string[];
  items: Record<string, UploadItem>;
  pending: string[];
  sessionNotice: string | null;
}

export const emptyQueue: QueueState = { order: [], items: {}, pending: [], sessionNotice: null };

export type QueueAction =
  | { type: 'enqueue'; items: UploadItem[] }
  | { type: 'claim'; id: string; message: string; at: number }
  | { type: 'set-upload-id'; id: string; uploadId: string | null; resetProgress: boolean }
  | { type: 'progress'; id: string; progress: number; transferredBytes: number; message: string; at: number }
  | { type: 'pause'; id: string; message: string }
  | { type: 'pause-all'; message: string }
  | { type: 'resume'; id: string; message: string }
  | { type: 'resume-all'; message: string }
  | { type: 'retry'; id: string; message: string }
  | { type: 'retry-failed'; message: string }
  | { type: 'cancel'; id: string; message: string; at: number }
  | { type: 'remove'; id: string }
  | { type: 'clear-finished' }
  | { type: 'finalize'; id: string; message: string }
  | { type: 'complete'; id: string; message: string; at: number }
  | { type: 'fail'; id: string; message: string; errorCode: string | null; at: number }
  | { type: 'session-lost'; queuedMessage: string; pausedMessage: string; notice: string }
  | { type: 'dismiss-session-notice' };

export function isActive(state: UploadState): boolean {
  return state === 'uploading' || state === 'finalizing';
}

export function isFinished(state: UploadState): boolean {
  return state === 'complete' || state === 'cancelled';
}
