import { texts } from '../texts';
import { Panel } from './common';
import type { ViewProps } from './frame';

export function FirewallSection({ controller, state, derived }: ViewProps) {
  const { running, busy, persistBlocked } = derived;
  const { snapshot } = state;
  if (!snapshot) return null;
  return (
    <Panel class="firewall">
      <p class="caption">{texts.platformName}</p>
      <h2>{texts.firewallTitle}</h2>
      <p class="firewall-detail">{snapshot.firewall.detail}</p>
      {running ? <p class="note">{texts.firewallLocked}</p> : null}
      <button
        type="button"
        class="button secondary configure-firewall"
        disabled={busy || running || persistBlocked}
        onClick={() => void controller.onConfigureFirewall()}
      >
        {snapshot.firewall.configured ? texts.updateRule : texts.setupFirewall}
      </button>
    </Panel>
  );
}
