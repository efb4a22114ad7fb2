import { apiFetch, csrfHeader, errorMessage, isPageApiError, PageApiError, type SessionBootstrap } from '../api';
import { formatBytes } from '../format';
import { fill, fixedTexts, texts } from '../texts';
import { showInvisibleCharacters } from '../visible_controls';
import { sendChunkRequest } from './chunk_request';
import { abortableDelay, untilAborted } from './delay';
import { isRetryable, sessionInvalidError, UploadStopped } from './errors';
import { newItemId } from './item_id';
import { freshTiming } from './timing';
import type { QueueAction, QueueState, UploadFile, UploadItem } from './types';
import { isActive } from './types';

export interface UploadStatus {
  uploadId: string;
  offset: number;
  totalBytes: number;
  chunkSize: number;
  serviceId: string;
}

interface UploadCompletion {
  name: string;
}

export interface WorkerDeps {
  // Both read the synchronously updated reference cells, never render state.
  session: () => SessionBootstrap | null;
  queue: () => QueueState;
  dispatch: (action: QueueAction) => void;
  sessionLost: () => void;
  now: () => number;
}

// A create request in flight and the session it was sent under.
interface SharedCreate {
  csrfToken: string;
  status: Promise<UploadStatus>;
}

interface ItemHandles {
  request?: AbortController;
  backoff?: AbortController;
  run?: AbortController;
  chunk?: XMLHttpRequest;
}

const chunkTries = 3;
const chunkBackoffMs = 800;
const completeTries = 3;
const completeBackoffMs = 500;

const uploadsUrl = '/api/v1/uploads';
const uploadUrl = (uploadId: string) => `${uploadsUrl}/${encodeURIComponent(uploadId)}`;

// The single upload worker and the user actions on the queue. At most one
// file is transferred at a time, in the order the queue's pending list gives.
export class UploadWorker {
  private readonly handles = new Map<string, ItemHandles>();
  // Create requests in flight outlive a pause and a session loss: a run of
  // the same session that starts again waits for the same request instead
  // of sending a second one. A run of a later session sends its own, since
  // the old one's upload, or its refusal, belongs to the session it ended.
  private readonly creates = new Map<string, SharedCreate>();
  private running = false;

  constructor(private readonly deps: WorkerDeps) {}

  addFiles(files: Iterable<UploadFile>): void {
    const items: UploadItem[] = Array.from(files, (file) => ({
      id: newItemId(),
      file,
      state: 'queued',
      progress: 0,
      transferredBytes: 0,
      message: texts.waiting,
      errorCode: null,
      uploadId: null,
      timing: freshTiming(),
    }));
    if (items.length === 0) return;
    this.deps.dispatch({ type: 'enqueue', items });
    this.runQueue();
  }

  pause(id: string): void {
    this.deps.dispatch({ type: 'pause', id, message: texts.paused });
    this.abortItem(id);
  }

  resume(id: string): void {
    this.deps.dispatch({ type: 'resume', id, message: texts.waiting });
    this.runQueue();
  }

  retry(id: string): void {
    this.deps.dispatch({ type: 'retry', id, message: texts.waiting });
    this.runQueue();
  }

  async cancel(id: string): Promise<void> {
    const item = this.item(id);
    if (!item || item.state === 'finalizing' || item.state === 'complete' || item.state === 'cancelled') return;
    this.deps.dispatch({ type: 'cancel', id, message: texts.cancelled, at: this.deps.now() });
    this.abortItem(id);
    if (item.uploadId && this.deps.session()) await this.deleteUpload(item.uploadId);
  }

  remove(id: string): void {
    const item = this.item(id);
    if (!item || item.state !== 'queued') return;
    this.deps.dispatch({ type: 'remove', id });
    this.abortItem(id);
    this.handles.delete(id);
    if (item.uploadId && this.deps.session()) void this.deleteUpload(item.uploadId);
  }

  pauseAll(): void {
    const queue = this.deps.queue();
    const noted = queue.order.filter((id) => ['queued', 'uploading'].includes(queue.items[id].state));
    this.deps.dispatch({ type: 'pause-all', message: texts.paused });
    for (const id of noted) this.abortItem(id);
  }

  resumeAll(): void {
    this.deps.dispatch({ type: 'resume-all', message: texts.waiting });
    this.runQueue();
  }

  retryFailed(): void {
    this.deps.dispatch({ type: 'retry-failed', message: texts.waiting });
    this.runQueue();
  }

  clearFinished(): void {
    this.deps.dispatch({ type: 'clear-finished' });
  }

  dismissSessionNotice(): void {
    this.deps.dispatch({ type: 'dismiss-session-notice' });
  }

