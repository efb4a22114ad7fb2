// One listing request of the download tab, as it reaches the server.
import { isPageApiError } from './api';
import { abortableDelay } from './uploads/delay';

// The server prepares one folder page per session at a time and goes on
// preparing a page whose request the tab aborted; until it is done, the
// session's next listing is refused with DIRECTORY_LIMIT. A request that
// replaced one in flight asks again for a few seconds before it shows that
// refusal, so that tapping two folders quickly opens the second.
export const supersededRetryDelaysMs = [50, 100, 200, 400, 800, 1000, 1000, 1500] as const;

export type Wait = (ms: number, signal: AbortSignal) => Promise<void>;

export function isDirectoryLimit(error: unknown): boolean {
  return isPageApiError(error, 429) && error.code === 'DIRECTORY_LIMIT';
}

export async function requestListing<T>(
  send: () => Promise<T>,
  options: { signal: AbortSignal; superseded: boolean; wait?: Wait },
): Promise<T> {
  const wait = options.wait ?? abortableDelay;
  const delays = options.superseded ? supersededRetryDelaysMs : [];
  for (const delay of delays) {
    try {
      return await send();
    } catch (error) {
      if (!isDirectoryLimit(error)) throw error;
    }
    await wait(delay, options.signal);
  }
  return send();
}
