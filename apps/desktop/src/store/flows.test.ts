import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createPageController, type PageController } from './controller';
import { fakeCommands, fakePlatform, loadedController, settle } from '../testing/fakes';
import { profile, running, settings, snapshot, transfer } from '../testing/fixtures';
import type { CommandError } from '../types';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

async function advance(ms: number) {
  await vi.advanceTimersByTimeAsync(ms);
  await settle();
}

const untrusted = (token: string): CommandError => ({
  code: 'NETWORK_UNTRUSTED',
  message: 'Dieses Netzwerk ist noch nicht als vertrauenswürdig bestätigt.',
  context: { kind: 'networkApproval', token, networkName: 'Heimnetz' },
});
const broad: CommandError = {
  code: 'BROAD_SHARE',
  message: 'Eine sehr breit gewählte Freigabe muss ausdrücklich bestätigt werden.',
  context: { kind: 'broadShareApproval', token: 'b1', path: '/home/nutzer' },
};
const activeTransfers = (count: number): CommandError => ({
  code: 'ACTIVE_TRANSFERS',
  message: 'Mindestens eine Übertragung ist noch aktiv.',
  context: { kind: 'activeTransfers', count },
});

describe('start flow', () => {
  it('repeats the start with the tokens of each approval until it succeeds', async () => {
    const { controller, commands, questions } = await loadedController(snapshot(), [true, true, true]);
    commands.startService
      .mockRejectedValueOnce(untrusted('n1'))
      .mockRejectedValueOnce(broad)
      .mockRejectedValueOnce(untrusted('n2'));
    commands.getAppSnapshot.mockImplementation(async () => snapshot({ service: running() }));
    controller.navigate('security');
    await controller.startFlow();
    expect(commands.saveSettings).toHaveBeenCalledTimes(1);
    expect(commands.startService.mock.calls).toEqual([
      [null, null],
      ['n1', null],
      ['n1', 'b1'],
      ['n2', 'b1'],
    ]);
    expect(questions.map((q) => [q.title, q.okLabel, q.cancelLabel, q.focusCancel])).toEqual([
      ['Netzwerk bestätigen', 'Vertrauen und starten', 'Abbrechen', true],
      ['Breite Freigabe', 'Bewusst freigeben', 'Abbrechen', true],
      ['Netzwerk bestätigen', 'Vertrauen und starten', 'Abbrechen', true],
    ]);
    expect(questions[0].message).toBe(
      'MIRN soll in „Heimnetz“ erreichbar sein. Verwende den Dienst nur, wenn du diesem lokalen Netzwerk vertraust.',
    );
    expect(questions[1].message).toContain('„/home/nutzer“ ist ein sehr breiter Benutzerordner.');
    expect(controller.derived.running).toBe(true);
    expect(controller.state.view).toBe('overview');
    expect(controller.state.operation).toBeNull();
  });

  it('saves and reloads but never starts when the firewall question is cancelled', async () => {
    const initial = snapshot({
      firewall: { configured: false, programPath: null, port: null, detail: 'fehlt', ruleNeeded: true },
    });
    const { controller, commands, questions } = await loadedController(initial, [false]);
    await controller.startFlow();
    expect(commands.saveSettings).toHaveBeenCalledTimes(1);
    expect(commands.getAppSnapshot).toHaveBeenCalledTimes(2);
    expect(questions.map((q) => [q.title, q.okLabel, q.cancelLabel, q.focusCancel ?? false])).toEqual([
      ['Firewallregel fehlt', 'Trotzdem starten', 'Abbrechen', false],
    ]);
    expect(commands.startService).not.toHaveBeenCalled();
    expect(controller.state.notice).toBeNull();
  });

  it('only points to the shares when no share is enabled', async () => {
    const off = settings({ profiles: [profile('p1', 'Standard', { downloadShare: { enabled: false, path: '/x' } })] });
    const { controller, commands } = await loadedController(snapshot({ settings: off }));
    await controller.startFlow();
    expect(controller.state.view).toBe('shares');
    expect(controller.state.notice?.text).toBe(
      'Aktivieren Sie mindestens eine Freigabe, bevor Sie den Dienst starten.',
    );
    expect(commands.saveSettings).not.toHaveBeenCalled();
    expect(commands.startService).not.toHaveBeenCalled();
  });

  it('takes the missing-share notice away once a share is switched on', async () => {
    const off = settings({ profiles: [profile('p1', 'Standard', { downloadShare: { enabled: false, path: '/x' } })] });
    const { controller } = await loadedController(snapshot({ settings: off }));
    await controller.startFlow();
    controller.onUpdateProfile({ uploadShare: { enabled: false, path: '/y' } });
    expect(controller.state.notice?.text).toBe(
      'Aktivieren Sie mindestens eine Freigabe, bevor Sie den Dienst starten.',
    );
    controller.onUpdateProfile({ uploadShare: { enabled: true, path: '/y' } });
    expect(controller.state.notice).toBeNull();
    await controller.startFlow();
    controller.onUpdateProfile({ uploadShare: { enabled: false, path: '/y' } });
    expect(controller.state.notice).toBeNull();
  });

  it('ends with the message of any other failure', async () => {
    const { controller, commands } = await loadedController();
    commands.startService.mockRejectedValueOnce({
      code: 'SERVICE_ALREADY_RUNNING',
      message: 'Der Dienst läuft bereits.',
      context: null,
    });
    await controller.startFlow();
    expect(controller.state.notice).toEqual({ kind: 'error', text: 'Der Dienst läuft bereits.' });
    expect(controller.state.operation).toBeNull();
  });
});

