import { vi } from 'vitest';
import type { CommandClient, ConfirmRequest, Platform } from '../commands';
import { createPageController } from '../store/controller';
import type { AddressMemory } from '../store/service_address';
import type { AppSnapshot, ShareValidationResult } from '../types';
import { snapshot as snapshotFixture } from './fixtures';

// A command client whose every command is a mock; by default it answers like
// a stopped program holding the given snapshot, and a save changes what the
// next snapshot holds.
export function fakeCommands(initial: AppSnapshot = snapshotFixture()) {
  let current = initial;
  return {
    getAppSnapshot: vi.fn(async () => current),
    getServiceStatus: vi.fn(async () => current.service),
    setUnsavedChanges: vi.fn(async (_dirty: boolean) => null),
    validateShareSettings: vi.fn(async (_settings: unknown): Promise<ShareValidationResult | null> => null),
    saveSettings: vi.fn(async (settings: AppSnapshot['settings']) => {
      current = { ...current, settings, configurationWarning: null };
      return settings;
    }),
    startService: vi.fn(async (_network: string | null, _broad: string | null) => null),
    stopService: vi.fn(async (_force: boolean) => null),
    quitApp: vi.fn(async (_force: boolean, _discard: boolean) => null),
    rotateAccessCode: vi.fn(async () => '87654321'),
    revokeSession: vi.fn(async (_id: string) => null),
    clearTransferHistory: vi.fn(async () => initial.service),
    configureFirewall: vi.fn(async () => initial.firewall),
    forgetTrustedNetwork: vi.fn(async (_id: string | null) => initial.settings),
    exportDiagnostics: vi.fn(async (_destination: string) => null),
  } satisfies CommandClient;
}

export function fakePlatform(answers: boolean[] = []) {
  const questions: ConfirmRequest[] = [];
  const platform = {
    confirm: vi.fn(async (request: ConfirmRequest) => {
      questions.push(request);
      return answers.shift() ?? false;
    }),
    pickFolder: vi.fn(async (_title: string) => null as string | null),
    saveFile: vi.fn(async (_t: string, _p: string, _f: string, _e: string) => null as string | null),
    notificationPermission: vi.fn(async () => 'granted' as const),
    requestNotificationPermission: vi.fn(async () => 'granted' as const),
    showNotification: vi.fn(async (_title: string, _body: string) => undefined),
    copyText: vi.fn(async (_text: string) => undefined),
  } satisfies Platform;
  return { platform, questions };
}

// Lets every settled promise run its continuations.
export async function settle(): Promise<void> {
  for (let i = 0; i < 20; i += 1) await Promise.resolve();
}

export async function loadedController(
  initial: AppSnapshot = snapshotFixture(),
  answers: boolean[] = [],
  memory?: AddressMemory,
) {
  const commands = fakeCommands(initial);
  const { platform, questions } = fakePlatform(answers);
  const controller = createPageController(commands, platform, undefined, undefined, memory);
  controller.start();
  await settle();
  return { controller, commands, platform, questions };
}
