import { useEffect, useState } from 'preact/hooks';
import { formatDateTime } from '../format';
import { texts } from '../texts';
import { timingTexts, transferProgress } from '../transfers/timing';
import type { TransferRecord } from '../types';
import { UntrustedName } from './common';

function stateTone(state: string): string {
  if (state === 'complete') return 'good';
  if (state === 'failed' || state === 'cancelled' || state === 'expired') return 'bad';
  return 'pending';
}

// "now" starts at the record's own time and ticks every second while the
// transfer is active, so ended rows stay still.
function useNow(transfer: TransferRecord): number {
  const active = transfer.state === 'active';
  const [now, setNow] = useState(() => {
    const updated = Date.parse(transfer.updatedAt);
    return Number.isNaN(updated) ? Date.now() : updated;
  });
  useEffect(() => {
    if (!active) return undefined;
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [active]);
  return now;
}

export function TransferRow({ transfer, full }: { transfer: TransferRecord; full: boolean }) {
  const now = useNow(transfer);
  const active = transfer.state === 'active';
  const progress = transferProgress(transfer);
  const showProgress = active || full;
  return (
    <li class={`transfer-row ${full ? 'full' : 'compact'}`} data-transfer-id={transfer.id} data-state={transfer.state}>
      <div class="transfer-heading">
        <UntrustedName name={transfer.name} title />
        <span class="direction">{transfer.direction === 'upload' ? texts.fromPhone : texts.toPhone}</span>
        <span class={`transfer-state ${stateTone(transfer.state)}`}>{texts.transferState(transfer.state)}</span>
      </div>
      {showProgress ? (
        <>
          <div class="transfer-amount">
            <span>{progress.amount}</span>
            <span class="figure">{progress.figure}</span>
          </div>
          <div
            class={`progress ${progress.percent === undefined ? 'indeterminate' : ''}`}
            role="progressbar"
            aria-label={`${transfer.name}: ${progress.amount}`}
            aria-valuemin={0}
            aria-valuemax={100}
            aria-valuenow={progress.percent === undefined ? undefined : Math.round(progress.percent)}
            aria-valuetext={progress.valueText}
          >
            <span style={progress.percent === undefined ? undefined : { width: `${progress.percent}%` }} />
          </div>
          <ul class="timing">
            {timingTexts(transfer, now, full).map((line) => (
              <li key={line}>{line}</li>
            ))}
          </ul>
        </>
      ) : null}
      {full && !active && transfer.finishedAt ? (
        <p class="finished">{texts.finishedAt(formatDateTime(transfer.finishedAt))}</p>
      ) : null}
    </li>
  );
}
