import type { ComponentChildren } from 'preact';
import { useRef } from 'preact/hooks';
import type { SessionBootstrap } from '../api';
import iconUrl from '../assets/mirn-ui-icon.png';
import { fixedTexts, texts } from '../texts';
import { useStickyHeights } from '../use_sticky_heights';

export type Tab = 'download' | 'upload';

interface Props {
  session: SessionBootstrap;
  activeTab: Tab;
  onTab: (tab: Tab) => void;
  onDisconnect: () => void;
  children: ComponentChildren;
}

function TabButton({
  tab,
  label,
  activeTab,
  onTab,
}: {
  tab: Tab;
  label: string;
  activeTab: Tab;
  onTab: (tab: Tab) => void;
}) {
  const active = tab === activeTab;
  return (
    <button
      type="button"
      class={active ? 'tab-button active' : 'tab-button'}
      aria-current={active ? 'page' : undefined}
      onClick={() => onTab(tab)}
    >
      {label}
    </button>
  );
}

export function Shell({ session, activeTab, onTab, onDisconnect, children }: Props) {
  const header = useRef<HTMLElement>(null);
  const tabBar = useRef<HTMLElement>(null);
  useStickyHeights(header, tabBar);
  return (
    <div class="mobile-shell">
      <header class="mobile-header" ref={header}>
        <div class="mobile-wordmark">
          <img src={iconUrl} alt="" width={36} height={36} />
          <span class="wordmark-lines">
            <strong>{fixedTexts.wordMark}</strong>
            <span class="wordmark-sub">{texts.localDirect}</span>
          </span>
        </div>
        <button type="button" class="secondary-button disconnect-button" onClick={onDisconnect}>
          {texts.disconnect}
        </button>
      </header>
      <nav class="tab-bar" aria-label={texts.transferNavigation} ref={tabBar}>
        {session.downloadEnabled && (
          <TabButton tab="download" label={texts.downloadTab} activeTab={activeTab} onTab={onTab} />
        )}
        {session.uploadEnabled && (
          <TabButton tab="upload" label={texts.uploadTab} activeTab={activeTab} onTab={onTab} />
        )}
      </nav>
      <main class="mobile-content">{children}</main>
      <footer class="mobile-footer">{texts.localWarning}</footer>
    </div>
  );
}
