import { formatDuration, formatSpeed } from '../format';
import { fill, texts } from '../texts';
import { estimateTiming, isStalled } from '../uploads/timing';
import { isActive, type UploadItem } from '../uploads/types';

export function timingLines(item: UploadItem, now: number): string[] {
  const { timing } = item;
  if (timing.startedAt === null) return [];
  const active = isActive(item.state);
  const estimate = estimateTiming(
    {
      startedAt: timing.startedAt,
      lastProgressAt: timing.lastProgressAt,
      finishedAt: timing.finishedAt,
      active,
      transferredBytes: item.transferredBytes,
      totalBytes: item.file.size,
      bytesPerSecond: timing.bytesPerSecond,
      speedSampleCount: timing.speedSampleCount,
    },
    now,
  );
  if (estimate.durationSeconds === null && !active) return [];
  const lines: string[] = [];
  if (estimate.durationSeconds !== null) {
    lines.push(fill(texts.duration, { duration: formatDuration(estimate.durationSeconds) }));
  }
  if (item.state !== 'uploading') return lines;
  const speed = isStalled(now, timing.lastProgressAt) ? null : timing.bytesPerSecond;
  lines.push(speed ? fill(texts.speed, { speed: formatSpeed(speed) }) : texts.speedPending);
  const remaining = formatDuration(estimate.remainingSeconds ?? Number.NaN);
  if (estimate.quality === 'stable') lines.push(fill(texts.eta, { time: remaining }));
  else if (estimate.quality === 'unstable') lines.push(fill(texts.etaUnstable, { time: remaining }));
  else lines.push(texts.etaPending);
  return lines;
}

export function UploadTiming({ item, now }: { item: UploadItem; now: number }) {
  const lines = timingLines(item, now);
  if (lines.length === 0) return null;
  return (
    <p class="upload-timing">
      {lines.map((line) => (
        <span key={line}>{line}</span>
      ))}
    </p>
  );
}
