import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { csrfHeader, type SessionBootstrap } from '../api';
import { uploadStateLabel } from '../texts';
import { uploadsReducer } from './reducer';
import { item, queueOf } from './test_items';
import { emptyQueue, type QueueState, type UploadFile, type UploadItem } from './types';
import { UploadWorker } from './worker';

type Kind = 'create' | 'status' | 'chunk' | 'complete' | 'delete';

interface Answer {
  status: number;
  body?: unknown;
  offset?: number;
}

// 'usual' is what the PC answers by its own state; 'no answer' is a request
// the network lost before the PC saw it, 'reply lost' one the PC carried out
// whose reply the network lost; 'held' stays open until the case answers it
// or the page aborts it.
type Reply = Answer | 'usual' | 'no answer' | 'reply lost' | 'held';

interface Sent {
  kind: Kind;
  upload: string;
  offset: number;
  size: number;
  csrf: string | undefined;
  name?: string;
  token?: string;
}

const chunkSize = 4;

const refused = (status: number, code: string, message: string): Answer => ({ status, body: { code, message } });

// The PC as the worker meets it: its uploads with their offsets, a script of
// replies per kind of request, and a log of what was sent when.
function fakePc(script: Partial<Record<Kind, Reply[]>>, session: () => SessionBootstrap | null) {
  const log: string[] = [];
  const creates: Array<{ name: string; token: string }> = [];
  const held: Array<(answer?: Answer) => void> = [];
  const uploads = new Map<string, { name: string; size: number; offset: number }>();
  let made = 0;
  const stamp = (line: string) => log.push(`${line} @${Date.now()}`);

  function usual(sent: Sent): Answer {
    if (sent.kind === 'create') {
      made += 1;
      const uploadId = `u${made}`;
      uploads.set(uploadId, { name: sent.name ?? '', size: sent.size, offset: 0 });
      return { status: 200, body: { uploadId, offset: 0, totalBytes: sent.size, chunkSize, serviceId: 's1' } };
    }
    const upload = uploads.get(sent.upload);
    if (!upload) return refused(404, 'UPLOAD_NOT_FOUND', 'Teilübertragung wurde nicht gefunden.');
    switch (sent.kind) {
      case 'status': {
        const { offset, size } = upload;
        return { status: 200, body: { uploadId: sent.upload, offset, totalBytes: size, chunkSize, serviceId: 's1' } };
      }
      case 'chunk':
        if (sent.offset !== upload.offset) {
          return refused(409, 'OFFSET_MISMATCH', `Erwarteter Offset: ${upload.offset}`);
        }
        upload.offset += sent.size;
        return { status: 200, offset: upload.offset };
      case 'complete':
        if (upload.offset !== upload.size) {
          return refused(409, 'UPLOAD_INCOMPLETE', 'Die Datei ist noch nicht vollständig übertragen.');
        }
        return { status: 200, body: { name: upload.name } };
      default:
        uploads.delete(sent.upload);
        return { status: 204 };
    }
  }

  function receive(sent: Sent, signal: AbortSignal | null | undefined): Promise<Answer | 'no answer'> {
    const line = {
      create: `create ${sent.name}`,
      status: `status ${sent.upload}`,
      chunk: `chunk ${sent.upload} ${sent.offset}`,
      complete: `complete ${sent.upload}`,
      delete: `delete ${sent.upload}`,
    }[sent.kind];
    stamp(line);
    if (sent.kind === 'create') creates.push({ name: sent.name ?? '', token: sent.token ?? '' });
    const reply = script[sent.kind]?.shift() ?? 'usual';
    return new Promise((resolve, reject) => {
      const abort = () => {
        stamp(`abort ${line}`);
        reject(new DOMException('aborted', 'AbortError'));
      };
      signal?.addEventListener('abort', abort, { once: true });
      const answer = (value: Answer | 'no answer') => {
        signal?.removeEventListener('abort', abort);
        resolve(value);
      };
      const forged = sent.kind !== 'status' && sent.csrf !== session()?.csrfToken;
      if (forged) queueMicrotask(() => answer(refused(403, 'CSRF_INVALID', 'CSRF-Prüfung fehlgeschlagen.')));
      else if (reply === 'held') held.push((given) => answer(given ?? usual(sent)));
      else if (reply === 'no answer') queueMicrotask(() => answer('no answer'));
      else if (reply === 'reply lost') queueMicrotask(() => (usual(sent), answer('no answer')));
      else queueMicrotask(() => answer(reply === 'usual' ? usual(sent) : reply));
    });
  }

  return {
    log,
    creates,
    uploads,
    receive,
    // Answers the oldest held request, by the PC's own state unless given.
    answer: (given?: Answer) => held.shift()?.(given),
  };
}

