import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createPageController } from './controller';
import { fakeCommands, fakePlatform, loadedController, settle } from '../testing/fakes';
import { running, snapshot } from '../testing/fixtures';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

async function advance(ms: number) {
  await vi.advanceTimersByTimeAsync(ms);
  await settle();
}

describe('first load', () => {
  it('retries after 1, 2 and 4 seconds, then waits for the button, which starts another round', async () => {
    const commands = fakeCommands();
    commands.getAppSnapshot.mockRejectedValue('Keine Antwort vom Programm.');
    const controller = createPageController(commands, fakePlatform().platform);
    controller.start();
    await settle();
    const calls = () => commands.getAppSnapshot.mock.calls.length;
    const seen: [number, number][] = [[0, calls()]];
    for (const at of [999, 1000, 2999, 3000, 6999, 7000, 60_000]) {
      await advance(at - (seen.at(-1)?.[0] ?? 0));
      seen.push([at, calls()]);
    }
    expect(seen).toEqual([
      [0, 1],
      [999, 1],
      [1000, 2],
      [2999, 2],
      [3000, 3],
      [6999, 3],
      [7000, 4],
      [60_000, 4],
    ]);
    expect(controller.state.notice).toEqual({ kind: 'error', text: 'Keine Antwort vom Programm.' });
    expect(controller.state.snapshot).toBeUndefined();

    controller.retryLoad();
    await settle();
    expect(calls()).toBe(5);
    await advance(1000);
    expect(calls()).toBe(6);
  });

  it('stops retrying once a snapshot arrives and takes its settings as the draft', async () => {
    const commands = fakeCommands();
    commands.getAppSnapshot.mockRejectedValueOnce({ code: 'SETTINGS_INVALID', message: 'Fehler', context: null });
    const controller = createPageController(commands, fakePlatform().platform);
    controller.start();
    await settle();
    await advance(1000);
    expect(controller.state.snapshot).toBeDefined();
    expect(controller.state.draft).toEqual(snapshot().settings);
    expect(controller.state.notice).toBeNull();
    await advance(20_000);
    expect(commands.getAppSnapshot).toHaveBeenCalledTimes(2);
  });

  it('drops a snapshot answer that a later request overtook', async () => {
    const commands = fakeCommands();
    let answerFirst: (value: ReturnType<typeof snapshot>) => void = () => {};
    commands.getAppSnapshot.mockImplementationOnce(() => new Promise((resolve) => (answerFirst = resolve)));
    const controller = createPageController(commands, fakePlatform().platform);
    controller.start();
    const newer = snapshot({ appVersion: 'neu' });
    commands.getAppSnapshot.mockResolvedValueOnce(newer);
    await controller.loadSnapshot(true);
    answerFirst(snapshot({ appVersion: 'alt' }));
    await settle();
    expect(controller.state.snapshot?.appVersion).toBe('neu');
  });

  it('clears an error notice on a successful load but keeps an info notice', async () => {
    const { controller, commands } = await loadedController();
    commands.getServiceStatus.mockRejectedValueOnce('weg');
    await controller.refreshService();
    expect(controller.state.notice?.kind).toBe('error');
    await controller.loadSnapshot(false);
    expect(controller.state.notice).toBeNull();
    await controller.onCopyAccessCode();
    commands.getAppSnapshot.mockResolvedValueOnce(snapshot({ service: running() }));
    await controller.loadSnapshot(false);
    await controller.onCopyAccessCode();
    expect(controller.state.notice).toEqual({ kind: 'info', text: 'Der Zugangscode wurde kopiert.' });
    await controller.loadSnapshot(false);
    expect(controller.state.notice?.kind).toBe('info');
  });
});