  // The queue's share of a session loss: stop and forget every request,
  // wait and run; then reset the unfinished items.
  resetAfterSessionLoss(): void {
    for (const id of this.handles.keys()) this.abortItem(id);
    this.handles.clear();
    this.deps.dispatch({
      type: 'session-lost',
      queuedMessage: texts.waiting,
      pausedMessage: texts.paused,
      notice: texts.sessionLostNotice,
    });
  }

  runQueue(): void {
    if (this.running) return;
    this.running = true;
    void this.drain();
  }

  private async drain(): Promise<void> {
    try {
      while (this.deps.session()) {
        const id = this.nextQueued();
        if (!id) break;
        this.deps.dispatch({ type: 'claim', id, message: texts.preparing, at: this.deps.now() });
        if (this.item(id)?.state === 'uploading') await this.runUpload(id);
      }
    } finally {
      this.running = false;
      if (this.deps.session() && this.nextQueued()) setTimeout(() => this.runQueue(), 0);
    }
  }

  private nextQueued(): string | undefined {
    const queue = this.deps.queue();
    return queue.pending.find((id) => queue.items[id]?.state === 'queued');
  }

  private item(id: string): UploadItem | undefined {
    return this.deps.queue().items[id];
  }

  private handlesOf(id: string): ItemHandles {
    let handles = this.handles.get(id);
    if (!handles) {
      handles = {};
      this.handles.set(id, handles);
    }
    return handles;
  }

  private abortItem(id: string): void {
    const handles = this.handles.get(id);
    if (!handles) return;
    handles.run?.abort();
    handles.request?.abort();
    handles.backoff?.abort();
    handles.chunk?.abort();
  }

  private ensureActive(id: string): UploadItem {
    const item = this.item(id);
    if (!item || !isActive(item.state)) throw new UploadStopped();
    return item;
  }

  private async runUpload(id: string): Promise<void> {
    if (!this.deps.session()) return;
    const run = new AbortController();
    this.handlesOf(id).run = run;
    try {
      await this.transfer(id, run);
    } catch (error) {
      this.failRun(id, error);
    } finally {
      if (this.handles.get(id)?.run === run) delete this.handlesOf(id).run;
    }
  }

  private failRun(id: string, error: unknown): void {
    if (error instanceof UploadStopped) return;
    if (isPageApiError(error, 401)) this.deps.sessionLost();
    this.deps.dispatch({
      type: 'fail',
      id,
      message: errorMessage(error, fixedTexts.transferFailed),
      errorCode: error instanceof PageApiError ? error.code : null,
      at: this.deps.now(),
    });
  }

  private async transfer(id: string, run: AbortController): Promise<void> {
    const status = await this.openUpload(id, run);
    this.deps.dispatch({ type: 'set-upload-id', id, uploadId: status.uploadId, resetProgress: false });
    if (this.item(id)?.state === 'queued' && this.deps.session()) {
      this.deps.dispatch({ type: 'claim', id, message: texts.preparing, at: this.deps.now() });
    }
    const item = this.ensureActive(id);
    await this.sendChunks(id, item.file, status);
    this.ensureActive(id);
    this.deps.dispatch({ type: 'finalize', id, message: texts.finalizing });
    const name = await this.complete(id, status.uploadId);
    this.deps.dispatch({
      type: 'complete',
      id,
      message: fill(texts.savedAs, { name: showInvisibleCharacters(name) }),
      at: this.deps.now(),
    });
  }

  private async sendChunks(id: string, file: UploadFile, status: UploadStatus): Promise<void> {
    let offset = status.offset;
    while (offset < file.size) {
      const slice = file.slice(offset, Math.min(file.size, offset + status.chunkSize));
      let lastError: unknown = null;
      let sent = false;
      for (let attempt = 0; attempt < chunkTries && !sent; attempt += 1) {
        this.ensureActive(id);
        try {
          offset = await this.sendChunk(id, file, status.uploadId, offset, slice);
          this.ensureActive(id);
          sent = true;
        } catch (error) {
          if (error instanceof UploadStopped || isPageApiError(error, 401) || !isRetryable(error)) throw error;
          lastError = error;
          this.ensureActive(id);
          await this.backoff(id, chunkBackoffMs * 2 ** attempt);
        }
      }
      if (sent) continue;
      const server = await this.trackedRequest<UploadStatus>(id, uploadUrl(status.uploadId));
      this.ensureActive(id);
      if (!server || server.offset === offset) throw lastError;
      offset = server.offset;
    }
  }

  private sendChunk(id: string, file: UploadFile, uploadId: string, offset: number, slice: Blob): Promise<number> {
    const session = this.deps.session();
    if (!session) return Promise.reject(sessionInvalidError());
    const handles = this.handlesOf(id);
    return sendChunkRequest({
      uploadId,
      offset,
      slice,
      csrfToken: session.csrfToken,
      onOpen: (request) => {
        handles.chunk = request;
      },
      onSettled: (request) => {
        if (handles.chunk === request) delete handles.chunk;
      },
      onProgress: (sentUpTo) => this.reportProgress(id, file.size, sentUpTo),
    });
  }

