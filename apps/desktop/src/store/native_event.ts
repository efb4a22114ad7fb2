import type { PageEventName } from '../contract';
import { applySessionEvent, applyTransferEvent } from '../transfers/apply';
import type { AppSnapshot, ServiceStatus, SessionsChangedPayload, TransferUpdatedPayload } from '../types';
import type { PageState } from './state';

// What each window event carries, as far as the page uses it. A status
// change only prompts a new read, so its own payload is not kept.
interface NativeEventPayloads {
  'network-changed': { available?: boolean };
  'quit-requested': null;
  'service-status-changed': null;
  'sessions-changed': SessionsChangedPayload;
  'stop-requested': null;
  'transfer-updated': TransferUpdatedPayload;
}

export type NativeEvent = { [N in PageEventName]: { name: N; payload: NativeEventPayloads[N] } }[PageEventName];

const isObject = (value: unknown): value is Record<string, unknown> => !!value && typeof value === 'object';

// Types one event of the window; null for a name the page does not know or
// a payload it cannot use.
export function parseNativeEvent(name: string, payload: unknown): NativeEvent | null {
  const known = name as PageEventName;
  switch (known) {
    case 'network-changed': {
      const available = isObject(payload) ? payload.available : undefined;
      return { name: 'network-changed', payload: typeof available === 'boolean' ? { available } : {} };
    }
    case 'quit-requested':
    case 'service-status-changed':
    case 'stop-requested':
      return { name: known, payload: null };
    case 'sessions-changed':
      return isObject(payload)
        ? { name: 'sessions-changed', payload: payload as unknown as SessionsChangedPayload }
        : null;
    case 'transfer-updated':
      if (!isObject(payload) || !payload.transfer) return null;
      return { name: 'transfer-updated', payload: payload as unknown as TransferUpdatedPayload };
  }
  return null;
}

// The state after one window event: the session and transfer events patch the
// held status; every other event leaves the state as it is and only sets a
// flow going.
export function applyNativeEvent(state: PageState, event: NativeEvent): PageState {
  const { snapshot } = state;
  if (!snapshot) return state;
  switch (event.name) {
    case 'sessions-changed':
      return withService(state, snapshot, applySessionEvent(snapshot.service, event.payload));
    case 'transfer-updated':
      return withService(state, snapshot, applyTransferEvent(snapshot.service, event.payload));
    default:
      return state;
  }
}

// The state holding the given status in place of the snapshot's.
export function withService(state: PageState, snapshot: AppSnapshot, service: ServiceStatus): PageState {
  return service === snapshot.service ? state : { ...state, snapshot: { ...snapshot, service } };
}
