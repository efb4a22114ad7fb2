import { showFailure } from './notice';
import type { PageStore } from './page_store';
import type { Operation } from './state';

// An operation clears the notice as it begins; the busy state holds the
// buttons back until it ends.
export function beginOperation(store: PageStore, operation: Operation): void {
  store.update({ operation, notice: null });
}

export function endOperation(store: PageStore): void {
  store.update({ operation: null });
}

// Runs one operation: its failure becomes the error notice, and the busy
// state ends however it ended.
export async function runOperation(store: PageStore, operation: Operation, body: () => Promise<void>): Promise<void> {
  beginOperation(store, operation);
  try {
    await body();
  } catch (failure) {
    showFailure(store, failure);
  } finally {
    endOperation(store);
  }
}
