// The download tab's pure rules: query order, breadcrumbs and the merge of a
// further page into the shown folder.

export interface DirectoryEntry {
  kind: 'directory' | 'file';
  name: string;
  path: string;
  size: number;
  modifiedAt: string | null;
}

export interface DirectoryPage {
  path: string;
  query: string;
  entries: DirectoryEntry[];
  nextCursor: string | null;
  nextPage: number | null;
}

export interface ListingRequest {
  path: string;
  cursor?: string | null;
  page?: number | null;
  query?: string | null;
}

// A "more" request keeps the query of the shown page; every other request
// uses the search field as typed, trimmed.
export function listingSearch(request: ListingRequest, searchField: string): string {
  return request.cursor ? (request.query ?? '') : searchField.trim();
}

export function listingUrl(request: ListingRequest, search: string): string {
  const params = new URLSearchParams();
  params.append('path', request.path);
  if (request.cursor) params.append('cursor', request.cursor);
  if (request.page !== undefined && request.page !== null) params.append('page', String(request.page));
  if (search !== '') params.append('q', search);
  return `/api/v1/downloads?${params.toString()}`;
}

export function mergeListing(shown: DirectoryPage | null, reply: DirectoryPage, withCursor: boolean): DirectoryPage {
  if (withCursor && shown && shown.path === reply.path && shown.query === reply.query) {
    return { ...reply, entries: [...shown.entries, ...reply.entries] };
  }
  return reply;
}

export interface Crumb {
  name: string;
  path: string;
  isRoot: boolean;
}

export function breadcrumbs(path: string, rootName: string): Crumb[] {
  const pieces = path.split('/').filter((piece) => piece !== '');
  const crumbs: Crumb[] = [{ name: rootName, path: '', isRoot: true }];
  pieces.forEach((piece, index) => {
    crumbs.push({ name: piece, path: pieces.slice(0, index + 1).join('/'), isRoot: false });
  });
  return crumbs;
}

export function fileDownloadUrl(entryPath: string): string {
  return `/api/v1/download?path=${encodeURIComponent(entryPath)}`;
}
