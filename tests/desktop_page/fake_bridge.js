// A stand-in for the shell's "mirn" message handler, for looking at the page
// in Chromium. It answers from a small in-memory program state; scenario
// "running" starts with a service, a phone and transfers.
(() => {
  const scenario = new URLSearchParams(location.search).get('scenario') ?? 'stopped';
  const now = Date.now();
  const iso = (offset) => new Date(now + offset).toISOString();
  const profile = {
    id: 'p1',
    name: 'Standard',
    downloadShare: { enabled: true, path: '/home/nutzer/Freigabe' },
    uploadShare: { enabled: true, path: '/home/nutzer/Eingang' },
    overrides: { network: null, port: null, limits: null },
  };
  const settings = {
    version: 4,
    profiles: [profile, { ...profile, id: 'p2', name: 'Reise' }],
    activeProfileId: 'p1',
    preferredAdapterId: null,
    port: 8765,
    maxUploadBytes: null,
    maxInboxBytes: 26843545600,
    maxInboxFiles: 1000,
    idleTimeoutMinutes: null,
    trustedNetworks: [
      { id: 'net-1', name: 'Heimnetz', category: 'Privat', lastUsedAt: iso(-86400000) },
      { id: 'net-old', name: 'Café \u202Eenilno', category: 'Öffentlich', lastUsedAt: null },
    ],
  };
  const stopped = {
    state: 'stopped', serviceId: null, url: null, accessCode: null, startedAt: null,
    activeTransfers: 0, sessions: [], transfers: [], error: null,
  };
  const transfer = (id, name, state, transferred, total, extra = {}) => ({
    id, sessionId: 's1', direction: id.startsWith('u') ? 'upload' : 'download', name,
    startedAt: iso(-60000), lastProgressAt: iso(-1000), finishedAt: state === 'active' ? null : iso(-5000),
    transferredBytes: transferred, totalBytes: total, bytesPerSecond: state === 'active' ? 4.5 * 1048576 : null,
    speedSampleCount: 5, state, updatedAt: iso(-500), ...extra,
  });
  const runningStatus = {
    state: 'running', serviceId: 'svc-1', url: 'http://10.77.0.1:8765/', accessCode: '12345678',
    startedAt: iso(-600000), activeTransfers: 2,
    sessions: [
      { id: 's1', address: '10.77.0.2', deviceName: 'Pixel <b>8</b>', clientName: 'Chrome Android', createdAt: iso(-500000), lastActivity: iso(-2000) },
      { id: 's2', address: '10.77.0.3', deviceName: null, clientName: 'Safari iOS', createdAt: iso(-300000), lastActivity: iso(-60000) },
    ],
    transfers: [
      transfer('d1', 'Urlaub.zip', 'complete', 734003200, 734003200),
      transfer('u1', 'Rechnung\u202Efdp.exe', 'failed', 1048576, 5242880),
      transfer('u2', 'IMG_2041.HEIC', 'active', 3145728, 7340032),
      transfer('d2', 'Präsentation.pptx', 'active', 20971520, 0),
    ],
    error: null,
  };
  const state = {
    settings,
    warning: scenario === 'warning' ? 'Die gespeicherten Einstellungen sind nicht verwendbar (kein JSON). Sichere Standardwerte sind aktiv; die vorhandene settings.json wurde unverändert behalten.' : null,
    service: scenario === 'running' ? runningStatus : stopped,
  };
  const networks = [
    { id: 'eth0/10.77.0.1', name: 'eth0', profileName: 'Heimnetz', address: '10.77.0.1', prefixLength: 24, networkId: 'net-1', category: 'Privat', profileResolved: true, preferred: true },
  ];
  const snapshot = () => ({
    appVersion: '0.3.0-rc.2', settings: state.settings, configurationWarning: state.warning, service: state.service,
    networks, firewall: { configured: false, programPath: null, port: null, detail: 'Keine passende Firewallregel gefunden.', ruleNeeded: true },
  });
  const commands = {
    get_app_snapshot: () => snapshot(),
    get_service_status: () => state.service,
    set_unsaved_changes: () => null,
    validate_share_settings: () => null,
    save_settings: ({ settings: saved }) => { state.settings = saved; state.warning = null; return saved; },
    start_service: () => { state.service = runningStatus; return null; },
    stop_service: () => { state.service = stopped; return null; },
    rotate_access_code: () => '87654321',
    revoke_session: () => null,
    clear_transfer_history: () => state.service,
    configure_firewall: () => snapshot().firewall,
    forget_trusted_network: () => state.settings,
    export_diagnostics: () => null,
    quit_app: () => null,
  };
  const shell = {
    'dialog.message': () => true,
    'dialog.open': () => null,
    'dialog.save': () => null,
    'notification.permission': () => 'granted',
    'notification.request': () => 'granted',
    'notification.show': () => null,
  };
  window.webkit = {
    messageHandlers: {
      mirn: {
        async postMessage(message) {
          if (message.kind === 'shell') {
            if (!(message.name in shell)) throw new Error('Diese Aktion ist nicht erlaubt.');
            return shell[message.name](message.args);
          }
          if (!(message.name in commands)) throw new Error(`Unbekannter Befehl ${message.name}`);
          return { ok: true, value: commands[message.name](message.args) };
        },
      },
    },
  };
})();
