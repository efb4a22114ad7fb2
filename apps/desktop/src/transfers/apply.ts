import type { ServiceStatus, SessionsChangedPayload, TransferUpdatedPayload } from '../types';

const transferLimit = 100;

// Patches the held status with one "transfer-updated" event.
export function applyTransferEvent(status: ServiceStatus, payload: TransferUpdatedPayload): ServiceStatus {
  if (payload.serviceId !== status.serviceId) return status;
  const transfers = [...status.transfers];
  const index = transfers.findIndex((transfer) => transfer.id === payload.transfer.id);
  if (index >= 0) transfers[index] = payload.transfer;
  else transfers.push(payload.transfer);
  while (transfers.length > transferLimit) {
    const ended = transfers.findIndex((transfer) => transfer.state !== 'active');
    if (ended < 0) break;
    transfers.splice(ended, 1);
  }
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
  const index = status.sessions.findIndex((known) => known.id === session.id);
  const sessions = [...status.sessions];
  if (index >= 0) sessions[index] = session;
  else sessions.push(session);
  return { ...status, sessions };
}
