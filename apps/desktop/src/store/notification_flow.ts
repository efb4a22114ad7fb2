import type { Platform } from '../commands';
import { texts } from '../texts';
import type { BatchOutcome } from '../transfers/batch';

export type NotificationFlow = ReturnType<typeof createNotificationFlow>;

// The desktop notifications: permission is asked for once, at the first one.
export function createNotificationFlow(platform: Platform) {
  let permission: Promise<boolean> | null = null;

  async function determinePermission(): Promise<boolean> {
    try {
      if ((await platform.notificationPermission()) === 'granted') return true;
      return (await platform.requestNotificationPermission()) === 'granted';
    } catch {
      return false;
    }
  }

  async function notifyUser(title: string, body: string): Promise<void> {
    try {
      permission ??= determinePermission();
      if (await permission) await platform.showNotification(title, body);
    } catch {
      // A notification is a courtesy: nothing else depends on it.
    }
  }

  // A cancelled batch was the user's own doing: it needs no notification.
  function onBatchEnded(outcome: BatchOutcome): void {
    if (outcome === 'complete') void notifyUser(texts.batchCompleteTitle, texts.batchCompleteBody);
    if (outcome === 'failed') void notifyUser(texts.batchFailedTitle, texts.batchFailedBody);
  }

  return { notifyUser, onBatchEnded };
}
