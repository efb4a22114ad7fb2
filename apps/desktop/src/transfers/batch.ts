import type { TransferUpdatedPayload } from '../types';

export type BatchOutcome = 'complete' | 'cancelled' | 'failed';

export interface Timers {
  setTimeout(callback: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export const batchMergeMs = 750;

function merge(a: BatchOutcome | null, b: BatchOutcome): BatchOutcome {
  if (a === 'failed' || b === 'failed') return 'failed';
  if (a === 'cancelled' || b === 'cancelled') return 'cancelled';
  return 'complete';
}

// Follows the transfers of one service from their first "active" sighting to
// their end, and reports a batch once no transfer of it is active; batches
// that end within 750 ms of each other are reported together.
export class BatchTracker {
  private serviceId: string | null = null;
  private seen = new Map<string, string>();
  private pending: BatchOutcome | null = null;
  private timer: unknown = null;

  constructor(
    private readonly timers: Timers,
    private readonly report: (outcome: BatchOutcome) => void,
  ) {}

  onTransfer({ serviceId, transfer }: TransferUpdatedPayload): void {
    if (this.serviceId !== null && serviceId !== this.serviceId) {
      this.cancelTimer();
      this.pending = null;
    }
    const seen = serviceId === this.serviceId ? new Map(this.seen) : new Map<string, string>();
    let outcome: BatchOutcome | null = null;
    if (transfer.state === 'active') {
      seen.set(transfer.id, 'active');
      this.serviceId = serviceId;
      this.seen = seen;
    } else if (!seen.has(transfer.id)) {
      this.serviceId = serviceId;
      this.seen = seen;
    } else {
      seen.set(transfer.id, transfer.state);
      const states = [...seen.values()];
      this.serviceId = serviceId;
      if (states.includes('active')) {
        this.seen = seen;
      } else {
        if (states.some((state) => state === 'failed' || state === 'expired')) outcome = 'failed';
        else if (states.every((state) => state === 'complete')) outcome = 'complete';
        else outcome = 'cancelled';
        this.seen = new Map();
      }
    }
    if (transfer.state === 'active' && this.timer !== null) this.cancelTimer();
    if (outcome) {
      this.pending = merge(this.pending, outcome);
      this.cancelTimer();
      this.timer = this.timers.setTimeout(() => this.fire(), batchMergeMs);
    }
  }

  dispose(): void {
    this.cancelTimer();
  }

  private fire(): void {
    this.timer = null;
    const outcome = this.pending;
    this.pending = null;
    this.serviceId = null;
    this.seen = new Map();
    if (outcome === 'complete' || outcome === 'failed') this.report(outcome);
  }

  private cancelTimer(): void {
    if (this.timer !== null) this.timers.clearTimeout(this.timer);
    this.timer = null;
  }
}
