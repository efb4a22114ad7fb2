import { describe, expect, it, vi } from 'vitest';
import { createPageStore, type Follower } from './page_store';

describe('the page store', () => {
  it('runs the followers in order, each on the patches of those before, and tells the listeners once', () => {
    const store = createPageStore();
    const seen: string[] = [];
    const first: Follower = (state) => {
      seen.push(`first:${state.view}:${state.operation}`);
      return state.view === 'shares' ? { operation: 'save' } : undefined;
    };
    const second: Follower = (state, derived) => {
      seen.push(`second:${state.operation}:${derived.busy}`);
    };
    store.followWith([first, second]);
    const heard: string[] = [];
    store.subscribe(() => heard.push(`${store.state.view}:${store.state.operation}`));
    const before = store.state;

    store.update({ view: 'shares' });

    expect(seen).toEqual(['first:shares:null', 'second:save:true']);
    expect(heard).toEqual(['shares:save']);
    expect(store.derived.busy).toBe(true);
    expect(before).toMatchObject({ view: 'overview', operation: null });
  });

  it('hands a change function the current state', () => {
    const store = createPageStore();
    store.update({ notice: { kind: 'info', text: 'eins' } });
    store.update((state) => ({ notice: state.notice && { ...state.notice, kind: 'error' } }));
    expect(store.state.notice).toEqual({ kind: 'error', text: 'eins' });
  });

  it('changes nothing and tells no one once disposed', () => {
    const store = createPageStore();
    const listener = vi.fn();
    const follower = vi.fn();
    store.subscribe(listener);
    store.followWith([follower]);
    store.dispose();
    store.update({ view: 'security' });
    expect(store.state.view).toBe('overview');
    expect(store.disposed).toBe(true);
    expect(listener).not.toHaveBeenCalled();
    expect(follower).not.toHaveBeenCalled();
  });
});
