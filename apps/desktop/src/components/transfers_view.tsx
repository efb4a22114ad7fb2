import { useState } from 'preact/hooks';
import { texts } from '../texts';
import { EmptyState, Heading, Panel, Switch } from './common';
import { ActiveTransfersPanel } from './active_transfers_panel';
import type { ViewProps } from './frame';
import { TransferRow } from './transfer_row';

type DirectionFilter = 'all' | 'upload' | 'download';
type StateFilter = 'all' | 'complete' | 'failed' | 'cancelled' | 'expired';

export function TransfersView({ controller, state, derived }: ViewProps) {
  // The filters belong to this view and start over each time it is shown.
  const [direction, setDirection] = useState<DirectionFilter>('all');
  const [result, setResult] = useState<StateFilter>('all');
  const { running, busy, activeTransfers, transferHistory } = derived;
  const armed = state.stopAfterBatch;
  const canArm = running && activeTransfers.length > 0;
  const shown = transferHistory.filter(
    (transfer) =>
      (direction === 'all' || transfer.direction === direction) && (result === 'all' || transfer.state === result),
  );
  const filtered = shown.length !== transferHistory.length;
  return (
    <div class="view transfers">
      <Heading caption={texts.activity} title={texts.transfers} description={texts.transfersDescription} />
      <Panel class={`runtime-option ${armed ? 'armed' : ''}`}>
        <div>
          <p class="caption">{texts.runtimeOption}</p>
          <h2>{texts.stopAfterBatchShort}</h2>
          <p>{canArm || armed ? texts.stopAfterBatchHint : texts.stopAfterBatchUnavailable}</p>
        </div>
        <Switch
          checked={armed}
          disabled={busy || (!armed && !canArm)}
          label={texts.stopAfterBatch}
          onText={texts.active}
          offText={texts.off}
          onChange={(on) => controller.onStopAfterBatchChange(on)}
        />
      </Panel>
      <ActiveTransfersPanel transfers={activeTransfers} running={running} full />
      <Panel class="history">
        <div class="panel-title">
          <div>
            <h2>{texts.transferHistory}</h2>
            <p>{texts.historyScope}</p>
          </div>
          <span class="count history-count">
            {filtered
              ? texts.filteredEntryCount(shown.length, transferHistory.length)
              : texts.entryCount(transferHistory.length)}
          </span>
          <button
            type="button"
            class="button secondary small clear-history"
            disabled={busy || transferHistory.length === 0}
            onClick={() => void controller.onClearHistory()}
          >
            {texts.clearHistory}
          </button>
        </div>
        <div class="filters" role="group" aria-label={texts.transferHistory}>
          <label class="field">
            <span>{texts.historyDirectionFilter}</span>
            <select
              class="direction-filter"
              value={direction}
              onChange={(event) => setDirection((event.currentTarget as HTMLSelectElement).value as DirectionFilter)}
            >
              <option value="all">{texts.allDirections}</option>
              <option value="upload">{texts.fromPhone}</option>
              <option value="download">{texts.toPhone}</option>
            </select>
          </label>
          <label class="field">
            <span>{texts.historyStatusFilter}</span>
            <select
              class="state-filter"
              value={result}
              onChange={(event) => setResult((event.currentTarget as HTMLSelectElement).value as StateFilter)}
            >
              <option value="all">{texts.allStatuses}</option>
              <option value="complete">{texts.transferState('complete')}</option>
              <option value="failed">{texts.transferState('failed')}</option>
              <option value="cancelled">{texts.transferState('cancelled')}</option>
              <option value="expired">{texts.transferState('expired')}</option>
            </select>
          </label>
        </div>
        {transferHistory.length === 0 ? (
          <EmptyState title={texts.noHistory} text={texts.noHistoryDescription} />
        ) : shown.length === 0 ? (
          <EmptyState title={texts.noMatchingHistory} text={texts.noMatchingHistoryDescription} />
        ) : (
          <ul class="transfer-list">
            {shown.map((transfer) => (
              <TransferRow key={transfer.id} transfer={transfer} full />
            ))}
          </ul>
        )}
      </Panel>
    </div>
  );
}
