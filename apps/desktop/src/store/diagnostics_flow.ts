import type { CommandClient, Platform } from '../commands';
import { texts } from '../texts';
import { showFailure, showNotice } from './notice';
import { runOperation } from './operation';
import type { PageStore } from './page_store';

export function createDiagnosticsFlow(
  store: PageStore,
  commands: CommandClient,
  platform: Platform,
  today: () => Date,
) {
  // Named by the UTC date, as the report's own times are.
  function diagnosticsFileName(): string {
    return `MIRN-Diagnose-${today().toISOString().slice(0, 10)}.json`;
  }

  // A box that cannot be shown chooses nothing, but says why.
  async function chooseDestination(): Promise<string | null> {
    try {
      return await platform.saveFile(texts.diagnosticTitle, diagnosticsFileName(), texts.diagnosticFilter, 'json');
    } catch (failure) {
      showFailure(store, failure);
      return null;
    }
  }

  async function onExport(): Promise<void> {
    const path = await chooseDestination();
    if (path === null) return;
    await runOperation(store, 'diagnostics', async () => {
      await commands.exportDiagnostics(path);
      showNotice(store, 'info', texts.diagnosticSaved);
    });
  }

  return { diagnosticsFileName, onExport };
}
