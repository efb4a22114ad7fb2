// @vitest-environment happy-dom
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { SessionBootstrap } from '../api';
import type { DirectoryEntry, DirectoryPage } from '../listing';
import { texts } from '../texts';
import { App } from './app';

const json = (status: number, body: unknown) =>
  new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } });
const folder = (path: string): DirectoryEntry => ({
  kind: 'directory',
  name: path.split('/').pop() ?? path,
  path,
  size: 0,
  modifiedAt: null,
});
const file = (path: string): DirectoryEntry => ({ ...folder(path), kind: 'file', size: 5 });
const page = (path: string, entries: DirectoryEntry[], query = ''): DirectoryPage => ({
  path,
  query,
  entries,
  nextCursor: null,
  nextPage: null,
});
const downloads: SessionBootstrap = {
  serviceId: 's',
  csrfToken: 'c',
  downloadEnabled: true,
  uploadEnabled: true,
  maxUploadBytes: null,
};

interface OpenListing {
  path: string;
  query: string;
  reply: (response: Response) => void;
}

// The PC as the page meets it: a session once the code was accepted, and
// folder listings that stay open until the case answers them, so that each
// answer lands in a render of its own.
function pc(session: SessionBootstrap, signedIn: boolean) {
  const listings: OpenListing[] = [];
  const fetch = (url: string, init: RequestInit = {}) => {
    const { pathname, searchParams } = new URL(url, 'http://pc');
    if (pathname === '/api/v1/auth') {
      signedIn = true;
      return Promise.resolve(new Response(null, { status: 204 }));
    }
    if (pathname === '/api/v1/session') {
      return Promise.resolve(signedIn ? json(200, session) : json(401, { code: 'SESSION_INVALID', message: 'x' }));
    }
    return new Promise<Response>((resolve, reject) => {
      const listing = { path: searchParams.get('path') ?? '', query: searchParams.get('q') ?? '', reply: resolve };
      listings.push(listing);
      init.signal?.addEventListener('abort', () => {
        listings.splice(listings.indexOf(listing), 1);
        reject(new DOMException('aborted', 'AbortError'));
      });
    });
  };
  vi.stubGlobal('fetch', fetch);
  return {
    // Answers the newest open request for the folder.
    async answer(path: string, response: Response) {
      const at = listings.map((listing) => listing.path).lastIndexOf(path);
      if (at < 0) throw new Error(`no open listing of "${path}": ${JSON.stringify(listings)}`);
      const [listing] = listings.splice(at, 1);
      listing.reply(response);
      await settle();
    },
    open: () => listings.map(({ path, query }) => ({ path, query })),
  };
}

// Lets every request answered so far reach the page and its renders.
async function settle() {
  for (let round = 0; round < 5; round += 1) {
    await act(() => new Promise<void>((done) => setTimeout(done, 0)));
  }
}

async function mountApp(session: SessionBootstrap, signedIn = true) {
  const server = pc(session, signedIn);
  act(() => render(<App />, document.body));
  await settle();
  return server;
}

const heading = () => document.querySelector('.mobile-content h2');
const row = (name: string) => {
  const found = [...document.querySelectorAll<HTMLElement>('.file-row')].find((r) =>
    r.querySelector('.untrusted-name')?.textContent?.includes(name),
  );
  if (!found) throw new Error(`no row "${name}"`);
  return found;
};
const crumb = (name: string) => {
  const found = [...document.querySelectorAll<HTMLElement>('.crumb')].find((c) => c.textContent === name);
  if (!found) throw new Error(`no crumb "${name}"`);
  return found;
};

// As a tap does: the control takes the focus, then its action runs.
async function tap(target: HTMLElement) {
  act(() => {
    target.focus();
    target.click();
  });
  await settle();
}

function focusedName(): string {
  const active = document.activeElement;
  if (!active || active === document.body) return 'body';
  if (active.classList.contains('file-row')) return `row ${active.querySelector('.untrusted-name')?.textContent}`;
  return `${active.tagName} ${active.textContent}`;
}

async function signIn() {
  document.querySelector<HTMLInputElement>('.code-input')!.value = '12345678';
  await tap([...document.querySelectorAll<HTMLElement>('button')].find((b) => b.textContent === texts.connect)!);
}

