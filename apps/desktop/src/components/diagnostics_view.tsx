import { texts } from '../texts';
import { Facts, Heading, Panel, UntrustedName } from './common';
import type { ViewProps } from './frame';

export function DiagnosticsView({ controller, state, derived }: ViewProps) {
  const network = derived.selectedNetwork;
  return (
    <div class="view diagnostics">
      <Heading caption={texts.system} title={texts.diagnostics} description={texts.diagnosticsDescription} />
      <Panel class="diagnostics-panel">
        <p class="caption">{texts.privacy}</p>
        <h2>{texts.diagnosticExportTitle}</h2>
        <p>{texts.diagnosticPrivacy}</p>
        <Facts
          items={[
            [texts.service, derived.statusLabel],
            [
              texts.network,
              network ? (
                <>
                  <UntrustedName name={network.name} /> · {network.address}
                </>
              ) : (
                texts.noNetworkShort
              ),
            ],
            [texts.firewall, state.snapshot?.firewall.configured ? texts.configured : texts.notConfigured],
            [texts.version, state.snapshot?.appVersion ?? ''],
          ]}
        />
        <button
          type="button"
          class="button primary export-diagnostics"
          disabled={derived.busy}
          onClick={() => void controller.onExport()}
        >
          {texts.exportDiagnostics}
        </button>
      </Panel>
    </div>
  );
}
