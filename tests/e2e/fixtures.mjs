// The folders and files a run works on, all under one fresh temporary folder.
import { createHash, randomBytes } from 'node:crypto';
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export const MiB = 1024 * 1024;
export const chunkSize = 8 * MiB;
export const maxUploadBytes = 25 * MiB;

export const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');
export const sha256File = (path) => sha256(readFileSync(path));

export function settings(downloadPath, uploadPath, { download = true, upload = true, maxUpload = maxUploadBytes, maxInbox = 1024 * MiB } = {}) {
  const profileId = '00000000-0000-4000-8000-000000000001';
  return {
    version: 4,
    profiles: [
      {
        id: profileId,
        name: 'Standard',
        downloadShare: { enabled: download, path: downloadPath },
        uploadShare: { enabled: upload, path: uploadPath },
        overrides: { network: null, port: null, limits: null },
      },
    ],
    activeProfileId: profileId,
    preferredAdapterId: null,
    port: 8765,
    maxUploadBytes: maxUpload,
    maxInboxBytes: maxInbox,
    maxInboxFiles: 10000,
    idleTimeoutMinutes: null,
    trustedNetworks: [],
  };
}

export function createFixtures() {
  const root = mkdtempSync(join(tmpdir(), 'mirn-e2e-'));
  const share = join(root, 'share');
  const inbox = join(root, 'inbox');
  const local = join(root, 'phone-files');
  const artifacts = join(root, 'downloads');
  for (const dir of [share, inbox, local, artifacts, join(share, 'Fotos', '2026', 'Urlaub'), join(share, 'Viele')]) {
    mkdirSync(dir, { recursive: true });
  }
  writeFileSync(join(share, 'Fotos', '2026', 'Urlaub', 'strand.jpg'), randomBytes(2048));
  writeFileSync(join(share, 'Urlaub am See.txt'), 'See\n');
  writeFileSync(join(share, 'Bericht.txt'), 'Bericht\n');
  const download = randomBytes(3 * MiB + 17);
  writeFileSync(join(share, 'daten.bin'), download);
  for (let i = 0; i < 450; i += 1) writeFileSync(join(share, 'Viele', `datei-${String(i).padStart(3, '0')}.txt`), `${i}\n`);
  // Names with bidirectional controls: a right-to-left override that makes a
  // program read like a picture, inside a folder with an isolate.
  const bidi = { folder: 'Ordner\u2067x', file: 'Bericht\u202Egpj.exe', bytes: randomBytes(4096) };
  mkdirSync(join(share, bidi.folder));
  writeFileSync(join(share, bidi.folder, bidi.file), bidi.bytes);

  // Names with characters that draw nothing or act on the text: a zero-width
  // space and a line separator, a carriage return that makes a terminal
  // overwrite what stands before it, a line feed, an escape that starts a
  // terminal colour; inside a folder with a paragraph separator. Each file
  // maps to its name as the page shows it.
  const invisible = {
    folder: 'Absatz\u2029Ordner',
    shownFolder: 'Absatz⟨U+2029⟩Ordner',
    files: {
      'a\u200Bb\u2028c.txt': 'a⟨U+200B⟩b⟨U+2028⟩c.txt',
      'carriage\rFORGED-CR.txt': 'carriage⟨U+000D⟩FORGED-CR.txt',
      'Zeile\nneu.txt': 'Zeile⟨U+000A⟩neu.txt',
      'Farbe\u001B[31mrot.txt': 'Farbe⟨U+001B⟩[31mrot.txt',
    },
    bytes: {},
  };
  mkdirSync(join(share, invisible.folder));
  for (const name of Object.keys(invisible.files)) {
    invisible.bytes[name] = randomBytes(1024);
    writeFileSync(join(share, invisible.folder, name), invisible.bytes[name]);
  }

  // Eight folders deep: the crumbs of the innermost are far wider than a
  // phone. Two paths whose names alone are wider than a phone: one without a
  // blank to break at, one of words, with a long file name at its end. The
  // names share no text with the other folders: the cases find rows by it.
  const deep = ['Erste Ebene', 'Zweite Ebene', 'Dritte Ebene', 'Vierte Ebene', 'Fünfte Ebene', 'Sechste Ebene', 'Siebte Ebene', 'Achte Ebene'];
  mkdirSync(join(share, ...deep), { recursive: true });
  writeFileSync(join(share, ...deep, 'ganz-unten.txt'), 'unten\n');
  const longPaths = [
    ['Projektunterlagen_Bauabschnitt_Nord_Gesamtdokumentation_Jahresende', 'Abnahmeprotokolle_und_Maengellisten_aller_Gewerke_endgueltig'],
    ['Sehr langer Ordnername mit vielen Wörtern für die Übersicht', 'Zweiter langer Ordner mit Leerzeichen im Namen'],
  ];
  const longFile = 'Ein ausgesprochen langer Dateiname, der auf einem schmalen Bildschirm umbrechen muss.pdf';
  for (const path of longPaths) mkdirSync(join(share, ...path), { recursive: true });
  writeFileSync(join(share, ...longPaths[0], 'protokoll.txt'), 'Protokoll\n');
  writeFileSync(join(share, ...longPaths[1], longFile), randomBytes(1024));

  const file = (name, size) => {
    const path = join(local, name);
    writeFileSync(path, size === 0 ? Buffer.alloc(0) : randomBytes(size));
    return path;
  };
  const uploads = {
    empty: file('leer.bin', 0),
    eightPlusOne: file('acht.bin', chunkSize + 1),
    twenty: file('zwanzig.bin', 20 * MiB),
    pauseMe: file('pause.bin', 24 * MiB),
    cancelMe: file('abbruch.bin', 24 * MiB),
    retryMe: file('wiederholt.bin', 3 * MiB),
    tooLarge: file('zu-gross.bin', maxUploadBytes + 1),
    lostA: file('verloren-a.bin', 20 * MiB),
    lostB: file('verloren-b.bin', 2 * MiB),
    bidi: file('Foto\u202Egnp.exe', 1024),
    stallMe: file('stau.bin', 24 * MiB),
  };

  const settingsFile = join(root, 'settings.json');
  writeFileSync(settingsFile, JSON.stringify(settings(share, inbox), null, 2));
  // It runs beside the first service, and a running service keeps its inbox
  // to itself.
  const uploadOnlyInbox = join(root, 'inbox-upload-only');
  mkdirSync(uploadOnlyInbox);
  const uploadOnlySettings = join(root, 'settings-upload-only.json');
  writeFileSync(uploadOnlySettings, JSON.stringify(settings(share, uploadOnlyInbox, { download: false }), null, 2));

  return { root, share, inbox, local, artifacts, download, bidi, invisible, deep, longPaths, longFile, uploads, settingsFile, uploadOnlySettings };
}
