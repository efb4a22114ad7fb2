import { afterEach, describe, expect, it, vi } from 'vitest';
import { webkitBridge } from './bridge';
import { failureText, isCommandError } from './errors';

function installHandler(postMessage: (message: unknown) => Promise<unknown>) {
  const target = new EventTarget();
  vi.stubGlobal('window', Object.assign(target, { webkit: { messageHandlers: { mirn: { postMessage } } } }));
  return target;
}

afterEach(() => vi.unstubAllGlobals());

describe('webkitBridge', () => {
  it('sends commands and shell operations in their message form', async () => {
    const post = vi.fn(async (message: unknown) =>
      (message as { kind: string }).kind === 'command' ? { ok: true, value: 7 } : null,
    );
    installHandler(post);
    expect(await webkitBridge.invoke('rotate_access_code', {})).toBe(7);
    expect(await webkitBridge.shell('dialog.open', { title: 'T', directory: true })).toBeNull();
    expect(post.mock.calls).toEqual([
      [{ kind: 'command', name: 'rotate_access_code', args: {} }],
      [{ kind: 'shell', name: 'dialog.open', args: { title: 'T', directory: true } }],
    ]);
  });

  it.each([
    [
      'a command error',
      async () => ({ ok: false, error: { code: 'X', message: 'Fehlertext', context: null } }),
      { code: 'X', message: 'Fehlertext', context: null },
    ],
    ['a rejection', async () => Promise.reject(new Error('Unbekannter Befehl')), 'Unbekannter Befehl'],
    ['a plain rejection', async () => Promise.reject('nicht erlaubt'), 'nicht erlaubt'],
    ['no answer', async () => undefined, 'Die Verbindung zum Programm ist nicht verfügbar.'],
  ])('throws for %s', async (_case, post, thrown) => {
    installHandler(post);
    await expect(webkitBridge.invoke('get_service_status', {})).rejects.toEqual(thrown);
  });

  it('throws a text when the page runs without the handler', async () => {
    vi.stubGlobal('window', {});
    await expect(webkitBridge.invoke('get_service_status', {})).rejects.toBe(
      'Die Verbindung zum Programm ist nicht verfügbar.',
    );
  });

  it('hands the events of one script call on together, in order, until unsubscribed', async () => {
    const target = installHandler(async () => null);
    const seen: unknown[] = [];
    const stop = webkitBridge.listen((events) => seen.push(events));
    const send = (name: string, payload: unknown) =>
      target.dispatchEvent(new CustomEvent('mirn-event', { detail: { name, payload } }));
    send('sessions-changed', { kind: 'reset' });
    send('stop-requested', null);
    target.dispatchEvent(new CustomEvent('mirn-event', { detail: { payload: 1 } }));
    expect(seen).toEqual([]);
    await Promise.resolve();
    send('quit-requested', null);
    await Promise.resolve();
    send('network-changed', { available: false });
    stop();
    await Promise.resolve();
    expect(seen).toEqual([
      [
        { name: 'sessions-changed', payload: { kind: 'reset' } },
        { name: 'stop-requested', payload: null },
      ],
      [{ name: 'quit-requested', payload: null }],
    ]);
  });
});

describe('failureText', () => {
  it.each([
    [{ code: 'X', message: 'Meldung', context: null }, 'Meldung', true],
    ['Text', 'Text', false],
    [new Error('aus Error'), 'aus Error', false],
    [{ code: 1, message: 'kein Code' }, 'kein Code', false],
    [42, 'Unbekannter Fehler', false],
    [null, 'Unbekannter Fehler', false],
  ])('%j reads %j', (failure, text, commandError) => {
    expect(failureText(failure)).toBe(text);
    expect(isCommandError(failure)).toBe(commandError);
  });
});
