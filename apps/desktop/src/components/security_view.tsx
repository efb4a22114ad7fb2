import { texts } from '../texts';
import { Heading } from './common';
import { FirewallSection } from './firewall_section';
import type { ViewProps } from './frame';
import { NetworkAndLimitsSection } from './network_and_limits_section';
import { SaveFooter } from './save_footer';
import { TrustedNetworksSection } from './trusted_networks_section';

export function SecurityView({ controller, state, derived }: ViewProps) {
  const { running, profile, effective } = derived;
  if (!state.draft || !profile || !effective || !state.snapshot) return null;
  const sections = { controller, state, derived };
  return (
    <div class="view security">
      <Heading caption={texts.configuration} title={texts.networkSecurity} description={texts.networkDescription} />
      {running ? (
        <div class="lock-notice">
          <strong>{texts.viewOnlyWhileRunning}</strong>
          <p>{texts.networkRuntimeExplanation}</p>
        </div>
      ) : null}
      <NetworkAndLimitsSection {...sections} />
      <TrustedNetworksSection {...sections} />
      <FirewallSection {...sections} />
      <SaveFooter controller={controller} derived={derived} label={texts.saveSettings} />
    </div>
  );
}
