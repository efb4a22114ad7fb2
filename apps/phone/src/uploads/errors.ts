import { errorFromBody, PageApiError } from '../api';
import { fixedTexts } from '../texts';

// Thrown inside a run when its item was paused, cancelled, removed or reset
// meanwhile; it ends the run without touching the item.
export class UploadStopped extends Error {
  constructor() {
    super('upload stopped');
    this.name = 'UploadStopped';
  }
}

const retryableStatuses = new Set([408, 409, 425, 429]);
// A full disk or inbox stays full for the next few seconds: another try
// would only delay the failure the user has to act on.
const insufficientStorage = 507;

// Anything that is not a refusal by the server (a lost connection, an
// aborted chunk) is worth another try.
export function isRetryable(error: unknown): boolean {
  if (!(error instanceof PageApiError)) return true;
  if (error.status === insufficientStorage) return false;
  return retryableStatuses.has(error.status) || error.status >= 500;
}

export function chunkError(status: number, responseText: string): PageApiError {
  return errorFromBody(status, responseText, responseText !== '' ? responseText : fixedTexts.chunkRefused);
}

export function sessionInvalidError(): PageApiError {
  return new PageApiError(401, 'SESSION_INVALID', fixedTexts.sessionInvalid);
}