describe('stop flow', () => {
  it.each([
    [1, 'Eine Übertragung ist aktiv. Trotzdem stoppen?'],
    [2, '2 Übertragungen sind aktiv. Trotzdem stoppen?'],
  ])('asks about %i active transfers and stops with force when confirmed', async (count, message) => {
    const { controller, commands, questions } = await loadedController(snapshot({ service: running() }), [true]);
    commands.stopService.mockRejectedValueOnce(activeTransfers(count));
    await controller.stopFlow(false);
    expect(questions).toEqual([
      { title: 'Übertragung läuft', message, okLabel: 'Trotzdem stoppen', cancelLabel: 'Weiterlaufen lassen' },
    ]);
    expect(commands.stopService.mock.calls).toEqual([[false], [true]]);
    expect(commands.getServiceStatus).toHaveBeenCalledTimes(1);
    expect(controller.state.operation).toBeNull();
  });

  it('changes nothing when the question is cancelled', async () => {
    const { controller, commands } = await loadedController(snapshot({ service: running() }), [false]);
    commands.stopService.mockRejectedValueOnce(activeTransfers(1));
    await controller.stopFlow(false);
    expect(commands.stopService).toHaveBeenCalledTimes(1);
    expect(controller.state.notice).toBeNull();
  });

  it('runs at once on the tray request, even while a save runs', async () => {
    const { controller, commands } = await loadedController(snapshot());
    commands.saveSettings.mockImplementationOnce(() => new Promise(() => {}));
    controller.onUpdatePort(9000);
    void controller.onSave();
    await settle();
    controller.onEvent('stop-requested', null);
    await settle();
    expect(commands.stopService).toHaveBeenCalledWith(false);
  });
});

