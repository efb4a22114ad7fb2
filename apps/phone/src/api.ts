// The page's reader of the phone API. Upload chunks and file downloads do
// not go through here.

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

export async function apiFetch<T = unknown>(url: string, options: RequestInit = {}): Promise<T | undefined> {
  const response = await fetch(url, { credentials: 'same-origin', ...options });
  if (response.status < 200 || response.status > 299) {
    const bodyText = await response.text().catch(() => '');
    throw errorFromBody(response.status, bodyText, `HTTP ${response.status}`);
  }
  if (response.status === 204) return undefined;
  return (await response.json()) as T;
}

export function errorMessage(error: unknown, fallback: string): string {
  return error instanceof Error ? error.message : fallback;
}
