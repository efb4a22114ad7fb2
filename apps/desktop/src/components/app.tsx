import { useEffect, useReducer } from 'preact/hooks';
import type { PageController } from '../store/controller';
import { DiagnosticsView } from './diagnostics_view';
import { LoadingScreen, NoticeLine, ServiceBar, Sidebar } from './frame';
import { Overview } from './overview';
import { SecurityView } from './security_view';
import { SharesView } from './shares_view';
import { TransfersView } from './transfers_view';

export function App({ controller }: { controller: PageController }) {
  const [, rerender] = useReducer((n: number, _: unknown) => n + 1, 0);
  useEffect(() => {
    const unsubscribe = controller.subscribe(() => rerender(undefined));
    // Changes made before this effect ran were not heard: draw them now.
    rerender(undefined);
    return unsubscribe;
  }, [controller]);
  const { state, derived } = controller;
  if (!state.snapshot || !state.draft) return <LoadingScreen controller={controller} state={state} />;
  const props = { controller, state, derived };
  return (
    <div class="layout">
      <Sidebar {...props} />
      <div class="workspace">
        <ServiceBar {...props} />
        <main class="content">
          <NoticeLine state={state} derived={derived} />
          {state.view === 'overview' ? <Overview {...props} /> : null}
          {state.view === 'shares' ? <SharesView {...props} /> : null}
          {state.view === 'transfers' ? <TransfersView {...props} /> : null}
          {state.view === 'security' ? <SecurityView {...props} /> : null}
          {state.view === 'diagnostics' ? <DiagnosticsView {...props} /> : null}
        </main>
      </div>
    </div>
  );
}
