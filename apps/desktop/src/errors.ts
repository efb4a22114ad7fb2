import type { CommandError } from './types';
import { texts } from './texts';

export function isCommandError(failure: unknown): failure is CommandError {
  if (typeof failure !== 'object' || failure === null) return false;
  const candidate = failure as Record<string, unknown>;
  return typeof candidate.code === 'string' && typeof candidate.message === 'string';
}

// The one text a failure of any kind is shown with.
export function failureText(failure: unknown): string {
  if (isCommandError(failure)) return failure.message;
  if (typeof failure === 'string') return failure;
  if (typeof failure === 'object' && failure !== null) {
    const message = (failure as Record<string, unknown>).message;
    if (typeof message === 'string') return message;
  }
  return texts.unknownError;
}
