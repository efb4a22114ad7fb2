import { formatBytes } from '../format';
import { fixedTexts, texts, uploadStateLabel } from '../texts';
import type { UploadItem } from '../uploads/types';
import type { UploadWorker } from '../uploads/worker';
import { showInvisibleCharacters } from '../visible_controls';
import { ProgressBar } from './progress_bar';
import { UntrustedName } from './untrusted_name';
import { UploadTiming } from './upload_timing';

interface Props {
  item: UploadItem;
  now: number;
  worker: UploadWorker;
  // Called before an action that takes the card's buttons away.
  onButtonsGone: (id: string) => void;
}

function CardButtons({ item, worker, onButtonsGone }: Omit<Props, 'now'>) {
  const ending = (action: () => void) => () => {
    onButtonsGone(item.id);
    action();
  };
  const button = (label: string, action: () => void, danger = false) => (
    <button type="button" class={danger ? 'secondary-button danger' : 'secondary-button'} onClick={action}>
      {label}
    </button>
  );
  switch (item.state) {
    case 'queued':
      return (
        <div class="card-actions">
          {button(texts.pause, () => worker.pause(item.id))}
          {button(
            texts.remove,
            ending(() => worker.remove(item.id)),
            true,
          )}
        </div>
      );
    case 'uploading':
      return (
        <div class="card-actions">
          {button(texts.pause, () => worker.pause(item.id))}
          {button(
            texts.cancel,
            ending(() => void worker.cancel(item.id)),
            true,
          )}
        </div>
      );
    case 'paused':
      return (
        <div class="card-actions">
          {button(texts.resume, () => worker.resume(item.id))}
          {button(
            texts.cancel,
            ending(() => void worker.cancel(item.id)),
            true,
          )}
        </div>
      );
    case 'failed':
      return <div class="card-actions single">{button(texts.retry, () => worker.retry(item.id))}</div>;
    default:
      return null;
  }
}

export function UploadCard({ item, now, worker, onButtonsGone }: Props) {
  const percent = Math.round(item.progress);
  return (
    <article
      class={`upload-item ${item.state}`}
      data-error-code={item.errorCode ?? undefined}
      data-item-id={item.id}
      tabIndex={-1}
    >
      <div class="upload-head">
        <UntrustedName name={item.file.name} />
        <span class="state-badge">{uploadStateLabel(item.state)}</span>
      </div>
      <p class="upload-message">
        {formatBytes(item.file.size)} · {item.message}
      </p>
      <div class="upload-progress">
        <ProgressBar
          value={item.progress}
          label={`${showInvisibleCharacters(item.file.name)}: ${percent} ${fixedTexts.percent}`}
        />
        <span class="percent">{percent} %</span>
      </div>
      <UploadTiming item={item} now={now} />
      <CardButtons item={item} worker={worker} onButtonsGone={onButtonsGone} />
    </article>
  );
}
