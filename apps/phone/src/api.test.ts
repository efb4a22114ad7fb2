import { afterEach, describe, expect, it, vi } from 'vitest';
import { apiFetch, PageApiError } from './api';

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
    vi.stubGlobal('fetch', vi.fn(async () => reply(status, body)));
    const error = await apiFetch('/api/v1/session').catch((e: unknown) => e);
    expect(error).toBeInstanceOf(PageApiError);
    expect(error).toMatchObject({ status, code, message });
  });

  it('returns nothing for 204 and the parsed body otherwise', async () => {
    const fetchMock = vi.fn(async (url: string, _init?: RequestInit) => (url.endsWith('auth') ? reply(204, '') : reply(200, '{"a":1}')));
    vi.stubGlobal('fetch', fetchMock);
    await expect(apiFetch('/api/v1/auth', { method: 'POST' })).resolves.toBeUndefined();
    await expect(apiFetch('/api/v1/session')).resolves.toEqual({ a: 1 });
    expect(fetchMock.mock.calls[0][1]).toMatchObject({ credentials: 'same-origin', method: 'POST' });
  });

  it('passes network failures through as the browser error', async () => {
    const failure = new TypeError('Failed to fetch');
    vi.stubGlobal('fetch', vi.fn(async () => Promise.reject(failure)));
    await expect(apiFetch('/api/v1/session')).rejects.toBe(failure);
  });
});