type Pc = ReturnType<typeof fakePc>;

// The page's two ways to the PC, fetch and the chunk's request object, over
// the fake PC.
function stubRequests(pc: Pc) {
  vi.stubGlobal('fetch', async (url: string, init: RequestInit = {}) => {
    const [upload = '', tail] = url
      .replace(/^\/api\/v1\/uploads\/?/, '')
      .split('/')
      .map(decodeURIComponent);
    const method = init.method ?? 'GET';
    const kind: Kind =
      method === 'DELETE' ? 'delete' : method === 'GET' ? 'status' : tail === 'complete' ? 'complete' : 'create';
    const body = kind === 'create' ? (JSON.parse(String(init.body)) as Record<string, unknown>) : {};
    const csrf = (init.headers as Record<string, string> | undefined)?.[csrfHeader];
    const answer = await pc.receive(
      {
        kind,
        upload,
        offset: 0,
        size: Number(body.size ?? 0),
        csrf,
        name: body.name as string,
        token: body.clientToken as string,
      },
      init.signal,
    );
    if (answer === 'no answer') throw new TypeError('Failed to fetch');
    const { status, body: replyBody } = answer;
    return { status, json: async () => replyBody, text: async () => JSON.stringify(replyBody ?? '') } as Response;
  });

  class FakeChunkRequest {
    upload = { onprogress: null as ((event: { loaded: number }) => void) | null };
    onload: (() => void) | null = null;
    onerror: (() => void) | null = null;
    onabort: (() => void) | null = null;
    withCredentials = false;
    status = 0;
    responseText = '';
    private url = '';
    private replyOffset: string | null = null;
    private readonly headers = new Map<string, string>();
    private readonly controller = new AbortController();

    open(_method: string, url: string) {
      this.url = url;
    }
    setRequestHeader(name: string, value: string) {
      this.headers.set(name.toLowerCase(), value);
    }
    getResponseHeader(name: string) {
      return name.toLowerCase() === 'upload-offset' ? this.replyOffset : null;
    }
    abort() {
      this.controller.abort();
    }
    send(slice: Blob) {
      const sent: Sent = {
        kind: 'chunk',
        upload: decodeURIComponent(this.url.split('/').pop() ?? ''),
        offset: Number(this.headers.get('upload-offset')),
        size: slice.size,
        csrf: this.headers.get(csrfHeader.toLowerCase()),
      };
      pc.receive(sent, this.controller.signal).then(
        (answer) => {
          if (answer === 'no answer') return this.onerror?.();
          this.status = answer.status;
          this.responseText = answer.body === undefined ? '' : JSON.stringify(answer.body);
          this.replyOffset = answer.offset === undefined ? null : String(answer.offset);
          this.onload?.();
        },
        () => this.onabort?.(),
      );
    }
  }
  vi.stubGlobal('XMLHttpRequest', FakeChunkRequest);
}

const signedIn = (n: number): SessionBootstrap => ({
  serviceId: 's1',
  csrfToken: `t${n}`,
  downloadEnabled: false,
  uploadEnabled: true,
  maxUploadBytes: null,
});

const fileOf = (name: string, size: number): UploadFile => ({
  name,
  size,
  lastModified: 1_700_000_000_000,
  slice: (start, end) => new Blob([new Uint8Array(end - start)]),
});

const photo = fileOf('Urlaub.jpg', 10);

