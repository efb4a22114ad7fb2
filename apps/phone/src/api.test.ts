import { afterEach, describe, expect, it, vi } from 'vitest';
import { apiFetch, isAbort, PageApiError, PcUnreachableError } from './api';
import { fixedTexts } from './texts';

function reply(status: number, body: string, contentType = 'application/json') {
  return new Response(status === 204 ? null : body, { status, headers: { 'content-type': contentType } });
}

afterEach(() => vi.unstubAllGlobals());

describe('apiFetch', () => {
  it.each([
    [502, '', 'HTTP_502', 'HTTP 502'],
    [500, '<html>oops</html>', 'HTTP_500', 'HTTP 500'],
    [401, '{"code":"AUTH_REQUIRED","message":"Anmeldung erforderlich."}', 'AUTH_REQUIRED', 'Anmeldung erforderlich.'],
    [413, '{"code":"FILE_TOO_LARGE","message":"Die Datei ist zu groß."}', 'FILE_TOO_LARGE', 'Die Datei ist zu groß.'],
    [400, '{"code":17}', 'HTTP_400', 'HTTP 400'],
    [404, '"text"', 'HTTP_404', 'HTTP 404'],
  ])('maps status %s with body %j', async (status, body, code, message) => {
    vi.stubGlobal(
      'fetch',
      vi.fn(async () => reply(status, body)),
    );
    const error = await apiFetch('/api/v1/session').catch((e: unknown) => e);
    expect(error).toBeInstanceOf(PageApiError);
    expect(error).toMatchObject({ status, code, message });
  });

  it('returns nothing for 204 and the parsed body otherwise', async () => {
    const fetchMock = vi.fn(async (url: string, _init?: RequestInit) =>
      url.endsWith('auth') ? reply(204, '') : reply(200, '{"a":1}'),
    );
    vi.stubGlobal('fetch', fetchMock);
    await expect(apiFetch('/api/v1/auth', { method: 'POST' })).resolves.toBeUndefined();
    await expect(apiFetch('/api/v1/session')).resolves.toEqual({ a: 1 });
    expect(fetchMock.mock.calls[0][1]).toMatchObject({ credentials: 'same-origin', method: 'POST' });
  });

  it.each([
    ['Chromium', new TypeError('Failed to fetch')],
    ['WebKit', new TypeError('Load failed')],
    ['Firefox', new TypeError('NetworkError when attempting to fetch resource.')],
  ])('a request without an answer (%s) says in German that the PC cannot be reached', async (_engine, failure) => {
    vi.stubGlobal(
      'fetch',
      vi.fn(async () => Promise.reject(failure)),
    );
    const error = await apiFetch('/api/v1/downloads?path=').catch((e: unknown) => e);
    expect(error).toBeInstanceOf(PcUnreachableError);
    expect(error).not.toBeInstanceOf(PageApiError);
    expect((error as Error).message).toBe(fixedTexts.pcUnreachable);
    expect((error as Error).message).not.toContain(failure.message);
  });

  it('a body that breaks off is a request without an answer; one that is no JSON is not', async () => {
    const broken = new ReadableStream({
      start(controller) {
        controller.enqueue(new TextEncoder().encode('{"entries":['));
        controller.error(new TypeError('network error'));
      },
    });
    vi.stubGlobal(
      'fetch',
      vi.fn(async () => new Response(broken, { status: 200 })),
    );
    await expect(apiFetch('/api/v1/session')).rejects.toBeInstanceOf(PcUnreachableError);

    vi.stubGlobal(
      'fetch',
      vi.fn(async () => reply(200, '<html>')),
    );
    await expect(apiFetch('/api/v1/session')).rejects.toBeInstanceOf(SyntaxError);
  });

  it('an abort stays an abort', async () => {
    const controller = new AbortController();
    vi.stubGlobal(
      'fetch',
      vi.fn(
        (_url: string, init?: RequestInit) =>
          new Promise((_resolve, reject) => {
            init?.signal?.addEventListener('abort', () => reject(init.signal?.reason));
          }),
      ),
    );
    const pending = apiFetch('/api/v1/downloads?path=', { signal: controller.signal }).catch((e: unknown) => e);
    controller.abort();
    const error = await pending;
    expect(isAbort(error)).toBe(true);

    const custom = new AbortController();
    const withReason = apiFetch('/api/v1/downloads?path=', { signal: custom.signal }).catch((e: unknown) => e);
    custom.abort(new Error('gone'));
    expect(await withReason).toEqual(new Error('gone'));
  });
});
