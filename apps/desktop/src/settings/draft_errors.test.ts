import { afterEach, describe, expect, it } from 'vitest';
import { profile, settings } from '../testing/fixtures';
import type { AppSettings } from '../types';
import { draftErrors } from './draft_errors';

const nameInvalid = 'Geben Sie einen Profilnamen mit höchstens 64 Zeichen ein.';
const duplicate = 'Jeder Profilname muss eindeutig sein.';

const withName = (name: string, others: string[] = []): AppSettings =>
  settings({ profiles: [profile('p1', name), ...others.map((other, i) => profile(`o${i}`, other))] });

describe('profile name', () => {
  it.each([
    ['x'.repeat(64), [], undefined],
    ['😀'.repeat(64), [], undefined],
    ['x'.repeat(65), [], nameInvalid],
    ['   ', [], nameInvalid],
    ['Heim\u200eNetz', [], nameInvalid],
    ['Tab\tName', [], nameInvalid],
    ['Büro', ['buero'], undefined],
    ['Büro', ['BÜRO'], duplicate],
    ['Büro', [' Buro '], duplicate],
    ['', ['Andere'], nameInvalid],
  ])('%j beside %j', (name, others, expected) => {
    expect(draftErrors(withName(name, others)).profileName).toBe(expected);
  });
});

describe('numbers', () => {
  it.each([
    [1023, 'Der Port muss eine ganze Zahl zwischen 1024 und 65535 sein.'],
    [65536, 'Der Port muss eine ganze Zahl zwischen 1024 und 65535 sein.'],
    [0, 'Der Port muss eine ganze Zahl zwischen 1024 und 65535 sein.'],
    [8765.5, 'Der Port muss eine ganze Zahl zwischen 1024 und 65535 sein.'],
    [1024, undefined],
    [65535, undefined],
  ])('port %s', (port, expected) => {
    expect(draftErrors(settings({ port })).port).toBe(expected);
  });

  it('uses the port override of the active profile', () => {
    const draft = settings({
      port: 8765,
      profiles: [profile('p1', 'A', { overrides: { network: null, port: 80, limits: null } })],
    });
    expect(draftErrors(draft).port).toBeDefined();
  });

  it.each([
    [{ maxInboxFiles: 4_294_967_295 }, {}],
    [{ maxInboxFiles: 4_294_967_296 }, { maxInboxFiles: 'Das Dateilimit muss eine positive ganze Zahl sein.' }],
    [{ maxInboxFiles: 0 }, { maxInboxFiles: 'Das Dateilimit muss eine positive ganze Zahl sein.' }],
    [{ maxUploadBytes: 0 }, { maxUploadBytes: 'Das Uploadlimit muss größer als null sein.' }],
    [{ maxInboxBytes: 0, maxUploadBytes: null }, { maxInboxBytes: 'Das Gesamtlimit muss größer als null sein.' }],
    [
      { maxUploadBytes: 2000, maxInboxBytes: 1000 },
      {
        maxUploadBytes: 'Das Limit pro Datei darf das Gesamtlimit des Upload-Eingangs nicht überschreiten.',
        maxInboxBytes: 'Das Gesamtlimit muss mindestens so groß wie das Limit pro Datei sein.',
      },
    ],
    [{ maxUploadBytes: 1000, maxInboxBytes: 1000 }, {}],
  ])('limits %j', (limits, expected) => {
    const { maxUploadBytes, maxInboxBytes, maxInboxFiles } = draftErrors(settings(limits));
    const found = Object.fromEntries(
      Object.entries({ maxUploadBytes, maxInboxBytes, maxInboxFiles }).filter(([, text]) => text !== undefined),
    );
    expect(found).toEqual(expected);
  });
});

describe('shares', () => {
  const shares = (download: [boolean, string], upload: [boolean, string]) =>
    settings({
      profiles: [
        profile('p1', 'A', {
          downloadShare: { enabled: download[0], path: download[1] },
          uploadShare: { enabled: upload[0], path: upload[1] },
        }),
      ],
    });
  const overlap =
    'Download- und Uploadfreigabe dürfen weder identisch sein noch ineinander liegen. Wählen Sie zwei getrennte Ordner.';

  it.each([
    [[true, '  '], [false, ''], { downloadShare: 'Wählen Sie einen Ordner für die Downloadfreigabe.' }],
    [[false, ''], [true, ''], { uploadShare: 'Wählen Sie einen Ordner für den Upload-Eingang.' }],
    [[true, '/home/a/Fotos'], [true, '/home/a/Fotos'], { shareOverlap: overlap }],
    // Two folders on Linux; containment and other spellings are the native check's.
    [[true, '/home/A/Fotos'], [true, '/home/a/fotos'], {}],
    [[true, '/home/a/Fotos'], [true, '/home/a/fotos'], {}],
    [[true, '/home/a/Fotos'], [true, '/home/a/Fötos'], {}],
    [[true, '/home/a/Fotos'], [true, '/home/a/Fotos/Sommer'], {}],
    [[true, '/home/a/x'], [false, '/home/a/x'], {}],
  ] as const)('download %j, upload %j', (download, upload, expected) => {
    const { downloadShare, uploadShare, shareOverlap } = draftErrors(shares([...download], [...upload]));
    const found = Object.fromEntries(
      Object.entries({ downloadShare, uploadShare, shareOverlap }).filter(([, text]) => text !== undefined),
    );
    expect(found).toEqual(expected);
  });
});

describe('no check depends on the locale', () => {
  const original = Intl.Collator;
  afterEach(() => {
    Intl.Collator = original;
  });

  it('gives the same answers whatever collation the environment prefers', () => {
    const twoFolders = settings({
      profiles: [
        profile('p1', 'Büro', {
          downloadShare: { enabled: true, path: '/home/a/Fotos' },
          uploadShare: { enabled: true, path: '/home/a/fotos' },
        }),
        profile('p2', 'buero'),
      ],
    });
    const expected = draftErrors(twoFolders);
    // An environment whose default collation ignores case and accents alike.
    Intl.Collator = function (locales?: string | string[], options?: Intl.CollatorOptions) {
      return new original(locales ?? 'tr', { ...options, sensitivity: locales ? options?.sensitivity : 'base' });
    } as unknown as typeof Intl.Collator;
    expect(draftErrors(twoFolders)).toEqual(expected);
    expect(expected).toEqual({});
  });
});
