import { derive, initialState, type Derived, type PageState } from './state';

export type StateChange = Partial<PageState> | ((state: PageState) => Partial<PageState>);

// A follow-up of every change: it looks at the changed state, starts or stops
// what depends on it, and answers what else changes with it. It never writes
// the state itself, so that one change is reconciled in one pass.
export type Follower = (state: PageState, derived: Derived) => Partial<PageState> | void;

// The page's one state holder: views read `state` and `derived` and hear each
// change; flows write through `update` only.
export interface PageStore {
  readonly state: PageState;
  readonly derived: Derived;
  readonly disposed: boolean;
  update(change: StateChange): void;
  subscribe(listener: () => void): () => void;
  // The followers run after every change, in the order given.
  followWith(followers: readonly Follower[]): void;
  dispose(): void;
}

export function createPageStore(): PageStore {
  let state = initialState;
  let derived = derive(initialState);
  let followers: readonly Follower[] = [];
  let disposed = false;
  const listeners = new Set<() => void>();

  // Each follower sees the patches of the followers before it.
  const commit = (patch: Partial<PageState>) => {
    state = { ...state, ...patch };
    derived = derive(state);
  };

  return {
    get state() {
      return state;
    },
    get derived() {
      return derived;
    },
    get disposed() {
      return disposed;
    },
    update(change) {
      if (disposed) return;
      commit(typeof change === 'function' ? change(state) : change);
      for (const follow of followers) {
        const patch = follow(state, derived);
        if (patch) commit(patch);
      }
      for (const listener of listeners) listener();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    followWith(next) {
      followers = next;
    },
    dispose() {
      disposed = true;
      listeners.clear();
    },
  };
}