describe('quit flow', () => {
  it('asks about unsaved changes, then transfers, and quits discarding with force', async () => {
    const { controller, commands, questions } = await loadedController(snapshot({ service: running() }), [true, true]);
    controller.onUpdatePort(9000);
    commands.quitApp
      .mockRejectedValueOnce({ code: 'UNSAVED_CHANGES', message: 'Ungespeichert.', context: null })
      .mockRejectedValueOnce(activeTransfers(1));
    controller.onEvent('quit-requested', null);
    await settle();
    // Enter at the first box keeps editing; at the second it quits.
    expect(questions.map((q) => [q.title, q.okLabel, q.cancelLabel, q.focusCancel ?? false])).toEqual([
      ['Ungespeicherte Änderungen', 'Verwerfen und beenden', 'Weiter bearbeiten', true],
      ['MIRN beenden', 'Beenden', 'Weiterlaufen lassen', false],
    ]);
    expect(questions[1].message).toBe(
      'Eine Übertragung ist aktiv. MIRN wirklich beenden und die Übertragung abbrechen?',
    );
    expect(commands.quitApp.mock.calls).toEqual([
      [false, false],
      [false, true],
      [true, true],
    ]);
    expect(controller.shouldBlockUnload()).toBe(false);
  });

  it('lets the unload guard work again when a question is cancelled', async () => {
    const { controller, commands } = await loadedController(snapshot(), [true, false]);
    controller.onUpdatePort(9000);
    commands.quitApp
      .mockRejectedValueOnce({ code: 'UNSAVED_CHANGES', message: 'Ungespeichert.', context: null })
      .mockRejectedValueOnce(activeTransfers(2));
    await controller.quitFlow(false, false);
    expect(commands.quitApp).toHaveBeenCalledTimes(2);
    expect(controller.shouldBlockUnload()).toBe(true);
    expect(controller.state.operation).toBeNull();
  });
});

describe('deleting a profile', () => {
  it.each([
    [true, ['p2']],
    [false, ['p1', 'p2']],
  ])('asks with the focus on "Abbrechen"; confirmed %s, the draft keeps %j', async (answer, kept) => {
    const twoProfiles = settings({ profiles: [profile('p1', 'Standard'), profile('p2', 'Reise')] });
    const { controller, questions } = await loadedController(snapshot({ settings: twoProfiles }), [answer]);
    await controller.onDeleteProfile();
    expect(questions).toEqual([
      {
        title: 'Profil löschen',
        message: expect.stringContaining('„Standard“'),
        okLabel: 'Profil löschen',
        cancelLabel: 'Abbrechen',
        focusCancel: true,
      },
    ]);
    expect(controller.state.draft?.profiles.map((p) => p.id)).toEqual(kept);
  });
});

describe('stop after the batch', () => {
  const active = (id: string) => transfer(id, 'active');
  const event = (t: ReturnType<typeof transfer>) => ({ serviceId: 'svc-1', transfer: t });

  it('cannot be armed without an active transfer', async () => {
    const { controller } = await loadedController(snapshot({ service: running() }));
    controller.onStopAfterBatchChange(true);
    expect(controller.state.stopAfterBatch).toBe(false);
  });

  it('stops 750 ms after the last transfer ends, not when a new one starts in between', async () => {
    const service = running({ transfers: [active('t1'), active('t2')], activeTransfers: 2 });
    const { controller, commands } = await loadedController(snapshot({ service }));
    controller.onStopAfterBatchChange(true);
    expect(controller.state.stopAfterBatch).toBe(true);
    controller.onEvent('transfer-updated', event(transfer('t1', 'complete')));
    controller.onEvent('transfer-updated', event(transfer('t2', 'complete')));
    await advance(500);
    controller.onEvent('transfer-updated', event(active('t3')));
    await advance(1000);
    expect(commands.stopService).not.toHaveBeenCalled();
    expect(controller.state.stopAfterBatch).toBe(true);

    commands.getServiceStatus.mockResolvedValueOnce(snapshot().service);
    controller.onEvent('transfer-updated', event(transfer('t3', 'failed')));
    await advance(749);
    expect(commands.stopService).not.toHaveBeenCalled();
    await advance(1);
    expect(commands.stopService).toHaveBeenCalledWith(false);
    expect(controller.state.notice?.text).toBe(
      'Der aktuelle Batch ist beendet und der Dienst wurde wie gewünscht gestoppt.',
    );
    expect(controller.state.stopAfterBatch).toBe(false);
    expect(controller.state.operation).toBeNull();
  });

  it('is disarmed when the service stops', async () => {
    const service = running({ transfers: [active('t1')], activeTransfers: 1 });
    const { controller, commands } = await loadedController(snapshot({ service }));
    controller.onStopAfterBatchChange(true);
    expect(controller.state.stopAfterBatch).toBe(true);
    commands.getServiceStatus.mockResolvedValueOnce(snapshot().service);
    controller.onEvent('service-status-changed', { status: 'stopped' });
    await advance(200);
    expect(controller.state.stopAfterBatch).toBe(false);
  });
});

