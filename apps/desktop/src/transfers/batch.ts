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

function outcomeOf(state: string): BatchOutcome {
  if (state === 'failed' || state === 'expired') return 'failed';
  return state === 'complete' ? 'complete' : 'cancelled';
}

// Follows the transfers of one service from their first "active" sighting to
// their end, and reports a batch once no transfer of it is active; batches
// that end within 750 ms of each other are reported together. A batch that
// never ends (phones that always keep one transfer going) holds only its
// active transfers and what the ended ones came to, never an entry for each
// transfer that ever ran.
export class BatchTracker {
  private serviceId: string | null = null;
  private readonly active = new Set<string>();
  private ended: BatchOutcome | null = null;
  private pending: BatchOutcome | null = null;
  private timer: unknown = null;

  constructor(
    private readonly timers: Timers,
    private readonly report: (outcome: BatchOutcome) => void,
  ) {}

  // How many transfers the current batch holds.
  get heldTransfers(): number {
    return this.active.size;
  }

  onTransfer({ serviceId, transfer }: TransferUpdatedPayload): void {
    if (serviceId !== this.serviceId) this.startOver();
    this.serviceId = serviceId;
    if (transfer.state === 'active') {
      this.active.add(transfer.id);
      this.cancelTimer();
      return;
    }
    if (!this.active.delete(transfer.id)) return;
    this.ended = merge(this.ended, outcomeOf(transfer.state));
    if (this.active.size > 0) return;
    this.pending = merge(this.pending, this.ended);
    this.ended = null;
    this.cancelTimer();
    this.timer = this.timers.setTimeout(() => this.fire(), batchMergeMs);
  }

  dispose(): void {
    this.cancelTimer();
  }

  private fire(): void {
    this.timer = null;
    const outcome = this.pending;
    this.startOver();
    this.serviceId = null;
    if (outcome === 'complete' || outcome === 'failed') this.report(outcome);
  }

  // A transfer of another service ends what was followed of the last one.
  private startOver(): void {
    this.cancelTimer();
    this.pending = null;
    this.active.clear();
    this.ended = null;
  }

  private cancelTimer(): void {
    if (this.timer !== null) this.timers.clearTimeout(this.timer);
    this.timer = null;
  }
}