async function openShare(entries: DirectoryEntry[]) {
  const server = await mountApp(downloads);
  await server.answer('', json(200, page('', entries)));
  return server;
}

afterEach(() => {
  render(null, document.body);
  vi.unstubAllGlobals();
});

describe('App hands the focus on when signing in replaces the login card', () => {
  it.each([
    { tab: 'download', session: downloads, heading: texts.filesFromPc },
    { tab: 'upload', session: { ...downloads, downloadEnabled: false }, heading: texts.filesToPc },
  ])('"Verbinden" hands it to the heading of the $tab tab', async ({ session, heading: text }) => {
    await mountApp(session, false);
    await signIn();
    expect(document.activeElement).toBe(heading());
    expect(heading()?.textContent).toBe(text);
  });

  it('the handover is used once: the listing that arrives later leaves the focus where the user put it', async () => {
    const server = await mountApp(downloads, false);
    await signIn();
    expect(document.activeElement).toBe(heading());
    act(() => (document.activeElement as HTMLElement).blur());
    await server.answer('', json(200, page('', [file('a.txt')])));
    expect(focusedName()).toBe('body');
  });
});

describe('DownloadBrowser hands the focus on when an opened folder replaces its row', () => {
  it.each([
    { case: 'with entries', entries: [file('Fotos/b.jpg'), file('Fotos/a.jpg')], to: 'row b.jpg' },
    { case: 'empty', entries: [], to: `H2 ${texts.filesFromPc}` },
  ])('a folder $case: $to takes the focus', async ({ entries, to }) => {
    const server = await openShare([folder('Fotos'), file('x.txt')]);
    await tap(row('Fotos'));
    expect(focusedName()).toBe('row Fotos');
    await server.answer('Fotos', json(200, page('Fotos', entries)));
    expect(focusedName()).toBe(to);
  });

  it('a render before the new listing, as after a listing error, leaves the handover for the listing', async () => {
    const server = await openShare([folder('Fotos'), file('x.txt')]);
    await tap(row('Fotos'));
    await server.answer('Fotos', json(500, { code: 'INTERNAL', message: 'Ordner nicht erreichbar' }));
    expect(document.querySelector('.error-box')?.textContent).toBe('Ordner nicht erreichbar');
    expect(focusedName()).toBe('row Fotos');
    // The second tap clears the error at once: a render while the old row
    // still holds the focus, before the folder's listing arrives.
    await tap(row('Fotos'));
    expect(document.querySelector('.error-box')).toBeNull();
    expect(focusedName()).toBe('row Fotos');
    await server.answer('Fotos', json(200, page('Fotos', [file('Fotos/a.jpg')])));
    expect(focusedName()).toBe('row a.jpg');
  });

  it.each([
    {
      by: 'a crumb',
      supersede: async () => tap(crumb(texts.shareRoot)),
      answer: { path: '', query: '' },
      keeps: `BUTTON ${texts.shareRoot}`,
    },
    {
      by: 'a search',
      supersede: async () => {
        const field = document.querySelector<HTMLInputElement>('input[type="search"]')!;
        act(() => {
          field.focus();
          field.value = 'jpg';
          field.dispatchEvent(new Event('input', { bubbles: true }));
        });
        await tap(document.querySelector<HTMLElement>('.search-button')!);
      },
      answer: { path: 'Docs', query: 'jpg' },
      keeps: `BUTTON ${texts.search}`,
    },
    {
      by: 'moving on to the search field',
      supersede: async () => act(() => document.querySelector<HTMLInputElement>('input[type="search"]')!.focus()),
      answer: { path: 'Docs/Fotos', query: '' },
      keeps: 'INPUT ',
    },
  ])("$by before the folder's listing arrives keeps the focus there", async ({ supersede, answer, keeps }) => {
    const server = await openShare([folder('Docs')]);
    await tap(row('Docs'));
    await server.answer('Docs', json(200, page('Docs', [folder('Docs/Fotos'), file('Docs/a.jpg')])));
    await tap(row('Fotos'));
    await supersede();
    expect(server.open()).toEqual([answer]);
    await server.answer(answer.path, json(200, page(answer.path, [file('Docs/b.jpg')], answer.query)));
    expect(focusedName()).toBe(keeps);
  });
});
