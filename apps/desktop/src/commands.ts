import type { Bridge } from './bridge';
import type { CommandName } from './contract';
import { texts } from './texts';
import type { AppSettings, AppSnapshot, FirewallStatus, ServiceStatus, ShareValidationResult } from './types';

// One function per desktop command, always with an object of camelCase keys.
export function commandClient(bridge: Bridge) {
  const call = <T>(name: CommandName, args: Record<string, unknown> = {}) => bridge.invoke(name, args) as Promise<T>;
  return {
    getAppSnapshot: () => call<AppSnapshot>('get_app_snapshot'),
    getServiceStatus: () => call<ServiceStatus>('get_service_status'),
    setUnsavedChanges: (dirty: boolean) => call<null>('set_unsaved_changes', { dirty }),
    validateShareSettings: (settings: AppSettings) =>
      call<ShareValidationResult | null>('validate_share_settings', { settings }),
    saveSettings: (settings: AppSettings) => call<AppSettings>('save_settings', { settings }),
    startService: (networkApproval: string | null, broadShareApproval: string | null) =>
      call<null>('start_service', { networkApproval, broadShareApproval }),
    stopService: (force: boolean) => call<null>('stop_service', { force }),
    quitApp: (force: boolean, discardUnsaved: boolean) => call<null>('quit_app', { force, discardUnsaved }),
    rotateAccessCode: () => call<string>('rotate_access_code'),
    revokeSession: (sessionId: string) => call<null>('revoke_session', { sessionId }),
    clearTransferHistory: () => call<ServiceStatus>('clear_transfer_history'),
    configureFirewall: () => call<FirewallStatus>('configure_firewall'),
    forgetTrustedNetwork: (networkId: string | null) => call<AppSettings>('forget_trusted_network', { networkId }),
    exportDiagnostics: (destination: string) => call<null>('export_diagnostics', { destination }),
  };
}

export type CommandClient = ReturnType<typeof commandClient>;

export interface ConfirmRequest {
  title: string;
  message: string;
  okLabel: string;
  cancelLabel: string;
  // The cancelling button holds the keyboard focus, so that Enter cancels:
  // for the questions whose yes changes what the program lets phones reach
  // or throws the user's work away.
  focusCancel?: boolean;
}

export type NotificationPermission = 'granted' | 'denied' | 'default';

// What the page uses of the shell's dialogs and notifications and of the
// web view's clipboard.
export interface Platform {
  confirm(request: ConfirmRequest): Promise<boolean>;
  pickFolder(title: string): Promise<string | null>;
  saveFile(title: string, defaultPath: string, filterName: string, extension: string): Promise<string | null>;
  notificationPermission(): Promise<NotificationPermission>;
  requestNotificationPermission(): Promise<NotificationPermission>;
  showNotification(title: string, body: string): Promise<void>;
  copyText(text: string): Promise<void>;
}

const permissions: readonly string[] = ['granted', 'denied', 'default'];
const asPermission = (answer: unknown): NotificationPermission =>
  permissions.includes(answer as string) ? (answer as NotificationPermission) : 'default';
const asPath = (answer: unknown): string | null => (typeof answer === 'string' && answer !== '' ? answer : null);

export function shellPlatform(bridge: Bridge): Platform {
  return {
    async confirm(request) {
      const answer = await bridge.shell('dialog.message', { ...request, kind: 'warning' });
      return answer === true;
    },
    async pickFolder(title) {
      return asPath(await bridge.shell('dialog.open', { title, directory: true }));
    },
    async saveFile(title, defaultPath, filterName, extension) {
      const filters = [{ name: filterName, extensions: [extension] }];
      return asPath(await bridge.shell('dialog.save', { title, defaultPath, filters }));
    },
    async notificationPermission() {
      return asPermission(await bridge.shell('notification.permission', {}));
    },
    async requestNotificationPermission() {
      return asPermission(await bridge.shell('notification.request', {}));
    },
    async showNotification(title, body) {
      await bridge.shell('notification.show', { title, body });
    },
    async copyText(text) {
      // The asynchronous clipboard exists only in secure contexts; where the
      // app scheme is not one, the older copy command still works.
      if (navigator.clipboard?.writeText) {
        await navigator.clipboard.writeText(text);
        return;
      }
      copyWithSelection(text);
    },
  };
}

function copyWithSelection(text: string): void {
  const field = document.createElement('textarea');
  field.value = text;
  field.setAttribute('readonly', '');
  field.style.position = 'fixed';
  field.style.opacity = '0';
  document.body.append(field);
  field.select();
  const copied = document.execCommand('copy');
  field.remove();
  if (!copied) throw texts.copyFailed;
}
