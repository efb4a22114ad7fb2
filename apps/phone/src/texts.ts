// Every text the page shows, in one place. Placeholders in braces are filled
// by `fill`.
export const texts = {
  title: 'MIRN Transfer',
  loginTitle: 'Mit deinem PC verbinden',
  loginHint: 'Gib den achtstelligen Code ein, der in MIRN auf dem PC angezeigt wird.',
  localWarning: 'Die Übertragung bleibt in deinem lokalen Netzwerk. Verwende sie nur in einem WLAN, dem du vertraust.',
  downloadTab: 'Vom PC herunterladen',
  uploadTab: 'Zum PC hochladen',
  checking: 'Verbindung wird geprüft …',
  codeLabel: 'Achtstelliger Zugangscode',
  deviceNameLabel: 'Gerätename (optional)',
  deviceNamePlaceholder: 'Zum Beispiel Marias iPhone',
  deviceNameHint: 'Nur für diese Sitzung; der Name wird auf dem verbundenen PC angezeigt.',
  connect: 'Verbinden',
  disconnect: 'Trennen',
  logoutLocal: 'Lokal getrennt. Die Serverabmeldung konnte nicht bestätigt werden: {message}',
  localDirect: 'Lokale Direktübertragung',
  transferNavigation: 'Download und Upload',

  readOnly: 'Nur lesen',
  filesFromPc: 'Dateien vom PC',
  downloadIntro:
    'Ordner öffnen und einzelne Dateien sicher auf dieses Gerät herunterladen. Den Downloadfortschritt zeigt dein Browser außerhalb von MIRN.',
  searchPlaceholder: 'In diesem Ordner suchen',
  search: 'Suchen',
  currentPath: 'Aktueller Ordnerpfad',
  shareRoot: 'Freigabe',
  folder: 'Ordner',
  openFolder: 'Öffnen',
  load: 'Laden',
  emptyFolder: 'Dieser Ordner ist leer.',
  moreFiles: 'Weitere Dateien anzeigen',

  addOnly: 'Nur hinzufügen',
  filesToPc: 'Dateien zum PC',
  uploadIntro:
    'Vorhandene PC-Dateien bleiben verborgen und können nicht verändert werden. Den Uploadfortschritt siehst und steuerst du hier.',
  chooseFiles: 'Dateien auswählen',
  allowedTypes: 'Beliebige Dateitypen · maximal {limit}',
  byFreeSpace: 'durch freien Speicher begrenzt',
  noFiles: 'Noch keine Dateien ausgewählt.',
  waiting: 'Wartet',
  preparing: 'Übertragung wird vorbereitet …',
  transferred: '{done} von {total} · noch {rest}',
  finalizing: 'Datei wird sicher übernommen …',
  savedAs: 'Gespeichert als {name}',
  cancelled: 'Abgebrochen',
  paused: 'Pausiert – kann fortgesetzt werden',
  pause: 'Pausieren',
  resume: 'Fortsetzen',
  cancel: 'Abbrechen',
  remove: 'Entfernen',
  retry: 'Erneut versuchen',
  pauseAll: 'Alle pausieren',
  resumeAll: 'Alle fortsetzen',
  retryFailed: 'Fehlgeschlagene wiederholen',
  clearFinished: 'Erledigte entfernen',
  dismiss: 'Ausblenden',
  batchProgress: 'Gesamtfortschritt',
  batchSummaryLabel: 'Zusammenfassung und Steuerung des Dateibatches',
  batchProgressLabel: 'Gesamtfortschritt aller ausgewählten Dateien',
  finishedFiles: '{finished} von {total} Dateien erledigt',
  duration: 'Dauer {duration}',
  speed: 'Geschwindigkeit {speed}',
  speedPending: 'Geschwindigkeit wird ermittelt',
  eta: 'Noch etwa {time}',
  etaUnstable: 'Ungefähre Restzeit {time} · noch instabil',
  etaPending: 'Restzeit wird ermittelt',
  sessionLostNotice:
    'Die Sitzung wurde unterbrochen. Wartende Uploads werden nach der Anmeldung automatisch neu gestartet; pausierte bleiben pausiert.',
  uploadState: {
    queued: 'Wartet',
    uploading: 'Läuft',
    paused: 'Pausiert',
    finalizing: 'Wird abgeschlossen',
    complete: 'Abgeschlossen',
    failed: 'Fehlgeschlagen',
    cancelled: 'Abgebrochen',
  } as Record<string, string>,
} as const;

// Texts that stand outside the table: the word mark, fallbacks for thrown
// values that are no error objects, a request without an answer, and the
// worker's own failures.
export const fixedTexts = {
  wordMark: 'MIRN',
  loginFailed: 'Anmeldung fehlgeschlagen',
  networkError: 'Netzwerkfehler',
  pcUnreachable:
    'Der PC ist nicht erreichbar. Prüfe, ob der Dienst in MIRN auf dem PC noch läuft und ob dieses Gerät im selben WLAN ist.',
  folderUnreachable: 'Ordner nicht erreichbar',
  chunkRefused: 'Uploadblock abgelehnt',
  connectionLost: 'Netzwerkverbindung unterbrochen',
  transferAborted: 'Übertragung abgebrochen',
  sessionInvalid: 'Sitzung ist nicht mehr gültig',
  completionMissing: 'Abschlussbestätigung fehlt',
  transferFailed: 'Übertragung fehlgeschlagen',
  aborted: 'Abgebrochen',
  percent: 'Prozent',
} as const;

export function fill(template: string, values: Record<string, string | number>): string {
  return template.replace(/\{(\w+)\}/g, (whole, key: string) => (key in values ? String(values[key]) : whole));
}

export function uploadStateLabel(state: string): string {
  return texts.uploadState[state] ?? state;
}
