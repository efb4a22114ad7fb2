import { useEffect, useState } from 'preact/hooks';
import { texts } from '../texts';
import type { TransferRecord } from '../types';
import { EmptyState, Panel } from './common';
import { TransferRow } from './transfer_row';

export const clockTickMs = 1000;

// The time the rows are drawn for: the clock when they are first shown and
// every second while any transfer runs. No event comes while a transfer
// stalls, so only this tick lets a row see that its progress is old.
function useClock(ticking: boolean): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!ticking) return undefined;
    setNow(Date.now());
    const timer = setInterval(() => setNow(Date.now()), clockTickMs);
    return () => clearInterval(timer);
  }, [ticking]);
  return now;
}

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
  const now = useClock(transfers.length > 0);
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
            <TransferRow key={transfer.id} transfer={transfer} full={full} now={now} />
          ))}
        </ul>
      )}
    </Panel>
  );
}