  private reportProgress(id: string, size: number, sentUpTo: number): void {
    const progress = size > 0 ? Math.min(99, (sentUpTo / size) * 100) : 0;
    this.deps.dispatch({
      type: 'progress',
      id,
      progress,
      transferredBytes: sentUpTo,
      message: fill(texts.transferred, {
        done: formatBytes(sentUpTo),
        total: formatBytes(size),
        rest: formatBytes(Math.max(0, size - sentUpTo)),
      }),
      at: this.deps.now(),
    });
  }

  private async complete(id: string, uploadId: string): Promise<string> {
    let lastError: unknown = null;
    let completion: UploadCompletion | undefined;
    for (let attempt = 0; attempt < completeTries; attempt += 1) {
      const session = this.deps.session();
      if (!session) throw sessionInvalidError();
      try {
        completion = await this.trackedRequest<UploadCompletion>(id, `${uploadUrl(uploadId)}/complete`, {
          method: 'POST',
          headers: { [csrfHeader]: session.csrfToken },
        });
        break;
      } catch (error) {
        if (error instanceof UploadStopped || isPageApiError(error, 401) || !isRetryable(error)) throw error;
        lastError = error;
        this.ensureActive(id);
        await this.backoff(id, completeBackoffMs * 2 ** attempt);
      }
    }
    if (completion && typeof completion.name === 'string') return completion.name;
    throw lastError ?? new Error(fixedTexts.completionMissing);
  }

  private async openUpload(id: string, run: AbortController): Promise<UploadStatus> {
    const item = this.ensureActive(id);
    if (item.uploadId) {
      try {
        const status = await this.trackedRequest<UploadStatus>(id, uploadUrl(item.uploadId));
        if (status) return status;
      } catch (error) {
        if (!isPageApiError(error, 404)) throw error;
        this.deps.dispatch({ type: 'set-upload-id', id, uploadId: null, resetProgress: true });
      }
    }
    const csrfToken = this.deps.session()?.csrfToken ?? '';
    let create = this.creates.get(id);
    if (create?.csrfToken !== csrfToken) {
      const shared: SharedCreate = { csrfToken, status: this.sendCreate(id, item.file, csrfToken) };
      const forget = () => {
        if (this.creates.get(id) === shared) this.creates.delete(id);
      };
      shared.status.then(forget, forget);
      this.creates.set(id, shared);
      create = shared;
    }
    return untilAborted(create.status, run.signal, () => new UploadStopped());
  }

  // Sent without an abort handle: pause and cancel let it finish, so that
  // its upload is either recorded or deleted.
  private async sendCreate(id: string, file: UploadFile, csrfToken: string): Promise<UploadStatus> {
    const status = await apiFetch<UploadStatus>(uploadsUrl, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', [csrfHeader]: csrfToken },
      body: JSON.stringify({ name: file.name, size: file.size, lastModified: file.lastModified, clientToken: id }),
    });
    if (!status) throw new Error(fixedTexts.transferFailed);
    const session = this.deps.session();
    if (session?.csrfToken === csrfToken && session.serviceId === status.serviceId) {
      this.deps.dispatch({ type: 'set-upload-id', id, uploadId: status.uploadId, resetProgress: false });
    }
    const current = this.item(id);
    if (!current || current.state === 'cancelled') void this.deleteUpload(status.uploadId);
    return status;
  }

  private async trackedRequest<T>(id: string, url: string, options: RequestInit = {}): Promise<T | undefined> {
    this.ensureActive(id);
    const handles = this.handlesOf(id);
    const controller = new AbortController();
    handles.request = controller;
    try {
      const result = await apiFetch<T>(url, { ...options, signal: controller.signal });
      this.ensureActive(id);
      return result;
    } finally {
      if (handles.request === controller) delete handles.request;
    }
  }

  private async backoff(id: string, ms: number): Promise<void> {
    const handles = this.handlesOf(id);
    const controller = new AbortController();
    handles.backoff = controller;
    try {
      await abortableDelay(ms, controller.signal);
    } finally {
      if (handles.backoff === controller) delete handles.backoff;
    }
    this.ensureActive(id);
  }

  private async deleteUpload(uploadId: string): Promise<void> {
    try {
      await apiFetch(uploadUrl(uploadId), {
        method: 'DELETE',
        headers: { [csrfHeader]: this.deps.session()?.csrfToken ?? '' },
      });
    } catch {
      // A failed delete is left to the server's expiry.
    }
  }
}