// A card as the page shows it: state badge, percent, the line under the
// name, and the error code the card carries.
function card(it: UploadItem): string {
  const code = it.errorCode ? ` [${it.errorCode}]` : '';
  return `${uploadStateLabel(it.state)} ${Math.round(it.progress)} % · ${it.message}${code}`;
}

// The page's queue as use_upload_queue keeps it, with the app's session
// loss, and the first card's lines as the user sees them change.
function harness(queue: QueueState, pc: Pc, session: { current: SessionBootstrap | null }) {
  const shown: string[] = [];
  const note = () => {
    const first = queue.items[queue.order[0]];
    if (first && shown.at(-1) !== card(first)) shown.push(card(first));
  };
  note();
  let losses = 0;
  const loseSession = () => {
    losses += 1;
    session.current = null;
    worker.resetAfterSessionLoss();
  };
  const worker: UploadWorker = new UploadWorker({
    session: () => session.current,
    queue: () => queue,
    dispatch: (action) => {
      queue = uploadsReducer(queue, action);
      note();
    },
    sessionLost: loseSession,
    now: () => Date.now(),
  });
  return {
    worker,
    pc,
    shown,
    queue: () => queue,
    id: () => queue.order[0],
    losses: () => losses,
    loseSession,
    login: (n: number) => {
      session.current = signedIn(n);
      worker.runQueue();
    },
    tick: (ms: number) => vi.advanceTimersByTimeAsync(ms),
  };
}

type Run = ReturnType<typeof harness>;

interface Case {
  files?: UploadFile[];
  // A queue the page already holds, and the action that starts it.
  queue?: QueueState;
  begin?: (run: Run) => void;
  server?: Record<string, number>;
  replies?: Partial<Record<Kind, Reply[]>>;
  during?: (run: Run) => Promise<void>;
  shown: string[];
  sent: string[];
  next?: string;
  finishedAt?: number;
  uploadId?: string;
  sessionLosses?: number;
}

const waiting = 'Wartet 0 % · Wartet';
const preparing = 'Läuft 0 % · Übertragung wird vorbereitet …';
const sent4 = 'Läuft 40 % · 4 B von 10 B · noch 6 B';
const sent8 = 'Läuft 80 % · 8 B von 10 B · noch 2 B';
const sent10 = 'Läuft 99 % · 10 B von 10 B · noch 0 B';
const finalizing = 'Wird abgeschlossen 99 % · Datei wird sicher übernommen …';
const saved = 'Abgeschlossen 100 % · Gespeichert als Urlaub.jpg';
const paused = (percent: number) => `Pausiert ${percent} % · Pausiert – kann fortgesetzt werden`;
const whole = [preparing, sent4, sent8, sent10, finalizing, saved];
const chunks = (upload: string, at: number) => [0, 4, 8].map((offset) => `chunk ${upload} ${offset} @${at}`);

const failedBefore = queueOf(
  [
    item('a', 'failed', {
      file: photo,
      uploadId: 'u7',
      progress: 80,
      transferredBytes: 8,
      message: 'Netzwerkverbindung unterbrochen',
    }),
  ],
  [],
);
const retryIt = (run: Run) => run.worker.retry('a');
const ioFailed = refused(500, 'UPLOAD_IO_FAILED', 'Der Uploadblock konnte nicht sicher verarbeitet werden.');

// The old session's create answers only after the next login; the new
// session's run must go on with a create of its own.
const lateCreate = (late: Answer | undefined): Case => ({
  replies: { create: ['held'] },
  during: async (run) => {
    run.loseSession();
    await run.tick(1000);
    run.login(2);
    await run.tick(0);
    run.pc.answer(late);
  },
  shown: [waiting, preparing, waiting, ...whole],
  sent: ['create Urlaub.jpg @0', 'create Urlaub.jpg @1000', ...chunks('u1', 1000), 'complete u1 @1000'],
  uploadId: 'u1',
  sessionLosses: 1,
});

