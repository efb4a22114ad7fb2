import { describe, expect, it } from 'vitest';
import { PageApiError, PcUnreachableError } from './api';
import { requestListing, supersededRetryDelaysMs } from './listing_request';

const limit = () => new PageApiError(429, 'DIRECTORY_LIMIT', 'Es werden bereits zu viele Ordnerseiten vorbereitet.');

// A server that answers the given outcomes in turn and counts the requests.
function server(outcomes: Array<Error | string>) {
  let sent = 0;
  return {
    send: () => {
      const outcome = outcomes[Math.min(sent, outcomes.length - 1)];
      sent += 1;
      return outcome instanceof Error ? Promise.reject(outcome) : Promise.resolve(outcome);
    },
    sent: () => sent,
  };
}

const waited: number[] = [];
const noWait = (ms: number) => {
  waited.push(ms);
  return Promise.resolve();
};

describe('requestListing', () => {
  it('asks again while the server still prepares the page of the request it replaced', async () => {
    waited.length = 0;
    const pc = server([limit(), limit(), 'Urlaub']);
    const reply = requestListing(pc.send, { signal: new AbortController().signal, superseded: true, wait: noWait });
    await expect(reply).resolves.toBe('Urlaub');
    expect(pc.sent()).toBe(3);
    expect(waited).toEqual(supersededRetryDelaysMs.slice(0, 2));
  });

  it.each([
    ['a first request refused', limit(), false, 1],
    ['a replacing request refused for too long', limit(), true, supersededRetryDelaysMs.length + 1],
    ['another refusal', new PageApiError(404, 'PATH_UNAVAILABLE', 'Ordner ist nicht verfügbar.'), true, 1],
    ['no answer', new PcUnreachableError(), true, 1],
  ])('%s shows its error', async (_, error, superseded, requests) => {
    const pc = server([error]);
    const reply = requestListing(pc.send, { signal: new AbortController().signal, superseded, wait: noWait });
    await expect(reply).rejects.toBe(error);
    expect(pc.sent()).toBe(requests);
  });

  it('stops asking once a newer request aborts it', async () => {
    const controller = new AbortController();
    const pc = server([limit(), 'never shown']);
    const wait = (_ms: number, signal: AbortSignal) => {
      controller.abort();
      return Promise.reject(signal.reason);
    };
    await expect(requestListing(pc.send, { signal: controller.signal, superseded: true, wait })).rejects.toHaveProperty(
      'name',
      'AbortError',
    );
    expect(pc.sent()).toBe(1);
  });
});
