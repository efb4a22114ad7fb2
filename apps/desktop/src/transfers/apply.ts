import type { ServiceStatus, SessionsChangedPayload, TransferRecord, TransferUpdatedPayload } from '../types';

const transferLimit = 100;

// Patches the held status with one "transfer-updated" event.
export function applyTransferEvent(status: ServiceStatus, payload: TransferUpdatedPayload): ServiceStatus {
  if (payload.serviceId !== status.serviceId) return status;
  const transfers = withinLimit(replacedOrAdded(status.transfers, payload.transfer));
  const activeTransfers = transfers.filter((transfer) => transfer.state === 'active').length;
  return { ...status, transfers, activeTransfers };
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

// Beyond the limit the oldest ended transfers go; active ones always stay.
function withinLimit(transfers: TransferRecord[]): TransferRecord[] {
  const excess = transfers.length - transferLimit;
  if (excess <= 0) return transfers;
  const endedAt = transfers.flatMap((transfer, at) => (transfer.state === 'active' ? [] : [at]));
  const dropped = new Set(endedAt.slice(0, excess));
  return transfers.filter((_, at) => !dropped.has(at));
}