const cases: Record<string, Case> = {
  'a file goes through create, chunks at exact offsets and complete': {
    shown: [waiting, ...whole],
    sent: ['create Urlaub.jpg @0', ...chunks('u1', 0), 'complete u1 @0'],
  },
  'an empty file sends no chunk': {
    files: [fileOf('Leer.txt', 0)],
    shown: [
      waiting,
      preparing,
      'Wird abgeschlossen 0 % · Datei wird sicher übernommen …',
      'Abgeschlossen 100 % · Gespeichert als Leer.txt',
    ],
    sent: ['create Leer.txt @0', 'complete u1 @0'],
  },
  'a chunk refused for good fails the file at once': {
    replies: { chunk: ['usual', refused(404, 'UPLOAD_NOT_FOUND', 'Teilübertragung wurde nicht gefunden.')] },
    shown: [
      waiting,
      preparing,
      sent4,
      'Fehlgeschlagen 40 % · Teilübertragung wurde nicht gefunden. [UPLOAD_NOT_FOUND]',
    ],
    sent: ['create Urlaub.jpg @0', 'chunk u1 0 @0', 'chunk u1 4 @0'],
  },
  'a chunk that fails twice goes through on its third try': {
    replies: { chunk: ['usual', 'no answer', ioFailed] },
    shown: [waiting, ...whole],
    sent: [
      'create Urlaub.jpg @0',
      'chunk u1 0 @0',
      'chunk u1 4 @0',
      'chunk u1 4 @800',
      'chunk u1 4 @2400',
      'chunk u1 8 @2400',
      'complete u1 @2400',
    ],
  },
  'a chunk whose tries run out fails after the status shows no progress; retry reads the status': {
    replies: {
      chunk: [
        'no answer',
        refused(429, 'UPLOAD_IO_BUSY', 'MIRN verarbeitet bereits die maximale Zahl blockierender Uploadvorgänge.'),
        ioFailed,
      ],
    },
    during: async (run) => {
      await run.tick(6000);
      run.worker.retry(run.id());
    },
    shown: [
      waiting,
      preparing,
      'Fehlgeschlagen 0 % · Der Uploadblock konnte nicht sicher verarbeitet werden. [UPLOAD_IO_FAILED]',
      waiting,
      ...whole,
    ],
    sent: [
      'create Urlaub.jpg @0',
      'chunk u1 0 @0',
      'chunk u1 0 @800',
      'chunk u1 0 @2400',
      'status u1 @5600',
      'status u1 @6000',
      ...chunks('u1', 6000),
      'complete u1 @6000',
    ],
  },
  'a chunk the PC took whose reply was lost continues at the offset the status gives': {
    replies: { chunk: ['usual', 'reply lost'] },
    shown: [waiting, preparing, sent4, sent10, finalizing, saved],
    sent: [
      'create Urlaub.jpg @0',
      'chunk u1 0 @0',
      'chunk u1 4 @0',
      'chunk u1 4 @800',
      'chunk u1 4 @2400',
      'status u1 @5600',
      'chunk u1 8 @5600',
      'complete u1 @5600',
    ],
  },
  'a complete that fails is retried after 500 and 1000 ms': {
    replies: {
      complete: [
        'reply lost',
        refused(409, 'UPLOAD_CHUNK_BUSY', 'Für diese Upload-ID wird noch ein Block verarbeitet.'),
      ],
    },
    shown: [waiting, ...whole],
    sent: ['create Urlaub.jpg @0', ...chunks('u1', 0), 'complete u1 @0', 'complete u1 @500', 'complete u1 @1500'],
  },
  'a complete whose tries run out fails after the last wait': {
    replies: {
      complete: Array(3).fill(refused(500, 'FINALIZE_FAILED', 'Datei konnte nicht endgültig übernommen werden.')),
    },
    shown: [
      waiting,
      ...whole.slice(0, -1),
      'Fehlgeschlagen 99 % · Datei konnte nicht endgültig übernommen werden. [FINALIZE_FAILED]',
    ],
    sent: ['create Urlaub.jpg @0', ...chunks('u1', 0), 'complete u1 @0', 'complete u1 @500', 'complete u1 @1500'],
    finishedAt: 3500,
  },
  'a complete refused for good fails at once': {
    replies: { complete: [refused(404, 'UPLOAD_NOT_FOUND', 'Teilübertragung wurde abgebrochen.')] },
    shown: [
      waiting,
      ...whole.slice(0, -1),
      'Fehlgeschlagen 99 % · Teilübertragung wurde abgebrochen. [UPLOAD_NOT_FOUND]',
    ],
    sent: ['create Urlaub.jpg @0', ...chunks('u1', 0), 'complete u1 @0'],
  },
  'a complete that names no file fails instead of showing a saved file': {
    replies: { complete: [{ status: 200, body: {} }] },
    shown: [waiting, ...whole.slice(0, -1), 'Fehlgeschlagen 99 % · Abschlussbestätigung fehlt'],
    sent: ['create Urlaub.jpg @0', ...chunks('u1', 0), 'complete u1 @0'],
  },
  'cancel is refused during the back-off of a complete': {
    replies: { complete: ['no answer'] },
    during: async (run) => {
      await run.tick(100);
      await run.worker.cancel(run.id());
    },
    shown: [waiting, ...whole],
    sent: ['create Urlaub.jpg @0', ...chunks('u1', 0), 'complete u1 @0', 'complete u1 @500'],
  },
  'retry of a failed file continues at the offset of its status': {
    queue: failedBefore,
    begin: retryIt,
    server: { u7: 8 },
    shown: [
      'Fehlgeschlagen 80 % · Netzwerkverbindung unterbrochen',
      'Wartet 80 % · Wartet',
      'Läuft 80 % · Übertragung wird vorbereitet …',
      sent10,
      finalizing,
      saved,
    ],
    sent: ['status u7 @0', 'chunk u7 8 @0', 'complete u7 @0'],
  },
  'retry of a file whose upload the PC forgot starts again with a create': {
    queue: failedBefore,
    begin: retryIt,
    shown: [
      'Fehlgeschlagen 80 % · Netzwerkverbindung unterbrochen',
      'Wartet 80 % · Wartet',
      'Läuft 80 % · Übertragung wird vorbereitet …',
      ...whole,
    ],
    sent: ['status u7 @0', 'create Urlaub.jpg @0', ...chunks('u1', 0), 'complete u1 @0'],
  },
  'pause aborts the chunk; resume at once continues at the offset of the status': {
    replies: { chunk: ['usual', 'held'] },
    during: async (run) => {
      run.worker.pause(run.id());
      run.worker.resume(run.id());
    },
    shown: [
      waiting,
      preparing,
      sent4,
      paused(40),
      'Wartet 40 % · Wartet',
      'Läuft 40 % · Übertragung wird vorbereitet …',
      sent8,
      sent10,
      finalizing,
      saved,
    ],
    sent: [
      'create Urlaub.jpg @0',
      'chunk u1 0 @0',
      'chunk u1 4 @0',
      'abort chunk u1 4 @0',
      'status u1 @0',
      'chunk u1 4 @0',
      'chunk u1 8 @0',
      'complete u1 @0',
    ],
  },
  'pause during a back-off and resume start again at once': {
    replies: { chunk: ['no answer'] },
    during: async (run) => {
      await run.tick(100);
      run.worker.pause(run.id());
      run.worker.resume(run.id());
    },
    shown: [waiting, preparing, paused(0), waiting, ...whole],
    sent: ['create Urlaub.jpg @0', 'chunk u1 0 @0', 'status u1 @100', ...chunks('u1', 100), 'complete u1 @100'],
  },
  'cancel during a back-off deletes the upload and the next file starts at once': {
    files: [photo, fileOf('Notizen.txt', 3)],
    replies: { chunk: ['no answer'] },
    during: async (run) => {
      await run.tick(100);
      await run.worker.cancel(run.id());
    },
    shown: [waiting, preparing, 'Abgebrochen 0 % · Abgebrochen'],
    sent: [
      'create Urlaub.jpg @0',
      'chunk u1 0 @0',
      'delete u1 @100',
      'create Notizen.txt @100',
      'chunk u2 0 @100',
      'complete u2 @100',
    ],
    next: 'Abgeschlossen 100 % · Gespeichert als Notizen.txt',
  },
  'cancel during the create lets it finish and deletes its upload': {
    replies: { create: ['held'] },
    during: async (run) => {
      await run.worker.cancel(run.id());
      run.pc.answer();
    },
    shown: [waiting, preparing, 'Abgebrochen 0 % · Abgebrochen'],
    sent: ['create Urlaub.jpg @0', 'delete u1 @0'],
  },
  'pause during the create records its upload; resume reads its status': {
    replies: { create: ['held'] },
    during: async (run) => {
      run.worker.pause(run.id());
      run.pc.answer();
      await run.tick(1000);
      run.worker.resume(run.id());
    },
    shown: [waiting, preparing, paused(0), waiting, ...whole],
    sent: ['create Urlaub.jpg @0', 'status u1 @1000', ...chunks('u1', 1000), 'complete u1 @1000'],
  },
  'resume while the create is in flight waits for it instead of sending another': {
    replies: { create: ['held'] },
    during: async (run) => {
      run.worker.pause(run.id());
      run.worker.resume(run.id());
      await run.tick(1000);
      run.pc.answer();
    },
    shown: [waiting, preparing, paused(0), waiting, ...whole],
    sent: ['create Urlaub.jpg @0', ...chunks('u1', 1000), 'complete u1 @1000'],
  },
  'a chunk answered 401 ends the session; the file starts again from 0 % after the next login': {
    replies: { chunk: ['usual', refused(401, 'SESSION_INVALID', 'Die Sitzung ist nicht mehr gültig.')] },
    during: async (run) => {
      await run.tick(1000);
      run.login(2);
    },
    shown: [waiting, preparing, sent4, waiting, ...whole],
    sent: [
      'create Urlaub.jpg @0',
      'chunk u1 0 @0',
      'chunk u1 4 @0',
      'create Urlaub.jpg @1000',
      ...chunks('u2', 1000),
      'complete u2 @1000',
    ],
    sessionLosses: 1,
  },
  'a create in flight when the session is lost, answered before the next login, leaves its upload unrecorded': {
    replies: { create: ['held'] },
    during: async (run) => {
      run.loseSession();
      run.pc.answer();
      await run.tick(1000);
      run.login(2);
    },
    shown: [waiting, preparing, waiting, ...whole],
    sent: ['create Urlaub.jpg @0', 'create Urlaub.jpg @1000', ...chunks('u2', 1000), 'complete u2 @1000'],
    sessionLosses: 1,
  },
  'a create of the lost session refused after the next login ends nothing': lateCreate(
    refused(401, 'SESSION_INVALID', 'Die Sitzung ist nicht mehr gültig.'),
  ),
  "a create of the lost session answered after the next login does not replace the file's upload":
    lateCreate(undefined),
};

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'], now: 0 });
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('UploadWorker', () => {
  it.each(Object.entries(cases))('%s', async (_name, c) => {
    const session = { current: signedIn(1) as SessionBootstrap | null };
    const pc = fakePc(structuredClone(c.replies ?? {}), () => session.current);
    const files = c.files ?? [photo];
    for (const [uploadId, offset] of Object.entries(c.server ?? {})) {
      pc.uploads.set(uploadId, { name: files[0].name, size: files[0].size, offset });
    }
    stubRequests(pc);
    const run = harness(c.queue ?? emptyQueue, pc, session);
    (c.begin ?? ((r: Run) => r.worker.addFiles(files)))(run);
    await run.tick(0);
    await c.during?.(run);
    await vi.runAllTimersAsync();

    expect(run.shown).toEqual(c.shown);
    expect(pc.log).toEqual(c.sent);
    const items = run.queue().order.map((id) => run.queue().items[id]);
    if (c.next) expect(card(items[1])).toBe(c.next);
    if (c.finishedAt !== undefined) expect(items[0].timing.finishedAt).toBe(c.finishedAt);
    if (c.uploadId) expect(items[0].uploadId).toBe(c.uploadId);
    expect(run.losses()).toBe(c.sessionLosses ?? 0);
    // Every create names its file by the item's id, so that the PC can
    // continue the same upload when it is sent again.
    for (const create of pc.creates) {
      expect(create.token).toBe(items.find((it) => it.file.name === create.name)?.id);
    }
  });
});