describe('refreshing', () => {
  it('turns three status events within 200 ms into one status read', async () => {
    const { controller, commands } = await loadedController();
    controller.onEvent('service-status-changed', { status: 'running' });
    await advance(50);
    controller.onEvent('service-status-changed', { status: 'running' });
    await advance(100);
    controller.onEvent('network-changed', { available: true });
    expect(commands.getServiceStatus).not.toHaveBeenCalled();
    await advance(50);
    expect(commands.getServiceStatus).toHaveBeenCalledTimes(1);
    controller.onEvent('service-status-changed', { status: 'stopped' });
    await advance(200);
    expect(commands.getServiceStatus).toHaveBeenCalledTimes(2);
  });

  it('reloads the network list on a network change and keeps the draft, the baseline and the notice', async () => {
    const adapter = {
      id: 'eth0|10.77.0.1',
      name: 'eth0',
      profileName: 'Heimnetz',
      address: '10.77.0.1',
      prefixLength: 24,
      networkId: 'n1',
      category: 'Privat',
      profileResolved: true,
      preferred: false,
    };
    const { controller, commands } = await loadedController(snapshot({ service: running(), networks: [adapter] }));
    expect(controller.derived.selectedNetwork?.name).toBe('eth0');
    controller.onUpdatePort(9000);
    commands.getServiceStatus.mockRejectedValueOnce('Status nicht lesbar');
    commands.getAppSnapshot.mockResolvedValueOnce(snapshot({ networks: [], settings: snapshot().settings }));
    controller.onEvent('network-changed', { available: false });
    controller.onEvent('network-changed', { available: false });
    await advance(200);
    expect(commands.getAppSnapshot).toHaveBeenCalledTimes(2);
    expect(controller.state.snapshot?.networks).toEqual([]);
    expect(controller.derived.selectedNetwork).toBeUndefined();
    expect(controller.state.draft?.port).toBe(9000);
    expect(controller.state.notice).toEqual({ kind: 'error', text: 'Status nicht lesbar' });
    controller.onEvent('service-status-changed', { status: 'stopped' });
    await advance(200);
    expect(commands.getAppSnapshot).toHaveBeenCalledTimes(2);
  });

  it('after the stop names the adapter the service ran on while it is listed, and no other', async () => {
    const adapter = (name: string, address: string, profileResolved: boolean) => ({
      id: `${name}|${address}`,
      name,
      profileName: name,
      address,
      prefixLength: 24,
      networkId: name,
      category: 'Privat',
      profileResolved,
      preferred: false,
    });
    const served = adapter('wlan0', '10.77.0.1', true);
    const rest = adapter('eth9', '192.168.77.1', false);
    const kept = new Map<string, string>();
    const memory = {
      getItem: (key: string) => kept.get(key) ?? null,
      setItem: (k: string, v: string) => kept.set(k, v),
    };
    const { controller, commands } = await loadedController(
      snapshot({ service: running(), networks: [rest, served] }),
      [],
      memory,
    );
    expect(controller.derived.selectedNetwork?.name).toBe('wlan0');
    const lost = { state: 'error', error: 'Die ausgewählte Netzwerkverbindung wurde getrennt oder geändert.' };
    commands.getServiceStatus.mockResolvedValue({ ...snapshot().service, ...lost });
    commands.getAppSnapshot.mockResolvedValueOnce(snapshot({ networks: [rest] }));
    controller.onEvent('network-changed', { available: false });
    await advance(200);
    expect(controller.derived.running).toBe(false);
    expect(controller.state.snapshot?.networks).toEqual([rest]);
    expect(controller.derived.selectedNetwork).toBeUndefined();
    // The page loaded anew still knows where the service ran.
    const stopped = { ...snapshot().service, ...lost };
    const reloaded = await loadedController(snapshot({ service: stopped, networks: [rest] }), [], memory);
    expect(reloaded.controller.derived.selectedNetwork).toBeUndefined();
    // The list follows the system: the adapter back, it is named again.
    commands.getAppSnapshot.mockResolvedValueOnce(snapshot({ networks: [rest, served] }));
    await controller.refreshNetworks();
    expect(controller.derived.selectedNetwork?.name).toBe('wlan0');
    // A chosen adapter still wins.
    controller.onUpdateNetwork(rest.id);
    expect(controller.derived.selectedNetwork?.name).toBe('eth9');
  });

  it('loads the whole snapshot when a refresh comes before the first one', async () => {
    const commands = fakeCommands();
    commands.getAppSnapshot.mockRejectedValueOnce('noch nicht');
    const controller = createPageController(commands, fakePlatform().platform);
    controller.start();
    await settle();
    await controller.refreshService();
    expect(commands.getServiceStatus).not.toHaveBeenCalled();
    expect(controller.state.draft).toEqual(snapshot().settings);
  });

  it('polls 30 s after each finished refresh while running, and stops when the service stops', async () => {
    const { controller, commands } = await loadedController(snapshot({ service: running() }));
    await advance(29_999);
    expect(commands.getServiceStatus).not.toHaveBeenCalled();
    await advance(1);
    expect(commands.getServiceStatus).toHaveBeenCalledTimes(1);
    commands.getServiceStatus.mockResolvedValue(snapshot().service);
    await advance(30_000);
    expect(commands.getServiceStatus).toHaveBeenCalledTimes(2);
    expect(controller.derived.running).toBe(false);
    await advance(120_000);
    expect(commands.getServiceStatus).toHaveBeenCalledTimes(2);
  });

  it('refreshes after a command only when it succeeded', async () => {
    const { controller, commands } = await loadedController(snapshot({ service: running() }));
    commands.revokeSession.mockRejectedValueOnce({
      code: 'SESSION_NOT_FOUND',
      message: 'Die Sitzung wurde nicht gefunden.',
      context: null,
    });
    await controller.revokeSession('s9');
    expect(commands.getServiceStatus).not.toHaveBeenCalled();
    expect(controller.state.notice).toEqual({ kind: 'error', text: 'Die Sitzung wurde nicht gefunden.' });
    expect(controller.state.operation).toBeNull();
    await controller.rotateAccessCode();
    expect(commands.getServiceStatus).toHaveBeenCalledTimes(1);
    expect(controller.state.notice).toBeNull();
  });
});

