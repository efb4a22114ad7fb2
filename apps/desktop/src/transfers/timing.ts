import { formatBytes, formatDateTime, formatDuration, formatRate } from '../format';
import { texts } from '../texts';
import type { TransferRecord } from '../types';

export type TimingQuality = 'stable' | 'unstable' | 'unknown';

export interface Timing {
  durationSeconds?: number;
  remainingSeconds?: number;
  quality: TimingQuality;
}

function timeValue(value: string | number | null | undefined): number | undefined {
  if (typeof value === 'number') return Number.isFinite(value) ? value : undefined;
  if (typeof value !== 'string') return undefined;
  const ms = Date.parse(value);
  return Number.isNaN(ms) ? undefined : ms;
}

const isPositive = (value: unknown): value is number =>
  typeof value === 'number' && Number.isFinite(value) && value > 0;

// Longer than this without a byte moved, a transfer's last smoothed rate
// describes a time that has passed: rate and remaining time count as not
// known until the next progress.
export const stallMs = 5000;
// The service records an upload's progress once per chunk it has written:
// a slow upload goes quiet for a chunk's time while its bytes still move.
const uploadChunkBytes = 8 * 1024 * 1024;

function quietAllowanceMs(transfer: TransferRecord): number {
  const { direction, totalBytes, transferredBytes, bytesPerSecond } = transfer;
  if (direction !== 'upload' || !isPositive(bytesPerSecond)) return stallMs;
  const rest = Number.isFinite(totalBytes) && totalBytes > transferredBytes ? totalBytes - transferredBytes : Infinity;
  return stallMs + (Math.min(uploadChunkBytes, rest) / bytesPerSecond) * 1000;
}

export function isStalled(transfer: TransferRecord, now: number): boolean {
  const lastProgress = timeValue(transfer.lastProgressAt);
  if (transfer.state !== 'active' || lastProgress === undefined) return false;
  return now - lastProgress > quietAllowanceMs(transfer);
}

export function computeTiming(transfer: TransferRecord, now: number): Timing {
  const active = transfer.state === 'active';
  const started = timeValue(transfer.startedAt);
  const end = active ? now : timeValue(transfer.finishedAt);
  const timing: Timing = { quality: 'unknown' };
  if (started !== undefined && end !== undefined) timing.durationSeconds = Math.max(0, end - started) / 1000;
  const { totalBytes, transferredBytes, bytesPerSecond } = transfer;
  const hasRest = Number.isFinite(totalBytes) && totalBytes > transferredBytes;
  if (!active || !hasRest || !isPositive(bytesPerSecond) || isStalled(transfer, now)) return timing;
  timing.remainingSeconds = Math.max(0, totalBytes - transferredBytes) / bytesPerSecond;
  const lastProgress = timeValue(transfer.lastProgressAt);
  const observed = lastProgress !== undefined && started !== undefined ? lastProgress - started : 0;
  // A stalled transfer has returned above, so a known progress time is recent.
  const recent = lastProgress !== undefined;
  timing.quality = transfer.speedSampleCount >= 3 && observed >= 2000 && recent ? 'stable' : 'unstable';
  return timing;
}

export function timingTexts(transfer: TransferRecord, now: number, full: boolean): string[] {
  const timing = computeTiming(transfer, now);
  const lines: string[] = [];
  if (timing.durationSeconds !== undefined) lines.push(texts.duration(formatDuration(timing.durationSeconds)));
  if (transfer.state === 'active') {
    const rate = transfer.bytesPerSecond;
    const rateKnown = rate !== null && rate !== 0 && !isStalled(transfer, now);
    lines.push(rateKnown ? texts.speed(formatRate(rate)) : texts.speedPending);
    const remaining = formatDuration(timing.remainingSeconds);
    if (timing.quality === 'stable') lines.push(texts.eta(remaining));
    else if (timing.quality === 'unstable') lines.push(texts.etaUnstable(remaining));
    else lines.push(texts.etaPending);
  }
  if (full) {
    lines.push(texts.startedAt(formatDateTime(transfer.startedAt)));
    if (transfer.lastProgressAt) lines.push(texts.lastProgressAt(formatDateTime(transfer.lastProgressAt)));
  }
  return lines;
}

export interface Progress {
  percent?: number;
  amount: string;
  figure: string;
  valueText: string;
}

export function transferProgress(transfer: TransferRecord): Progress {
  const { totalBytes, transferredBytes } = transfer;
  if (Number.isFinite(totalBytes) && totalBytes > 0) {
    const percent = Math.min(100, Math.max(0, (transferredBytes / totalBytes) * 100));
    const amount = `${formatBytes(transferredBytes)} ${texts.of} ${formatBytes(totalBytes)}`;
    const rounded = Math.round(percent);
    return { percent, amount, figure: `${rounded} %`, valueText: `${rounded} Prozent, ${amount}` };
  }
  const amount = texts.transferredUnknown(formatBytes(transferredBytes));
  return { amount, figure: texts.unknownTotal, valueText: amount };
}
