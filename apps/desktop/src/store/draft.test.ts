import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { loadedController, settle } from '../testing/fakes';
import { profile, running, settings, snapshot } from '../testing/fixtures';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

async function advance(ms: number) {
  await vi.advanceTimersByTimeAsync(ms);
  await settle();
}

describe('background share check', () => {
  it('keeps saving blocked until the check answers, at least 250 ms after the last keystroke', async () => {
    const { controller, commands } = await loadedController();
    let answer: (value: null) => void = () => {};
    commands.validateShareSettings.mockImplementation(() => new Promise((resolve) => (answer = resolve)));
    await advance(250);
    answer(null);
    await settle();
    commands.validateShareSettings.mockClear();

    controller.onUpdatePort(900);
    await advance(100);
    controller.onUpdatePort(9000);
    expect(controller.derived.shareValidationPending).toBe(true);
    expect(controller.derived.persistBlocked).toBe(true);
    await advance(249);
    expect(commands.validateShareSettings).not.toHaveBeenCalled();
    await advance(1);
    expect(commands.validateShareSettings).toHaveBeenCalledTimes(1);
    expect(commands.validateShareSettings.mock.calls[0][0]).toMatchObject({ port: 9000 });
    expect(controller.derived.persistBlocked).toBe(true);
    answer(null);
    await settle();
    expect(controller.derived.shareValidationPending).toBe(false);
    expect(controller.derived.persistBlocked).toBe(false);
    expect(controller.derived.saveAvailable).toBe(true);
  });

  it('shows a check result only for the draft it was made for, and a failure as the overlap error', async () => {
    const { controller, commands } = await loadedController();
    commands.validateShareSettings.mockResolvedValueOnce({
      downloadError: 'Ordner fehlt',
      uploadError: null,
      overlapError: null,
    });
    await advance(250);
    expect(controller.derived.downloadError).toBe('Ordner fehlt');
    expect(controller.derived.persistBlocked).toBe(true);
    commands.validateShareSettings.mockRejectedValueOnce('Prüfung fehlgeschlagen');
    controller.onUpdateProfile({ downloadShare: { enabled: true, path: '/anderswo' } });
    expect(controller.derived.downloadError).toBeUndefined();
    await advance(250);
    expect(controller.derived.overlapError).toBe('Prüfung fehlgeschlagen');
    expect(controller.derived.persistBlocked).toBe(true);
  });

  it('asks nothing for a page check error, without a share path, or while running', async () => {
    const sameFolder = settings({
      profiles: [profile('p1', 'Standard', { uploadShare: { enabled: true, path: '/home/nutzer/Freigabe' } })],
    });
    for (const initial of [
      snapshot({ settings: sameFolder }),
      snapshot({
        settings: settings({ profiles: [profile('p1', 'Standard', { downloadShare: { enabled: true, path: '  ' } })] }),
      }),
      snapshot({ service: running() }),
    ]) {
      const { controller, commands } = await loadedController(initial);
      await advance(1000);
      expect(commands.validateShareSettings).not.toHaveBeenCalled();
      expect(controller.derived.shareValidationPending).toBe(false);
    }
  });

  it('marks an invalid port at its field and blocks saving', async () => {
    const { controller } = await loadedController();
    controller.onUpdatePort(80);
    await advance(250);
    expect(controller.derived.errors.port).toBe('Der Port muss eine ganze Zahl zwischen 1024 und 65535 sein.');
    expect(controller.derived.persistBlocked).toBe(true);
  });
});

describe('saving', () => {
  it('saves, shows the info notice and makes the draft clean', async () => {
    const { controller, commands } = await loadedController(snapshot({ configurationWarning: 'Standardwerte aktiv' }));
    expect(controller.derived.saveAvailable).toBe(true);
    controller.onUpdatePort(9100);
    await controller.onSave();
    expect(commands.validateShareSettings).toHaveBeenCalledTimes(1);
    expect(commands.saveSettings).toHaveBeenCalledWith(expect.objectContaining({ port: 9100 }));
    expect(controller.state.notice).toEqual({
      kind: 'info',
      text: 'Die Einstellungen wurden gespeichert und gelten ab dem nächsten Dienststart.',
    });
    expect(controller.state.snapshot?.configurationWarning).toBeNull();
    expect(controller.derived.dirty).toBe(false);
    expect(controller.state.operation).toBeNull();
  });

  it('keeps edits made while the save runs', async () => {
    const { controller, commands } = await loadedController();
    let answer: (value: ReturnType<typeof settings>) => void = () => {};
    commands.saveSettings.mockImplementationOnce(() => new Promise((resolve) => (answer = resolve)));
    commands.getAppSnapshot.mockImplementation(async () => snapshot({ settings: settings({ port: 9100 }) }));
    controller.onUpdatePort(9100);
    const saving = controller.onSave();
    await settle();
    expect(controller.state.operation).toBe('save');
    controller.onUpdatePort(9200);
    answer(settings({ port: 9100 }));
    await saving;
    expect(controller.state.snapshot?.settings.port).toBe(9100);
    expect(controller.state.draft?.port).toBe(9200);
    expect(controller.derived.dirty).toBe(true);
  });

  it.each([
    [
      'a duplicate profile name',
      settings({ profiles: [profile('p1', 'Büro'), profile('p2', 'BURO')] }),
      'shares',
      'Korrigieren Sie die markierten Einstellungen, bevor Sie speichern.',
    ],
    [
      'an invalid limit',
      settings({ maxInboxFiles: 0 }),
      'security',
      'Korrigieren Sie die markierten Einstellungen, bevor Sie speichern.',
    ],
  ])('refuses %s before asking the native side', async (_case, draft, view, notice) => {
    const { controller, commands } = await loadedController(snapshot({ settings: draft }));
    expect(await controller.saveDraft()).toBeUndefined();
    expect(commands.validateShareSettings).not.toHaveBeenCalled();
    expect(commands.saveSettings).not.toHaveBeenCalled();
    expect(controller.state.view).toBe(view);
    expect(controller.state.notice).toEqual({ kind: 'error', text: notice });
  });

  it('refuses when the native share check objects, and only tells while running', async () => {
    const { controller, commands } = await loadedController();
    commands.validateShareSettings.mockResolvedValueOnce({
      downloadError: null,
      uploadError: null,
      overlapError: 'liegen ineinander',
    });
    expect(await controller.saveDraft()).toBeUndefined();
    expect(controller.state.view).toBe('shares');
    expect(controller.state.notice?.text).toBe('Korrigieren Sie die markierten Freigabeordner, bevor Sie speichern.');
    expect(commands.saveSettings).not.toHaveBeenCalled();

    const { controller: runningPage, commands: runningCommands } = await loadedController(
      snapshot({ service: running() }),
    );
    expect(await runningPage.saveDraft()).toBeUndefined();
    expect(runningPage.state.notice).toEqual({
      kind: 'info',
      text: 'Diese Einstellungen können erst bei gestopptem Dienst geändert werden.',
    });
    expect(runningCommands.validateShareSettings).not.toHaveBeenCalled();
  });

  it('keeps draft and baseline when the save fails', async () => {
    const { controller, commands } = await loadedController();
    commands.saveSettings.mockRejectedValueOnce({
      code: 'SETTINGS_SAVE_FAILED',
      message: 'Nicht gespeichert.',
      context: null,
    });
    controller.onUpdatePort(9100);
    await controller.onSave();
    expect(controller.state.notice).toEqual({ kind: 'error', text: 'Nicht gespeichert.' });
    expect(controller.state.draft?.port).toBe(9100);
    expect(controller.state.snapshot?.settings.port).toBe(8765);
  });
});