describe('events', () => {
  const session = (id: string, deviceName: string | null = null) => ({
    id,
    address: '10.77.0.2',
    deviceName,
    clientName: 'Firefox',
    createdAt: '2026-09-03T12:00:00Z',
    lastActivity: '2026-09-03T12:01:00Z',
  });

  it('merges session events of its own service only', async () => {
    const { controller } = await loadedController(
      snapshot({ service: running({ sessions: [session('a'), session('b')] }) }),
    );
    const ids = () => controller.derived.status.sessions.map((s) => `${s.id}:${s.deviceName ?? ''}`);
    controller.onEvent('sessions-changed', { kind: 'upsert', serviceId: 'other', session: session('x') });
    expect(ids()).toEqual(['a:', 'b:']);
    controller.onEvent('sessions-changed', { kind: 'upsert', serviceId: 'svc-1', session: session('a', 'Pixel') });
    controller.onEvent('sessions-changed', { kind: 'upsert', serviceId: 'svc-1', session: session('c') });
    expect(ids()).toEqual(['a:Pixel', 'b:', 'c:']);
    controller.onEvent('sessions-changed', { kind: 'remove', serviceId: 'svc-1', ids: ['zz'] });
    expect(ids()).toEqual(['a:Pixel', 'b:', 'c:']);
    controller.onEvent('sessions-changed', { kind: 'remove', serviceId: 'svc-1', ids: ['b'] });
    expect(ids()).toEqual(['a:Pixel', 'c:']);
    controller.onEvent('sessions-changed', { kind: 'reset', serviceId: 'svc-1' });
    expect(ids()).toEqual([]);
  });
});

describe('unsaved changes', () => {
  it('reports the clean state at the first snapshot, then each change of the dirty state once', async () => {
    const commands = fakeCommands();
    let answer: (value: ReturnType<typeof snapshot>) => void = () => {};
    commands.getAppSnapshot.mockImplementationOnce(() => new Promise((resolve) => (answer = resolve)));
    const controller = createPageController(commands, fakePlatform().platform);
    controller.start();
    controller.onUpdatePort(9000);
    expect(commands.setUnsavedChanges).not.toHaveBeenCalled();
    answer(snapshot());
    await settle();
    // The page before a reload may have left the native flag set.
    expect(commands.setUnsavedChanges.mock.calls).toEqual([[false]]);
    await controller.loadSnapshot(false);
    expect(commands.setUnsavedChanges.mock.calls).toEqual([[false]]);

    controller.onUpdatePort(9000);
    controller.onUpdatePort(9001);
    expect(commands.setUnsavedChanges.mock.calls).toEqual([[false], [true]]);
    expect(controller.shouldBlockUnload()).toBe(true);
    controller.onUpdatePort(8765);
    expect(commands.setUnsavedChanges.mock.calls).toEqual([[false], [true], [false]]);
    expect(controller.shouldBlockUnload()).toBe(false);
  });

  it('shows a failed report as an error notice', async () => {
    const { controller, commands } = await loadedController();
    commands.setUnsavedChanges.mockRejectedValueOnce('nicht erlaubt');
    controller.onUpdatePort(9000);
    await settle();
    expect(controller.state.notice).toEqual({ kind: 'error', text: 'nicht erlaubt' });
  });
});

describe('notice line', () => {
  it('falls back to the configuration warning, then to the service error', async () => {
    const { controller } = await loadedController(
      snapshot({ configurationWarning: 'Warnung', service: running({ state: 'error', error: 'Dienstfehler-Text' }) }),
    );
    expect(controller.derived.shownNotice).toEqual({ kind: 'error', text: 'Warnung' });
    const { controller: second } = await loadedController(
      snapshot({ service: running({ state: 'error', error: 'Netz weg' }) }),
    );
    expect(second.derived.shownNotice).toEqual({ kind: 'error', text: 'Netz weg' });
    expect(second.derived.statusLabel).toBe('Dienstfehler');
  });

  it.each([
    ['starting', 'Dienst gestoppt', false],
    ['stopping', 'Dienst gestoppt', false],
    ['running', 'Dienst läuft', true],
  ])('a status in state %s reads %s', async (state, label, isRunning) => {
    const { controller } = await loadedController(snapshot({ service: running({ state }) }));
    expect(controller.derived.statusLabel).toBe(label);
    expect(controller.derived.running).toBe(isRunning);
  });
});
