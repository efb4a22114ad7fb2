import type { CommandClient } from '../commands';
import { texts } from '../texts';
import type { Ask } from './ask';
import { showNotice } from './notice';
import { runOperation } from './operation';
import type { PageStore } from './page_store';
import type { SaveFlow } from './save_flow';

// The trusted networks and the firewall rule: both change what the next
// start finds, so neither runs while the service does.
export function createSecurityFlow(store: PageStore, commands: CommandClient, ask: Ask, save: SaveFlow) {
  // Forgetting all asks first; forgetting one does not.
  async function onForgetTrustedNetwork(networkId: string | null): Promise<void> {
    if (store.derived.running) {
      showNotice(store, 'info', texts.trustedNetworksLocked);
      return;
    }
    if (networkId === null) {
      const confirmed = await ask({
        message: texts.forgetAllNetworksWarning,
        title: texts.forgetAllNetworks,
        okLabel: texts.forgetAll,
        cancelLabel: texts.cancel,
        focusCancel: true,
      });
      if (!confirmed) return;
    }
    await runOperation(store, 'command', async () => {
      const saved = await commands.forgetTrustedNetwork(networkId);
      // The other edits of the draft stay; only its network list and version follow.
      store.update((state) => ({
        snapshot: state.snapshot ? { ...state.snapshot, settings: saved } : state.snapshot,
        draft: state.draft ? { ...state.draft, version: saved.version, trustedNetworks: saved.trustedNetworks } : saved,
      }));
      showNotice(store, 'info', networkId === null ? texts.allNetworksForgotten : texts.networkForgotten);
    });
  }

  // The rule is made for the saved port: the draft is saved first.
  async function onConfigureFirewall(): Promise<void> {
    if (!store.state.draft || store.derived.running) return;
    await runOperation(store, 'firewall', async () => {
      const saved = await save.saveDraft(store.state.draft, false);
      if (!saved) return;
      const firewall = await commands.configureFirewall();
      store.update((state) => (state.snapshot ? { snapshot: { ...state.snapshot, firewall } } : {}));
      // Where no firewall filters the port nothing was set up: the notice
      // says what the status says.
      showNotice(store, 'info', firewall.ruleNeeded ? texts.firewallConfigured : firewall.detail);
    });
  }

  return { onForgetTrustedNetwork, onConfigureFirewall };
}
