import { useLayoutEffect, useRef } from 'preact/hooks';
import { useFocusHandover } from '../focus_handover';
import { formatBytes, formatListingDate } from '../format';
import { breadcrumbs, fileDownloadUrl, type DirectoryEntry, type DirectoryPage, type ListingRequest } from '../listing';
import { texts } from '../texts';
import { UntrustedName } from './untrusted_name';

interface Props {
  path: string;
  search: string;
  directory: DirectoryPage | null;
  error: string;
  onSearchChange: (text: string) => void;
  onLoad: (request: ListingRequest) => void;
}

function EntryRow({ entry, onOpen }: { entry: DirectoryEntry; onOpen: (path: string) => void }) {
  if (entry.kind === 'directory') {
    return (
      <li>
        <button type="button" class="file-row folder-row" onClick={() => onOpen(entry.path)}>
          <span class="file-text">
            <UntrustedName name={entry.name} />
            <small>{texts.folder}</small>
          </span>
          <span class="row-action">{texts.openFolder}</span>
        </button>
      </li>
    );
  }
  const details = entry.modifiedAt
    ? `${formatBytes(entry.size)} · ${formatListingDate(entry.modifiedAt)}`
    : formatBytes(entry.size);
  return (
    <li>
      <a class="file-row file-download-row" href={fileDownloadUrl(entry.path)} download="">
        <span class="file-text">
          <UntrustedName name={entry.name} />
          <small>{details}</small>
        </span>
        <span class="row-action">{texts.load}</span>
      </a>
    </li>
  );
}

// The bar scrolls sideways; in a deep folder its start is the share and its
// end the folder shown, which is the crumb the user needs to see.
function useCurrentCrumbInView(path: string) {
  const bar = useRef<HTMLElement>(null);
  useLayoutEffect(() => {
    if (bar.current) bar.current.scrollLeft = bar.current.scrollWidth;
  }, [path]);
  return bar;
}

export function DownloadBrowser({ path, search, directory, error, onSearchChange, onLoad: load }: Props) {
  const crumbs = breadcrumbs(path, texts.shareRoot);
  const crumbBar = useCurrentCrumbInView(path);
  const heading = useRef<HTMLHeadingElement>(null);
  const list = useRef<HTMLUListElement>(null);
  const focus = useFocusHandover();
  const pathRef = useRef(path);
  pathRef.current = path;
  // A request other than a folder's own leaves the focus where it is.
  const onLoad = (request: ListingRequest) => {
    focus.cancel();
    load(request);
  };
  // The opened folder replaces the row that held the focus: its first row
  // takes it, or the tab's heading when the folder is empty.
  const openFolder = (folder: string) => {
    load({ path: folder });
    const shown = () => pathRef.current === folder;
    focus.handOver(() => list.current?.querySelector<HTMLElement>('.file-row') ?? heading.current, shown);
  };
  const submit = (event: Event) => {
    event.preventDefault();
    onLoad({ path });
  };
  return (
    <section class="tab-panel download-panel">
      <p class="eyebrow">{texts.readOnly}</p>
      <h2 ref={heading} tabIndex={-1}>
        {texts.filesFromPc}
      </h2>
      <p class="intro">{texts.downloadIntro}</p>
      <form class="search-row" role="search" onSubmit={submit}>
        <input
          type="search"
          value={search}
          placeholder={texts.searchPlaceholder}
          aria-label={texts.searchPlaceholder}
          enterKeyHint="search"
          onInput={(event) => onSearchChange((event.currentTarget as HTMLInputElement).value)}
        />
        <button type="submit" class="secondary-button search-button">
          {texts.search}
        </button>
      </form>
      <nav class="breadcrumbs" aria-label={texts.currentPath} ref={crumbBar}>
        {crumbs.map((crumb, index) => (
          <button
            type="button"
            key={crumb.path}
            class={index === crumbs.length - 1 ? 'crumb current' : 'crumb'}
            onClick={() => onLoad({ path: crumb.path })}
          >
            {crumb.isRoot ? crumb.name : <UntrustedName name={crumb.name} />}
          </button>
        ))}
      </nav>
      {error !== '' && (
        <div class="error-box" role="alert">
          {error}
        </div>
      )}
      {directory && (
        <ul class="file-list" ref={list}>
          {directory.entries.map((entry) => (
            <EntryRow key={`${entry.kind}:${entry.path}`} entry={entry} onOpen={openFolder} />
          ))}
        </ul>
      )}
      {directory && directory.entries.length === 0 && <p class="empty-note">{texts.emptyFolder}</p>}
      {directory && directory.nextCursor && directory.nextPage !== null && (
        <button
          type="button"
          class="more-button"
          onClick={() =>
            onLoad({ path, cursor: directory.nextCursor, page: directory.nextPage, query: directory.query })
          }
        >
          {texts.moreFiles}
        </button>
      )}
    </section>
  );
}
