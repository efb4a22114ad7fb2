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

// `now` is the clock of the panel that shows an active row; an ended row's
// times end at finishedAt and need none.
export function TransferRow({ transfer, full, now }: { transfer: TransferRecord; full: boolean; now?: number }) {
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
          {/* Keyed by place, not by text: each tick and event changes the
              texts, and a changed key would replace the line's element, so
              that the engine lays out and paints it anew. */}
          <ul class="timing">
            {timingTexts(transfer, now ?? Date.parse(transfer.updatedAt), full).map((line, place) => (
              <li key={place}>{line}</li>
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
