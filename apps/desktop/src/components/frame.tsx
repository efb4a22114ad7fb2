import { useLayoutEffect, useRef } from 'preact/hooks';
import iconUrl from '../assets/mirn-ui-icon.png';
import type { PageController } from '../store/controller';
import type { Derived, PageState, View } from '../store/state';
import { texts } from '../texts';
import { UntrustedName } from './common';

export interface ViewProps {
  controller: PageController;
  state: PageState;
  derived: Derived;
}

const navigation: [View, string][] = [
  ['overview', texts.overview],
  ['shares', texts.shares],
  ['transfers', texts.transfers],
  ['security', texts.networkSecurity],
  ['diagnostics', texts.diagnostics],
];

export function Sidebar({ controller, state, derived }: ViewProps) {
  const activeCount = derived.status.activeTransfers;
  return (
    <aside class="sidebar">
      <div class="brand">
        <img src={iconUrl} alt="" width={36} height={36} />
        <div>
          <strong>MIRN</strong>
          <span>{texts.appSubtitle}</span>
        </div>
      </div>
      <nav aria-label={texts.mainNavigation}>
        {navigation.map(([view, label]) => (
          <button
            key={view}
            type="button"
            class={`nav-item ${state.view === view ? 'current' : ''}`}
            aria-current={state.view === view ? 'page' : undefined}
            data-view={view}
            onClick={() => controller.navigate(view)}
          >
            <span class="nav-label" data-label={label}>
              <span>{label}</span>
            </span>
            {view === 'transfers' && activeCount > 0 ? <span class="badge">{activeCount}</span> : null}
          </button>
        ))}
      </nav>
      <footer class="sidebar-foot">
        <p>{texts.localOnly}</p>
        <p>
          {texts.version} <span class="version">{state.snapshot?.appVersion}</span>
        </p>
      </footer>
    </aside>
  );
}

export function ServiceBar({ controller, state, derived }: ViewProps) {
  const { running, busy, status, selectedNetwork, dirty } = derived;
  const tone = running ? 'running' : status.state === 'error' ? 'error' : 'stopped';
  return (
    <header class="service-bar">
      <div class="state-group">
        <span class={`state ${tone}`}>
          <span class="state-marker" aria-hidden="true" />
          <span class="status-label">{derived.statusLabel}</span>
        </span>
        <span class="network-name">
          {selectedNetwork ? <UntrustedName name={selectedNetwork.name} /> : texts.noNetworkShort}
        </span>
        <span class="network-address">{selectedNetwork?.address ?? '—'}</span>
        {dirty ? (
          <span class="unsaved" role="status">
            {texts.unsavedChanges}
          </span>
        ) : null}
      </div>
      <div class="counters" role="group" aria-label={texts.runtimeSummary}>
        <span>{texts.deviceCount(status.sessions.length)}</span>
        <span>{texts.transferCount(status.activeTransfers)}</span>
      </div>
      {running ? (
        <button
          type="button"
          class="button danger service-button"
          disabled={busy}
          onClick={() => void controller.stopFlow(false)}
        >
          {state.operation === 'stop' ? texts.stopping : texts.stop}
        </button>
      ) : (
        <button
          type="button"
          class="button primary service-button"
          disabled={busy}
          onClick={() => void controller.startFlow()}
        >
          {state.operation === 'start' ? texts.starting : texts.start}
        </button>
      )}
    </header>
  );
}

// A notice that appears or changes is scrolled into view: with the page
// scrolled down, the line at the top would otherwise say it out of sight.
export function NoticeLine({ state, derived }: { state: PageState; derived: Derived }) {
  const notice = derived.shownNotice;
  const line = useRef<HTMLDivElement>(null);
  // A notice set anew counts as new even with the text of the one before.
  const identity = notice === state.notice ? state.notice : `${notice?.kind}:${notice?.text}`;
  useLayoutEffect(() => {
    if (notice) line.current?.scrollIntoView({ block: 'nearest' });
  }, [identity]);
  if (!notice) return null;
  return (
    <div ref={line} class={`notice ${notice.kind}`} role={notice.kind === 'error' ? 'alert' : 'status'}>
      {notice.text}
    </div>
  );
}

export function LoadingScreen({ controller, state }: { controller: PageController; state: PageState }) {
  const failed = state.notice?.kind === 'error';
  return (
    <main class="loading-screen">
      <img src={iconUrl} alt="" width={56} height={56} />
      {failed ? (
        <>
          <p role="alert" class="loading-error">
            {state.notice?.text}
          </p>
          <button type="button" class="button primary" onClick={() => controller.retryLoad()}>
            {texts.retry}
          </button>
        </>
      ) : (
        <p role="status">{texts.preparing}</p>
      )}
    </main>
  );
}
