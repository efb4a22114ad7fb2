import type { UploadTiming } from './types';

export function freshTiming(): UploadTiming {
  return {
    startedAt: null,
    lastProgressAt: null,
    finishedAt: null,
    sampledAt: null,
    sampledBytes: 0,
    bytesPerSecond: null,
    speedSampleCount: 0,
  };
}

export function claimTiming(timing: UploadTiming, transferredBytes: number, now: number): UploadTiming {
  return {
    ...timing,
    startedAt: timing.startedAt ?? now,
    finishedAt: null,
    sampledAt: now,
    sampledBytes: transferredBytes,
    bytesPerSecond: null,
    speedSampleCount: 0,
  };
}

const smoothing = 0.25;

// A transfer whose bytes have not moved for longer than this has no speed
// and no remaining time worth showing: the last smoothed figure would go on
// claiming a speed the connection no longer has.
export const stallAfterMs = 5000;

export function isStalled(now: number, lastProgressAt: number | null): boolean {
  return lastProgressAt !== null && now - lastProgressAt > stallAfterMs;
}

// One speed sample per progress event; the speed is a moving average so a
// single slow or fast event does not swing the estimate. The first bytes
// after a stall start the average again, so that the stall's gap does not
// drag the figure down for many samples.
export function progressTiming(
  timing: UploadTiming,
  previousTransferred: number,
  transferred: number,
  now: number,
): UploadTiming {
  if (transferred < timing.sampledBytes) {
    return { ...timing, sampledAt: now, sampledBytes: transferred, bytesPerSecond: null, speedSampleCount: 0 };
  }
  // sampledAt is when the bytes last moved (or the claim, before the first).
  if (transferred > timing.sampledBytes && isStalled(now, timing.sampledAt)) {
    return {
      ...timing,
      lastProgressAt: transferred > previousTransferred ? now : timing.lastProgressAt,
      sampledAt: now,
      sampledBytes: transferred,
      bytesPerSecond: null,
      speedSampleCount: 0,
    };
  }
  const dt = timing.sampledAt === null ? 0 : Math.max(0, (now - timing.sampledAt) / 1000);
  const db = Math.max(0, transferred - timing.sampledBytes);
  const sample = dt > 0 && db > 0 ? db / dt : null;
  const next: UploadTiming = {
    ...timing,
    lastProgressAt: transferred > previousTransferred ? now : timing.lastProgressAt,
    sampledAt: transferred > timing.sampledBytes ? now : timing.sampledAt,
    sampledBytes: Math.max(timing.sampledBytes, transferred),
  };
  if (sample === null) return next;
  next.bytesPerSecond =
    timing.bytesPerSecond === null ? sample : (1 - smoothing) * timing.bytesPerSecond + smoothing * sample;
  next.speedSampleCount = timing.speedSampleCount + 1;
  return next;
}

export interface TimingValues {
  startedAt: number | null;
  lastProgressAt: number | null;
  finishedAt: number | null;
  active: boolean;
  transferredBytes: number;
  totalBytes: number;
  bytesPerSecond: number | null;
  speedSampleCount: number;
}

export type EstimateQuality = 'stable' | 'unstable' | 'unknown';

export interface TimingEstimate {
  durationSeconds: number | null;
  remainingSeconds: number | null;
  quality: EstimateQuality;
}

const stableSamples = 3;
const stableRunMs = 2000;

export function estimateTiming(values: TimingValues, now: number): TimingEstimate {
  const end = values.active ? now : values.finishedAt;
  const durationSeconds = end !== null && values.startedAt !== null ? Math.max(0, end - values.startedAt) / 1000 : null;
  const speed = values.bytesPerSecond;
  const stalled = isStalled(now, values.lastProgressAt);
  if (!values.active || stalled || values.totalBytes <= values.transferredBytes || speed === null || !(speed > 0)) {
    return { durationSeconds, remainingSeconds: null, quality: 'unknown' };
  }
  const remainingSeconds = (values.totalBytes - values.transferredBytes) / speed;
  const run =
    values.lastProgressAt !== null && values.startedAt !== null ? values.lastProgressAt - values.startedAt : 0;
  const stable = values.speedSampleCount >= stableSamples && run >= stableRunMs && values.lastProgressAt !== null;
  return { durationSeconds, remainingSeconds, quality: stable ? 'stable' : 'unstable' };
}