describe('notifications', () => {
  it('asks for permission once and shows the batch notification 750 ms after the second transfer ends', async () => {
    const service = running();
    const { controller, platform } = await loadedController(snapshot({ service }));
    platform.notificationPermission.mockResolvedValue('default' as never);
    const event = (t: ReturnType<typeof transfer>) => ({ serviceId: 'svc-1', transfer: t });
    controller.onEvent('transfer-updated', event(transfer('a', 'active')));
    controller.onEvent('transfer-updated', event(transfer('b', 'active')));
    controller.onEvent('transfer-updated', event(transfer('a', 'complete')));
    controller.onEvent('transfer-updated', event(transfer('b', 'failed')));
    await advance(749);
    expect(platform.showNotification).not.toHaveBeenCalled();
    await advance(1);
    expect(platform.showNotification.mock.calls).toEqual([
      ['MIRN · Batch fehlgeschlagen', 'Mindestens eine Übertragung des aktuellen Batches ist fehlgeschlagen.'],
    ]);
    controller.onEvent('network-changed', { available: false });
    await settle();
    expect(platform.showNotification).toHaveBeenCalledTimes(2);
    expect(platform.notificationPermission).toHaveBeenCalledTimes(1);
    expect(platform.requestNotificationPermission).toHaveBeenCalledTimes(1);
  });

  it('stays silent for good after a refusal', async () => {
    const { controller, platform } = await loadedController();
    platform.notificationPermission.mockResolvedValue('denied' as never);
    platform.requestNotificationPermission.mockResolvedValue('denied' as never);
    await controller.notifyUser('a', 'b');
    await controller.notifyUser('c', 'd');
    expect(platform.showNotification).not.toHaveBeenCalled();
    expect(platform.requestNotificationPermission).toHaveBeenCalledTimes(1);
  });
});

describe('network and security flows', () => {
  const trusted = [
    { id: 'n1', name: 'Heim', category: 'Privat', lastUsedAt: null },
    { id: 'n2', name: 'Büro', category: 'Privat', lastUsedAt: null },
  ];

  it('forgets one network without asking and keeps other edits of the draft', async () => {
    const initial = snapshot({ settings: settings({ trustedNetworks: trusted }) });
    const { controller, commands, questions } = await loadedController(initial);
    commands.forgetTrustedNetwork.mockResolvedValueOnce(settings({ version: 4, trustedNetworks: [trusted[1]] }));
    controller.onUpdatePort(9300);
    await controller.onForgetTrustedNetwork('n1');
    expect(questions).toEqual([]);
    expect(controller.state.draft?.port).toBe(9300);
    expect(controller.state.draft?.trustedNetworks).toEqual([trusted[1]]);
    expect(controller.state.notice?.text).toBe(
      'Das Netzwerk wurde vergessen und muss beim nächsten Start erneut bestätigt werden.',
    );
  });

  it('asks before forgetting all and calls nothing when cancelled', async () => {
    const { controller, commands, questions } = await loadedController(
      snapshot({ settings: settings({ trustedNetworks: trusted }) }),
      [false],
    );
    await controller.onForgetTrustedNetwork(null);
    expect(questions.map((q) => [q.title, q.okLabel, q.focusCancel])).toEqual([
      ['Alle Netzwerke vergessen', 'Alle vergessen', true],
    ]);
    expect(commands.forgetTrustedNetwork).not.toHaveBeenCalled();
  });

  it('saves before configuring the firewall and does not configure after a refused save', async () => {
    const { controller, commands } = await loadedController();
    commands.configureFirewall.mockResolvedValueOnce({
      configured: true,
      programPath: '/p',
      port: 9000,
      detail: 'ok',
      ruleNeeded: true,
    });
    controller.onUpdatePort(9000);
    await controller.onConfigureFirewall();
    expect(commands.saveSettings).toHaveBeenCalledTimes(1);
    expect(controller.state.snapshot?.firewall.detail).toBe('ok');
    expect(controller.state.notice?.text).toBe('Die Firewallregel wurde eingerichtet und erfolgreich überprüft.');
    controller.onUpdatePort(80);
    await controller.onConfigureFirewall();
    expect(commands.configureFirewall).toHaveBeenCalledTimes(1);
  });

  it('says what the status says when no firewall needed a rule', async () => {
    const notNeeded = 'Keine aktive Firewall blockiert TCP-Port 8765; eine Firewallregel ist nicht nötig.';
    const { controller, commands } = await loadedController();
    commands.configureFirewall.mockResolvedValueOnce({
      configured: true,
      programPath: '/usr/bin/mirn',
      port: 8765,
      detail: notNeeded,
      ruleNeeded: false,
    });
    await controller.onConfigureFirewall();
    expect(controller.state.snapshot?.firewall.detail).toBe(notNeeded);
    expect(controller.state.notice).toEqual({ kind: 'info', text: notNeeded });
  });
});

