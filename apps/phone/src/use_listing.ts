import { useCallback, useRef, useState } from 'preact/hooks';
import type { MutableRef } from 'preact/hooks';
import { apiFetch, errorMessage, isAbort, isPageApiError, type SessionBootstrap } from './api';
import { listingSearch, listingUrl, mergeListing, type DirectoryPage, type ListingRequest } from './listing';
import { requestListing } from './listing_request';
import { fixedTexts } from './texts';

export interface Listing {
  path: string;
  directory: DirectoryPage | null;
  listingError: string;
  search: string;
  setSearch: (text: string) => void;
  loadListing: (request: ListingRequest) => Promise<void>;
  currentPath: () => string;
  abortListing: () => void;
}

// The download tab's state. Only the newest request may change it; each new
// request aborts the one in flight.
export function useListing(sessionRef: MutableRef<SessionBootstrap | null>, sessionLost: () => void): Listing {
  const [path, setPath] = useState('');
  const [directory, setDirectory] = useState<DirectoryPage | null>(null);
  const [listingError, setListingError] = useState('');
  const [search, setSearchState] = useState('');
  const pathRef = useRef('');
  const directoryRef = useRef<DirectoryPage | null>(null);
  const searchRef = useRef('');
  const counter = useRef(0);
  const current = useRef<AbortController | null>(null);

  const setSearch = useCallback((text: string) => {
    searchRef.current = text;
    setSearchState(text);
  }, []);

  const abortListing = useCallback(() => {
    current.current?.abort();
    current.current = null;
  }, []);

  const loadListing = useCallback(
    async (request: ListingRequest) => {
      if (!sessionRef.current?.downloadEnabled) return;
      counter.current += 1;
      const number = counter.current;
      const superseded = current.current !== null;
      current.current?.abort();
      const controller = new AbortController();
      current.current = controller;
      setListingError('');
      const withCursor = Boolean(request.cursor);
      try {
        const url = listingUrl(request, listingSearch(request, searchRef.current));
        const reply = await requestListing(() => apiFetch<DirectoryPage>(url, { signal: controller.signal }), {
          signal: controller.signal,
          superseded,
        });
        if (number !== counter.current || !reply) return;
        pathRef.current = request.path;
        setPath(request.path);
        const next = mergeListing(directoryRef.current, reply, withCursor);
        directoryRef.current = next;
        setDirectory(next);
      } catch (error) {
        if (number !== counter.current || isAbort(error)) return;
        if (isPageApiError(error, 401)) {
          sessionLost();
          return;
        }
        setListingError(errorMessage(error, fixedTexts.folderUnreachable));
      } finally {
        if (number === counter.current) current.current = null;
      }
    },
    [sessionRef, sessionLost],
  );

  const currentPath = useCallback(() => pathRef.current, []);

  return { path, directory, listingError, search, setSearch, loadListing, currentPath, abortListing };
}
