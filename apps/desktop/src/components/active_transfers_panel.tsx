import { texts } from '../texts';
import type { TransferRecord } from '../types';
import { EmptyState, Panel } from './common';
import { TransferRow } from './transfer_row';

// The running transfers, as compact rows on the overview and full rows on the
// transfers view. Stopped, the overview says the service is not running; the
// transfers view keeps its own title and says when transfers will show.
export function ActiveTransfersPanel({
  transfers,
  running,
  full,
}: {
  transfers: TransferRecord[];
  running: boolean;
  full: boolean;
}) {
  const emptyTitle = running || full ? texts.noActiveTransfers : texts.serviceNotRunning;
  return (
    <Panel class="active-transfers">
      <div class="panel-title">
        <h2>{texts.activeTransfers}</h2>
        <span class="count">{texts.transferCount(transfers.length)}</span>
      </div>
      {transfers.length === 0 ? (
        <EmptyState title={emptyTitle} text={running ? texts.noTransfersDescription : texts.transfersAfterStart} />
      ) : (
        <ul class="transfer-list">
          {transfers.map((transfer) => (
            <TransferRow key={transfer.id} transfer={transfer} full={full} />
          ))}
        </ul>
      )}
    </Panel>
  );
}
