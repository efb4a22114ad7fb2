import type { ServiceStatus, SessionsChangedPayload, TransferRecord, TransferUpdatedPayload } from '../types';

const transferLimit = 100;

// Patches the held status with one "transfer-updated" event.
export function applyTransferEvent(status: ServiceStatus, payload: TransferUpdatedPayload): ServiceStatus {
  const run = new TransferRun(status);
  run.apply(payload);
  return run.status();
}

const isActive = (transfer: TransferRecord | undefined) => transfer?.state === 'active';

// A run of "transfer-updated" events patched into one copy of the held list,
// each as applyTransferEvent would: a batch of hundreds of events under a
// phone's flood would otherwise copy the list a few times for every event.
export class TransferRun {
  private transfers: TransferRecord[] | null = null;
  private active: number;

  constructor(private readonly base: ServiceStatus) {
    this.active = base.transfers.filter(isActive).length;
  }

  get busy(): boolean {
    return this.active > 0;
  }

  // Whether applying the event would make the service fall idle or get busy.
  flips(payload: TransferUpdatedPayload): boolean {
    if (payload.serviceId !== this.base.serviceId) return false;
    const list = this.transfers ?? this.base.transfers;
    const known = list.find((transfer) => transfer.id === payload.transfer.id);
    const active = this.active + Number(isActive(payload.transfer)) - Number(isActive(known));
    return active > 0 !== this.busy;
  }

  apply(payload: TransferUpdatedPayload): void {
    if (payload.serviceId !== this.base.serviceId) return;
    this.transfers ??= [...this.base.transfers];
    const list = this.transfers;
    const index = list.findIndex((known) => known.id === payload.transfer.id);
    this.active += Number(isActive(payload.transfer)) - Number(isActive(list[index]));
    if (index < 0) list.push(payload.transfer);
    else list[index] = payload.transfer;
    dropOldestEnded(list);
  }

  status(): ServiceStatus {
    if (!this.transfers) return this.base;
    return { ...this.base, transfers: this.transfers, activeTransfers: this.active };
  }
}

// Beyond the limit the oldest ended transfers go; active ones always stay.
function dropOldestEnded(transfers: TransferRecord[]): void {
  let excess = transfers.length - transferLimit;
  for (let at = 0; excess > 0 && at < transfers.length;) {
    if (isActive(transfers[at])) {
      at += 1;
      continue;
    }
    transfers.splice(at, 1);
    excess -= 1;
  }
}

// Patches the held status with one "sessions-changed" event.
export function applySessionEvent(status: ServiceStatus, payload: SessionsChangedPayload): ServiceStatus {
  if (payload.serviceId !== status.serviceId) return status;
  if (payload.kind === 'reset') return { ...status, sessions: [] };
  if (payload.kind === 'remove') {
    const ids = new Set(payload.ids ?? []);
    const sessions = status.sessions.filter((session) => !ids.has(session.id));
    return sessions.length === status.sessions.length ? status : { ...status, sessions };
  }
  const session = payload.session;
  if (!session) return status;
  return { ...status, sessions: replacedOrAdded(status.sessions, session) };
}

// A copy of the list with the first entry of the same id replaced, or with
// the entry appended.
function replacedOrAdded<T extends { id: string }>(list: readonly T[], entry: T): T[] {
  const index = list.findIndex((known) => known.id === entry.id);
  if (index < 0) return [...list, entry];
  return list.map((known, at) => (at === index ? entry : known));
}
