import { formatDateTime } from '../format';
import { trustedNetworkState } from '../settings/trusted';
import { texts } from '../texts';
import { EmptyState, Facts, Panel, UntrustedName } from './common';
import type { ViewProps } from './frame';

export function TrustedNetworksSection({ controller, state, derived }: ViewProps) {
  const { running, busy } = derived;
  const { draft, snapshot } = state;
  if (!draft || !snapshot) return null;
  const locked = running || busy;
  const networks = snapshot.networks;
  return (
    <Panel class="trusted-networks">
      <div class="panel-title">
        <div>
          <p class="caption">{texts.networkSecurity}</p>
          <h2>{texts.trustedNetworks}</h2>
          <p>{texts.trustedNetworksDescription}</p>
        </div>
        <button
          type="button"
          class="button secondary small forget-all"
          disabled={locked || draft.trustedNetworks.length === 0}
          onClick={() => void controller.onForgetTrustedNetwork(null)}
        >
          {texts.forgetAllNetworks}
        </button>
      </div>
      {draft.trustedNetworks.length === 0 ? (
        <EmptyState title={texts.noTrustedNetworks} text={texts.noTrustedNetworksDescription} />
      ) : (
        <ul class="trusted-list">
          {draft.trustedNetworks.map((trusted) => {
            const shown = trustedNetworkState(trusted, networks);
            const chip =
              shown.state === 'available'
                ? texts.networkAvailable
                : shown.state === 'reapproval'
                  ? texts.networkReapprovalRequired
                  : texts.networkStale;
            return (
              <li
                key={trusted.id}
                class={`trusted ${shown.state === 'available' ? '' : 'dimmed'}`}
                data-state={shown.state}
              >
                <div class="trusted-heading">
                  <UntrustedName name={shown.name} />
                  <span class="chip">{chip}</span>
                </div>
                <Facts
                  items={[
                    [texts.networkCategory, <UntrustedName name={shown.category} />],
                    [
                      texts.networkLastUsed,
                      trusted.lastUsedAt ? formatDateTime(trusted.lastUsedAt) : texts.networkNeverUsed,
                    ],
                  ]}
                />
                <button
                  type="button"
                  class="button secondary small forget"
                  disabled={locked}
                  aria-label={texts.forgetNetworkLabel(shown.name)}
                  onClick={() => void controller.onForgetTrustedNetwork(trusted.id)}
                >
                  {texts.forgetNetwork}
                </button>
              </li>
            );
          })}
        </ul>
      )}
      {running ? <p class="note">{texts.trustedNetworksLocked}</p> : null}
    </Panel>
  );
}
