import { urlHost } from '../settings/effective';
import type { Follower } from './page_store';

// The page's session storage outlives a reload of the page (the web process
// may end and come back); without one the page remembers for its own life.
export type AddressMemory = Pick<Storage, 'getItem' | 'setItem'>;

const memoryKey = 'mirn.serviceAddress';

export function sessionMemory(): AddressMemory | undefined {
  try {
    return globalThis.sessionStorage ?? undefined;
  } catch {
    return undefined;
  }
}

export function rememberedServiceAddress(memory: AddressMemory | undefined): string | null {
  try {
    return memory?.getItem(memoryKey) ?? null;
  } catch {
    return null;
  }
}

// Remembers the adapter a running service serves on, so that after its stop
// the page goes on naming that adapter, or none once it is gone.
export function followServiceAddress(memory: AddressMemory | undefined): Follower {
  return (state, derived) => {
    if (!derived.running) return;
    const host = urlHost(derived.status.url);
    if (host === undefined || host === state.serviceAddress) return;
    try {
      memory?.setItem(memoryKey, host);
    } catch {
      // Kept for this page's life only.
    }
    return { serviceAddress: host };
  };
}
