// The page's reader of the phone API. Upload chunks and file downloads do
// not go through here.
import { fixedTexts } from './texts';

export interface SessionBootstrap {
  serviceId: string;
  csrfToken: string;
  downloadEnabled: boolean;
  uploadEnabled: boolean;
  maxUploadBytes: number | null;
}

export class PageApiError extends Error {
  readonly status: number;
  readonly code: string;

  constructor(status: number, code: string, message: string) {
    super(message);
    this.name = 'PageApiError';
    this.status = status;
    this.code = code;
  }
}

export function isPageApiError(value: unknown, status?: number): value is PageApiError {
  return value instanceof PageApiError && (status === undefined || value.status === status);
}

export const csrfHeader = 'X-MIRN-CSRF';

// Takes code and message from an error body only when both are texts; any
// other body leaves the HTTP fallback in place.
export function errorFromBody(status: number, bodyText: string, fallbackMessage: string): PageApiError {
  let code = `HTTP_${status}`;
  let message = fallbackMessage;
  try {
    const body: unknown = JSON.parse(bodyText);
    if (body && typeof body === 'object') {
      const { code: c, message: m } = body as Record<string, unknown>;
      if (typeof c === 'string' && typeof m === 'string') {
        code = c;
        message = m;
      }
    }
  } catch {
    // Not JSON: keep the fallback.
  }
  return new PageApiError(status, code, message);
}

// A request that got no answer at all: the PC is off or asleep, its service
// stopped, or the phone left the network. The browser's own error for it
// is English and names nothing the user can check ("Failed to fetch",
// "Load failed"), so the page says in German what is wrong. It is no
// PageApiError, so it counts as a network failure wherever that matters.
export class PcUnreachableError extends Error {
  constructor() {
    super(fixedTexts.pcUnreachable);
    this.name = 'PcUnreachableError';
  }
}

export function isAbort(error: unknown): boolean {
  return error instanceof DOMException && error.name === 'AbortError';
}

// Apart from an abort, fetch fails only when the request got no answer.
async function send(url: string, options: RequestInit): Promise<Response> {
  try {
    return await fetch(url, { credentials: 'same-origin', ...options });
  } catch (error) {
    if (isAbort(error) || options.signal?.aborted) throw error;
    throw new PcUnreachableError();
  }
}

export async function apiFetch<T = unknown>(url: string, options: RequestInit = {}): Promise<T | undefined> {
  const response = await send(url, options);
  if (response.status < 200 || response.status > 299) {
    const bodyText = await response.text().catch(() => '');
    throw errorFromBody(response.status, bodyText, `HTTP ${response.status}`);
  }
  if (response.status === 204) return undefined;
  return (await readJson(response)) as T;
}

// A body that breaks off fails with the browser's TypeError, as a request
// without an answer does; a body that is no JSON stays a SyntaxError.
async function readJson(response: Response): Promise<unknown> {
  try {
    return await response.json();
  } catch (error) {
    if (error instanceof TypeError) throw new PcUnreachableError();
    throw error;
  }
}

export function errorMessage(error: unknown, fallback: string): string {
  return error instanceof Error ? error.message : fallback;
}
