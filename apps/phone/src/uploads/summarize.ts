import type { QueueState } from './types';

export interface BatchSummary {
  totalFiles: number;
  finishedFiles: number;
  totalBytes: number;
  transferredBytes: number;
  progress: number;
}

export function summarize(queue: QueueState): BatchSummary {
  const items = queue.order.map((id) => queue.items[id]);
  let totalBytes = 0;
  let transferred = 0;
  let finishedFiles = 0;
  let progressSum = 0;
  for (const item of items) {
    const size = item.file.size;
    totalBytes += size;
    // A cancelled half-done item counts only as far as it got.
    transferred += Math.min(size, Math.max(0, item.transferredBytes));
    if (item.state === 'complete' || item.state === 'cancelled') finishedFiles += 1;
    progressSum += Math.min(100, Math.max(0, item.progress));
  }
  let progress = 0;
  if (totalBytes > 0) progress = (transferred / totalBytes) * 100;
  else if (items.length > 0) progress = progressSum / items.length;
  return {
    totalFiles: items.length,
    finishedFiles,
    totalBytes,
    transferredBytes: Math.round(transferred),
    progress,
  };
}
