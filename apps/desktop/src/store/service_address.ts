import { urlHost } from '../settings/effective';
import type { Derived, PageState } from './state';

// Remembers the adapter a running service serves on, so that after its stop
// the page goes on naming that adapter, or none once it is gone.
export function followServiceAddress(state: PageState, derived: Derived): Partial<PageState> | void {
  if (!derived.running) return;
  const host = urlHost(derived.status.url);
  if (host === undefined || host === state.serviceAddress) return;
  return { serviceAddress: host };
}
