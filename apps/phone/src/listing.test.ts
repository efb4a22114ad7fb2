import { describe, expect, it } from 'vitest';
import { breadcrumbs, fileDownloadUrl, listingSearch, listingUrl, mergeListing, type DirectoryPage } from './listing';

const page = (path: string, query: string, names: string[], nextCursor: string | null = null): DirectoryPage => ({
  path,
  query,
  entries: names.map((name) => ({
    kind: 'file',
    name,
    path: path ? `${path}/${name}` : name,
    size: 1,
    modifiedAt: null,
  })),
  nextCursor,
  nextPage: nextCursor ? 2 : null,
});

describe('breadcrumbs', () => {
  it.each([
    ['', [['Freigabe', '']]],
    [
      'Fotos/2026/Urlaub',
      [
        ['Freigabe', ''],
        ['Fotos', 'Fotos'],
        ['2026', 'Fotos/2026'],
        ['Urlaub', 'Fotos/2026/Urlaub'],
      ],
    ],
    [
      'Fotos//2026/',
      [
        ['Freigabe', ''],
        ['Fotos', 'Fotos'],
        ['2026', 'Fotos/2026'],
      ],
    ],
    ['/', [['Freigabe', '']]],
  ])('%j', (path, expected) => {
    expect(breadcrumbs(path, 'Freigabe').map((crumb) => [crumb.name, crumb.path])).toEqual(expected);
  });
});

describe('listing query', () => {
  it.each([
    [{ path: '' }, '', '/api/v1/downloads?path='],
    [{ path: 'Fotos/2026' }, 'Urlaub am See', '/api/v1/downloads?path=Fotos%2F2026&q=Urlaub+am+See'],
    [{ path: 'a', cursor: 'c1', page: 2, query: 'x y' }, 'x y', '/api/v1/downloads?path=a&cursor=c1&page=2&q=x+y'],
    [{ path: 'a&b=c' }, '', '/api/v1/downloads?path=a%26b%3Dc'],
  ])('%j with search %j', (request, search, url) => {
    expect(listingUrl(request, search)).toBe(url);
  });

  it('uses the trimmed field for a new folder and the shown query for more', () => {
    expect(listingSearch({ path: '' }, '  Urlaub  ')).toBe('Urlaub');
    expect(listingSearch({ path: '' }, '   ')).toBe('');
    expect(listingSearch({ path: '', cursor: 'c', page: 2, query: 'alt' }, 'neu')).toBe('alt');
  });

  it('encodes the download path as one component', () => {
    expect(fileDownloadUrl('Fotos/a b&c.jpg')).toBe('/api/v1/download?path=Fotos%2Fa%20b%26c.jpg');
  });
});

describe('mergeListing', () => {
  const shown = page('Fotos', 'see', ['a', 'b'], 'c1');

  it('appends a further page of the same folder and query', () => {
    const merged = mergeListing(shown, page('Fotos', 'see', ['c']), true);
    expect(merged.entries.map((entry) => entry.name)).toEqual(['a', 'b', 'c']);
    expect(merged.nextCursor).toBeNull();
  });

  it.each([
    ['another folder', page('Musik', 'see', ['c']), true],
    ['another query', page('Fotos', 'berg', ['c']), true],
    ['a request without cursor', page('Fotos', 'see', ['c']), false],
  ])('replaces the list for %s', (_what, reply, withCursor) => {
    expect(mergeListing(shown, reply, withCursor).entries.map((entry) => entry.name)).toEqual(['c']);
  });

  it('replaces when nothing is shown', () => {
    expect(mergeListing(null, page('', '', ['x']), true).entries).toHaveLength(1);
  });
});
