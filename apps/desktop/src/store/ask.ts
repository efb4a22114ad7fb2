import type { ConfirmRequest, Platform } from '../commands';
import { showFailure } from './notice';
import type { PageStore } from './page_store';

export type Ask = (request: ConfirmRequest) => Promise<boolean>;

// A box that cannot be shown ends its flow like a cancel, but says why.
export function createAsk(store: PageStore, platform: Platform): Ask {
  return async (request) => {
    try {
      return await platform.confirm(request);
    } catch (failure) {
      showFailure(store, failure);
      return false;
    }
  };
}
