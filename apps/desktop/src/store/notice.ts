import { failureText } from '../errors';
import type { PageStore } from './page_store';
import type { Notice } from './state';

export function showNotice(store: PageStore, kind: Notice['kind'], text: string): void {
  store.update({ notice: { kind, text } });
}

export function showFailure(store: PageStore, failure: unknown): void {
  showNotice(store, 'error', failureText(failure));
}
