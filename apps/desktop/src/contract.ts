// The names the page shares with the program: the desktop commands, the
// codes of their errors and the window events. contract.test.ts holds these
// lists to page_contract.json, which the program writes from its own tables
// and its own tests hold to them; a name added on one side only fails there.

// Every command the program offers; this page never calls revoke_all_sessions.
export const commandNames = [
  'clear_transfer_history',
  'configure_firewall',
  'export_diagnostics',
  'forget_trusted_network',
  'get_app_snapshot',
  'get_service_status',
  'quit_app',
  'revoke_all_sessions',
  'revoke_session',
  'rotate_access_code',
  'save_settings',
  'set_unsaved_changes',
  'start_service',
  'stop_service',
  'validate_share_settings',
] as const;

export type CommandName = (typeof commandNames)[number];

export const commandErrorCodes = [
  'ACTIVE_TRANSFERS',
  'BROAD_SHARE',
  'DIAGNOSTICS_EXPORT_FAILED',
  'FIREWALL_CONFIGURATION_FAILED',
  'NETWORK_UNAVAILABLE',
  'NETWORK_UNTRUSTED',
  'SERVICE_ALREADY_RUNNING',
  'SERVICE_NOT_RUNNING',
  'SERVICE_START_FAILED',
  'SESSION_NOT_FOUND',
  'SETTINGS_INVALID',
  'SETTINGS_SAVE_FAILED',
  'SHARE_PREPARATION_FAILED',
  'SHARE_VALIDATION_FAILED',
  'UNSAVED_CHANGES',
] as const;

export type CommandErrorCode = (typeof commandErrorCodes)[number];

export const pageEventNames = [
  'network-changed',
  'quit-requested',
  'service-status-changed',
  'sessions-changed',
  'stop-requested',
  'transfer-updated',
] as const;

export type PageEventName = (typeof pageEventNames)[number];
