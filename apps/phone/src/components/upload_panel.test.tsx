// @vitest-environment happy-dom
import { render } from 'preact';
import { useState } from 'preact/hooks';
import { act } from 'preact/test-utils';
import { afterEach, describe, expect, it } from 'vitest';
import type { SessionBootstrap } from '../api';
import { texts } from '../texts';
import { uploadsReducer } from '../uploads/reducer';
import { item, queueOf } from '../uploads/test_items';
import type { QueueState, UploadState } from '../uploads/types';
import { UploadWorker } from '../uploads/worker';
import { UploadPanel } from './upload_panel';

const session: SessionBootstrap = {
  serviceId: 's',
  csrfToken: 'c',
  downloadEnabled: false,
  uploadEnabled: true,
  maxUploadBytes: null,
};

// The panel over the real worker and reducer. No item holds an upload id,
// so no action of these cases sends a request.
// The queue is given as "id:state id:state …".
function mountPanel(queue: string): UploadWorker {
  const start = queueOf(queue.split(' ').map((entry) => item(...(entry.split(':') as [string, UploadState]))));
  let current = start;
  let setQueue: (queue: QueueState) => void = () => {};
  const worker = new UploadWorker({
    session: () => session,
    queue: () => current,
    dispatch: (action) => {
      current = uploadsReducer(current, action);
      setQueue(current);
    },
    sessionLost: () => {},
    now: () => 0,
  });
  function Panel() {
    const [queue, set] = useState(start);
    setQueue = set;
    return <UploadPanel session={session} queue={queue} worker={worker} />;
  }
  act(() => render(<Panel />, document.body));
  return worker;
}

const card = (id: string) => document.querySelector<HTMLElement>(`[data-item-id="${id}"]`);
const button = (within: ParentNode | null, label: string) => {
  const found = [...(within ?? document).querySelectorAll('button')].find((b) => b.textContent === label);
  if (!found) throw new Error(`no button "${label}"`);
  return found;
};

// As a tap does: the button takes the focus, then its action runs.
function press(target: HTMLButtonElement) {
  act(() => {
    target.focus();
    target.click();
  });
}

// What holds the focus, by the name a case gives it.
function focused(): string {
  const active = document.activeElement;
  if (!active || active === document.body) return 'body';
  if (active instanceof HTMLElement && active.dataset.itemId) return `card ${active.dataset.itemId}`;
  if (active.classList.contains('upload-list')) return 'list';
  if (active.classList.contains('empty-note')) return 'empty note';
  return `${active.tagName} ${active.textContent}`;
}

afterEach(() => {
  render(null, document.body);
});

describe('UploadPanel hands the focus on when a card loses its buttons', () => {
  // [the queue, the card pressed, its button, what takes the focus]
  it.each([
    ['a:queued b:queued', 'a', texts.remove, 'card b'],
    ['a:queued b:queued', 'b', texts.remove, 'card a'],
    ['a:queued', 'a', texts.remove, 'empty note'],
    ['a:uploading b:queued', 'a', texts.cancel, 'card b'],
    ['a:paused b:queued', 'a', texts.cancel, 'card b'],
    ['a:queued b:paused', 'b', texts.cancel, 'card b'],
  ])('%s: card %s: "%s" hands the focus to the %s', (queue, id, label, to) => {
    mountPanel(queue);
    press(button(card(id), label));
    expect(focused()).toBe(to);
  });

  it.each([
    ['a:complete b:queued', 'list'],
    ['a:complete b:cancelled', 'empty note'],
  ])('%s: "Erledigte entfernen" hands the focus to the %s', (queue, to) => {
    mountPanel(queue);
    press(button(document, texts.clearFinished));
    expect(focused()).toBe(to);
  });

  it('a handover is used once: a later render leaves the focus where the user left it', () => {
    const worker = mountPanel('a:queued b:queued c:queued');
    press(button(card('a'), texts.remove));
    expect(focused()).toBe('card b');
    // The user taps beside every control; the queue changes afterwards.
    act(() => (document.activeElement as HTMLElement).blur());
    act(() => worker.pause('c'));
    expect(focused()).toBe('body');
  });
});
