import { useEffect, useRef, useState } from 'preact/hooks';
import type { SessionBootstrap } from '../api';
import { useFocusHandover } from '../focus_handover';
import { formatBytes } from '../format';
import { fill, texts } from '../texts';
import { summarize } from '../uploads/summarize';
import { isActive, type QueueState } from '../uploads/types';
import type { UploadWorker } from '../uploads/worker';
import { ProgressBar } from './progress_bar';
import { UploadCard } from './upload_card';

interface Props {
  session: SessionBootstrap;
  queue: QueueState;
  worker: UploadWorker;
}

function latestActivity(queue: QueueState): number {
  let latest = 0;
  for (const id of queue.order) {
    const { lastProgressAt, startedAt } = queue.items[id].timing;
    latest = Math.max(latest, lastProgressAt ?? startedAt ?? 0);
  }
  return latest;
}

// The panel's clock ticks only while something moves.
function usePanelClock(queue: QueueState): number {
  const [now, setNow] = useState(() => latestActivity(queue));
  const anyActive = queue.order.some((id) => isActive(queue.items[id].state));
  useEffect(() => {
    if (!anyActive) return undefined;
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [anyActive]);
  return now;
}

function BatchBox({ queue, worker, onClear }: { queue: QueueState; worker: UploadWorker; onClear: () => void }) {
  const summary = summarize(queue);
  const states = new Set(queue.order.map((id) => queue.items[id].state));
  const percent = Math.round(summary.progress);
  return (
    <section class="upload-batch" aria-label={texts.batchSummaryLabel}>
      <div class="batch-head">
        <div>
          <h3>{texts.batchProgress}</h3>
          <p>
            {fill(texts.finishedFiles, { finished: summary.finishedFiles, total: summary.totalFiles })} ·{' '}
            {formatBytes(summary.transferredBytes)} von {formatBytes(summary.totalBytes)}
          </p>
        </div>
        <strong class="batch-percent">{percent} %</strong>
      </div>
      <ProgressBar value={summary.progress} label={texts.batchProgressLabel} className="batch-bar" />
      <div class="batch-actions">
        <button
          type="button"
          class="secondary-button"
          disabled={!states.has('queued') && !states.has('uploading')}
          onClick={() => worker.pauseAll()}
        >
          {texts.pauseAll}
        </button>
        <button
          type="button"
          class="secondary-button"
          disabled={!states.has('paused')}
          onClick={() => worker.resumeAll()}
        >
          {texts.resumeAll}
        </button>
        <button
          type="button"
          class="secondary-button"
          disabled={!states.has('failed')}
          onClick={() => worker.retryFailed()}
        >
          {texts.retryFailed}
        </button>
        <button
          type="button"
          class="secondary-button"
          disabled={!states.has('complete') && !states.has('cancelled')}
          onClick={() => {
            onClear();
            worker.clearFinished();
          }}
        >
          {texts.clearFinished}
        </button>
      </div>
    </section>
  );
}

export function UploadPanel({ session, queue, worker }: Props) {
  const now = usePanelClock(queue);
  const hasItems = queue.order.length > 0;
  const limit = session.maxUploadBytes !== null ? formatBytes(session.maxUploadBytes) : texts.byFreeSpace;
  const list = useRef<HTMLDivElement>(null);
  const emptyNote = useRef<HTMLParagraphElement>(null);
  const focus = useFocusHandover();
  const cardOf = (id: string | undefined) =>
    id === undefined ? null : list.current?.querySelector<HTMLElement>(`[data-item-id="${id}"]`);
  // A card whose buttons went takes the focus to the card after it; the
  // last card keeps it itself (removed, the one before it takes it).
  const onButtonsGone = (id: string) => {
    const at = queue.order.indexOf(id);
    const [before, after] = [queue.order[at - 1], queue.order[at + 1]];
    focus.handOver(() => cardOf(after) ?? cardOf(id) ?? cardOf(before) ?? list.current ?? emptyNote.current);
  };
  // The cleared cards leave the list, or the note that stands for it.
  const onClear = () => focus.handOver(() => list.current ?? emptyNote.current);
  const onPick = (event: Event) => {
    const input = event.currentTarget as HTMLInputElement;
    const files = input.files ? Array.from(input.files) : [];
    input.value = '';
    worker.addFiles(files);
  };
  return (
    <section class="tab-panel upload-panel">
      <p class="eyebrow">{texts.addOnly}</p>
      <h2 tabIndex={-1}>{texts.filesToPc}</h2>
      <p class="intro">{texts.uploadIntro}</p>
      <label class="file-picker-area">
        <input class="file-picker" type="file" multiple onChange={onPick} />
        <strong>{texts.chooseFiles}</strong>
        <span>{fill(texts.allowedTypes, { limit })}</span>
      </label>
      {queue.sessionNotice !== null && hasItems && (
        <div class="upload-session-notice" role="status">
          <p>{queue.sessionNotice}</p>
          <button type="button" class="secondary-button" onClick={() => worker.dismissSessionNotice()}>
            {texts.dismiss}
          </button>
        </div>
      )}
      {hasItems && <BatchBox queue={queue} worker={worker} onClear={onClear} />}
      {hasItems ? (
        <div class="upload-list" aria-live="polite" tabIndex={-1} ref={list}>
          {queue.order.map((id) => (
            <UploadCard key={id} item={queue.items[id]} now={now} worker={worker} onButtonsGone={onButtonsGone} />
          ))}
        </div>
      ) : (
        <p class="empty-note" tabIndex={-1} ref={emptyNote}>
          {texts.noFiles}
        </p>
      )}
    </section>
  );
}