describe('a box that cannot be shown', () => {
  const unshown = 'Die Rückfrage konnte nicht angezeigt werden.';
  const withTwoProfiles = () =>
    snapshot({
      settings: settings({
        profiles: [profile('p1', 'Standard'), profile('p2', 'Reise')],
        trustedNetworks: [{ id: 'n1', name: 'Heim', category: 'Privat', lastUsedAt: null }],
      }),
    });

  it.each([
    [
      'start',
      async (c: PageController, commands: ReturnType<typeof fakeCommands>) => {
        commands.getAppSnapshot.mockResolvedValueOnce(
          snapshot({ firewall: { configured: false, programPath: null, port: null, detail: '', ruleNeeded: true } }),
        );
        await c.startFlow();
        expect(commands.startService).not.toHaveBeenCalled();
      },
    ],
    [
      'start approval',
      async (c: PageController, commands: ReturnType<typeof fakeCommands>) => {
        commands.startService.mockRejectedValueOnce(untrusted('n1'));
        await c.startFlow();
        expect(commands.startService).toHaveBeenCalledTimes(1);
      },
    ],
    [
      'stop',
      async (c: PageController, commands: ReturnType<typeof fakeCommands>) => {
        commands.stopService.mockRejectedValueOnce(activeTransfers(1));
        await c.stopFlow(false);
        expect(commands.stopService).toHaveBeenCalledTimes(1);
      },
    ],
    [
      'quit',
      async (c: PageController, commands: ReturnType<typeof fakeCommands>) => {
        commands.quitApp.mockRejectedValueOnce({ code: 'UNSAVED_CHANGES', message: 'Ungespeichert.', context: null });
        await c.quitFlow(false, false);
        expect(commands.quitApp).toHaveBeenCalledTimes(1);
        expect(c.shouldBlockUnload()).toBe(false);
      },
    ],
    [
      'forget all',
      async (c: PageController, commands: ReturnType<typeof fakeCommands>) => {
        await c.onForgetTrustedNetwork(null);
        expect(commands.forgetTrustedNetwork).not.toHaveBeenCalled();
      },
    ],
    [
      'delete profile',
      async (c: PageController) => {
        await c.onDeleteProfile();
        expect(c.state.draft?.profiles).toHaveLength(2);
      },
    ],
  ])('ends the %s flow and shows why', async (_name, run) => {
    const { controller, commands, platform } = await loadedController(withTwoProfiles());
    platform.confirm.mockRejectedValue(unshown);
    await run(controller, commands);
    expect(platform.confirm).toHaveBeenCalledTimes(1);
    expect(controller.state.notice).toEqual({ kind: 'error', text: unshown });
    expect(controller.state.operation).toBeNull();
  });
});

