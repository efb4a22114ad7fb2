import type { CommandClient } from '../commands';
import { failureText } from '../errors';
import { hasSharePath, sameValue, shareSignature } from '../settings/effective';
import type { Timers } from '../transfers/batch';
import type { AppSettings, ShareValidationResult } from '../types';
import type { PageStore } from './page_store';
import { createRequestCounter } from './request_counter';
import { noShareErrors, type Derived, type PageState } from './state';
import { createTimerSlot } from './timer_slot';

export const shareCheckDelayMs = 250;

export type ShareCheckFlow = ReturnType<typeof createShareCheckFlow>;

// Asks the native side about the share folders of the draft, 250 ms after
// its last change, and before every save; only the latest answer counts.
export function createShareCheckFlow(store: PageStore, commands: CommandClient, timers: Timers) {
  const checks = createRequestCounter();
  const timer = createTimerSlot(timers);
  let checkedKey = '';
  let checkedDraft: AppSettings | undefined;

  function record(signature: string, result: ShareValidationResult, pending: boolean): void {
    const patch = shareCheckPatch(store.state, signature, result, pending);
    if (patch) store.update(patch);
  }

  function followShareCheck(state: PageState, derived: Derived): Partial<PageState> | void {
    const { draft } = state;
    const { running, effective, errors } = derived;
    const signature = draft ? shareSignature(draft) : '';
    const key = checkKey(signature, derived);
    if (draft === checkedDraft && key === checkedKey) return;
    checkedDraft = draft;
    checkedKey = key;
    timer.cancel();
    const number = checks.next();
    const idle = !draft || running || !hasSharePath(effective);
    if (idle || errors.downloadShare || errors.uploadShare || errors.shareOverlap) {
      return shareCheckPatch(state, signature, noShareErrors, false);
    }
    timer.start(shareCheckDelayMs, () => runCheck(draft, signature, number));
    return shareCheckPatch(state, signature, noShareErrors, true);
  }

  function runCheck(draft: AppSettings, signature: string, number: number): void {
    commands.validateShareSettings(draft).then(
      (answer) => {
        if (checks.isLatest(number)) record(signature, answer ?? noShareErrors, false);
      },
      (failure: unknown) => {
        if (checks.isLatest(number)) record(signature, overlapFailure(failure), false);
      },
    );
  }

  async function validateShares(settings: AppSettings): Promise<ShareValidationResult> {
    const signature = shareSignature(settings);
    const number = checks.next();
    record(signature, noShareErrors, true);
    try {
      const answer = (await commands.validateShareSettings(settings)) ?? noShareErrors;
      if (checks.isLatest(number)) record(signature, answer, false);
      return answer;
    } catch (failure) {
      if (checks.isLatest(number)) record(signature, overlapFailure(failure), false);
      throw failure;
    }
  }

  return { followShareCheck, validateShares, dispose: () => timer.cancel() };
}

// What a check depends on besides the draft itself: a change of it starts
// the next check.
function checkKey(signature: string, { running, effective, errors }: Derived): string {
  return JSON.stringify([
    signature,
    running,
    hasSharePath(effective),
    errors.downloadShare ?? null,
    errors.uploadShare ?? null,
    errors.shareOverlap ?? null,
  ]);
}

// No patch when the state already holds this check.
function shareCheckPatch(
  state: PageState,
  signature: string,
  result: ShareValidationResult,
  pending: boolean,
): Partial<PageState> | undefined {
  const current = state.shareCheck;
  if (current.signature === signature && current.pending === pending && sameValue(current.result, result)) {
    return undefined;
  }
  return { shareCheck: { signature, result, pending } };
}

function overlapFailure(failure: unknown): ShareValidationResult {
  return { ...noShareErrors, overlapError: failureText(failure) };
}
