// @vitest-environment happy-dom
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { SessionBootstrap } from './api';
import type { DirectoryPage } from './listing';
import { useListing, type Listing } from './use_listing';

const session: SessionBootstrap = {
  serviceId: 's',
  csrfToken: 'c',
  downloadEnabled: true,
  uploadEnabled: false,
  maxUploadBytes: null,
};

const page = (path: string): DirectoryPage => ({ path, query: '', entries: [], nextCursor: null, nextPage: null });
const json = (status: number, body: unknown) =>
  new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } });
const limit = { code: 'DIRECTORY_LIMIT', message: 'Es werden bereits zu viele Ordnerseiten vorbereitet.' };

// The server as the tab meets it: each folder answers its replies in turn;
// a folder without replies left keeps its request open until it is aborted.
function phoneApi(replies: Record<string, Response[]>) {
  const asked: string[] = [];
  const fetch = (url: string, init: RequestInit) => {
    const path = new URL(url, 'http://pc').searchParams.get('path') ?? '';
    asked.push(path);
    const reply = replies[path]?.shift();
    if (reply) return Promise.resolve(reply);
    return new Promise<Response>((_, reject) => {
      init.signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')));
    });
  };
  vi.stubGlobal('fetch', fetch);
  return asked;
}

function mountListing(): () => Listing {
  let latest: Listing | null = null;
  function Probe() {
    latest = useListing({ current: session }, () => {});
    return null;
  }
  act(() => render(<Probe />, document.body));
  return () => latest!;
}

afterEach(() => {
  render(null, document.body);
  vi.unstubAllGlobals();
});

describe('useListing', () => {
  it('opens the second of two folders tapped quickly while the server still prepares the first', async () => {
    const asked = phoneApi({ Fotos: [json(429, limit), json(429, limit), json(200, page('Fotos'))] });
    const listing = mountListing();
    await act(async () => {
      void listing().loadListing({ path: 'Groß' });
      await listing().loadListing({ path: 'Fotos' });
    });
    expect(listing().listingError).toBe('');
    expect(listing().directory?.path).toBe('Fotos');
    expect(asked).toEqual(['Groß', 'Fotos', 'Fotos', 'Fotos']);
  });

  it('shows the refusal of a request that replaced none', async () => {
    const asked = phoneApi({ Fotos: [json(429, limit)] });
    const listing = mountListing();
    await act(() => listing().loadListing({ path: 'Fotos' }));
    expect(listing().listingError).toBe(limit.message);
    expect(listing().directory).toBeNull();
    expect(asked).toEqual(['Fotos']);
  });
});