describe('diagnostics export', () => {
  it('proposes the UTC date and writes to the chosen file', async () => {
    // 00:30 in Berlin on the 4th is still the 3rd in UTC.
    const commands = fakeCommands();
    const { platform } = fakePlatform();
    const controller = createPageController(commands, platform, undefined, () => new Date('2026-09-03T22:30:00Z'));
    controller.start();
    await settle();
    platform.saveFile.mockResolvedValueOnce('/tmp/bericht.json');
    await controller.onExport();
    expect(platform.saveFile).toHaveBeenCalledWith(
      'MIRN-Diagnose speichern',
      'MIRN-Diagnose-2026-09-03.json',
      'JSON-Diagnose',
      'json',
    );
    expect(commands.exportDiagnostics).toHaveBeenCalledWith('/tmp/bericht.json');
    expect(controller.state.notice?.text).toBe(
      'Die Diagnose wurde ohne Zugangscode, Sitzungstoken oder Dateiliste gespeichert.',
    );
    await controller.onExport();
    expect(commands.exportDiagnostics).toHaveBeenCalledTimes(1);
  });
});

describe('window event batches', () => {
  const event = (t: ReturnType<typeof transfer>) => ({
    name: 'transfer-updated',
    payload: { serviceId: 'svc-1', transfer: t },
  });
  // A phone's flood as the window sends it: two downloads kept going while
  // one-byte downloads start and end one after another.
  const flood = (from: number, count: number) =>
    Array.from({ length: count }, (_, at) => [
      event(transfer(`f${from + at}`, 'active')),
      event(transfer(`f${from + at}`, 'complete')),
    ]).flat();
  const kept = [event(transfer('k1', 'active')), event(transfer('k2', 'active'))];

  it('changes the state once for a batch, to what its events one by one come to', async () => {
    const batched = await loadedController(snapshot({ service: running() }));
    const single = await loadedController(snapshot({ service: running() }));
    const changes = vi.fn();
    batched.controller.subscribe(changes);
    const batches = [[...kept, ...flood(0, 150)], flood(150, 120)];
    for (const batch of batches) {
      batched.controller.onEvents(batch);
      for (const { name, payload } of batch) single.controller.onEvent(name, payload);
    }
    expect(changes).toHaveBeenCalledTimes(batches.length);
    expect(batched.controller.state).toEqual(single.controller.state);
    const { transfers, activeTransfers } = batched.controller.state.snapshot!.service;
    expect([transfers.length, activeTransfers]).toEqual([100, 2]);
    expect(transfers.at(-1)?.id).toBe('f269');
  });

  it('lets a flow in the middle of a batch see the events before it and keep what it wrote', async () => {
    const { controller, commands } = await loadedController(snapshot({ service: running() }));
    commands.stopService.mockImplementationOnce(() => new Promise(() => {}));
    controller.onEvents([kept[0], { name: 'stop-requested', payload: null }, kept[1]]);
    expect(controller.state.operation).toBe('stop');
    expect(controller.derived.activeTransfers.map((t) => t.id)).toEqual(['k1', 'k2']);
  });

  it('stops after the batch 750 ms after the last end, also when a transfer runs its whole course in one batch', async () => {
    const service = running({ transfers: [transfer('t1', 'active')], activeTransfers: 1 });
    const { controller, commands } = await loadedController(snapshot({ service }));
    controller.onStopAfterBatchChange(true);
    controller.onEvents([event(transfer('t1', 'complete'))]);
    await advance(500);
    controller.onEvents(flood(0, 3));
    await advance(749);
    expect(commands.stopService).not.toHaveBeenCalled();
    await advance(1);
    expect(commands.stopService).toHaveBeenCalledWith(false);
  });
});
