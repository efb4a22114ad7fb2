import type { CommandClient } from '../commands';
import type { LoadingFlow } from './loading_flow';
import { showFailure } from './notice';
import type { Follower, PageStore } from './page_store';

// Tells the native side whether the draft holds unsaved changes, once per
// change of that answer, so that a quit from the tray can ask first.
export function createUnsavedReport(store: PageStore, commands: CommandClient, loading: LoadingFlow): Follower {
  // Null until the first report: a reloaded page tells the native side its
  // state once, since the flag there may still hold what the page before set.
  let reported: boolean | null = null;
  return (_state, { dirty }) => {
    if (!loading.isLoaded() || dirty === reported) return;
    reported = dirty;
    commands.setUnsavedChanges(dirty).catch((failure: unknown) => showFailure(store, failure));
  };
}
