// @vitest-environment happy-dom
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { PageController } from '../store/controller';
import { shareSignature } from '../settings/effective';
import { derive, initialState, noShareErrors, type PageState } from '../store/state';
import { profile, running, settings, snapshot, transfer } from '../testing/fixtures';
import type { AppSnapshot } from '../types';
import { DiagnosticsView } from './diagnostics_view';
import type { ViewProps } from './frame';
import { Overview } from './overview';
import { SecurityView } from './security_view';
import { SharesView } from './shares_view';
import { TransfersView } from './transfers_view';

// Every operation of the controller is a mock that records its calls; the
// views read nothing else of it.
function fakeController(): PageController {
  const calls = new Map<PropertyKey, ReturnType<typeof vi.fn>>();
  return new Proxy({} as PageController, {
    get(_target, name) {
      if (!calls.has(name)) calls.set(name, vi.fn());
      return calls.get(name);
    },
  });
}

// The draft's shares count as checked and found good unless a test says otherwise.
function props(held: AppSnapshot, change: Partial<PageState> = {}): ViewProps {
  const draft = change.draft ?? held.settings;
  const shareCheck = { signature: shareSignature(draft), result: noShareErrors, pending: false };
  const state: PageState = { ...initialState, snapshot: held, draft, shareCheck, ...change };
  return { controller: fakeController(), state, derived: derive(state) };
}

let root: HTMLElement;
beforeEach(() => {
  root = document.createElement('div');
  document.body.append(root);
});
afterEach(() => {
  render(null, root);
  root.remove();
  vi.useRealTimers();
});

function show(element: preact.JSX.Element): void {
  act(() => render(element, root));
}

const button = (selector: string) => root.querySelector<HTMLButtonElement>(selector)!;

describe('views', () => {
  it('overview: while an operation runs, the code can still be copied but not renewed', () => {
    const view = props(snapshot({ service: running() }), { operation: 'command' });
    show(<Overview {...view} />);
    expect(root.querySelector('.access-code')?.textContent).toBe('1234 5678');
    expect(button('.connection-actions .secondary').disabled).toBe(false);
    expect(button('.connection-actions .ghost').disabled).toBe(true);
    act(() => button('.connection-actions .secondary').click());
    expect(view.controller.onCopyAccessCode).toHaveBeenCalledOnce();
  });

  it('shares: a changed draft is marked unsaved and can be saved', () => {
    const held = snapshot();
    const draft = settings({ profiles: [profile('p1', 'Urlaub')] });
    const view = props(held, { draft });
    show(<SharesView {...view} />);
    expect(root.querySelector('.save-status')?.textContent).toBe('Ungespeicherte Änderungen');
    expect(button('.save-button').disabled).toBe(false);
    show(<SharesView {...props(held)} />);
    expect(root.querySelector('.save-status')?.textContent).toBe('Alle Änderungen sind gespeichert.');
    expect(button('.save-button').disabled).toBe(true);
  });

  it('transfers: a transfer that stops moving loses its rate and remaining time on the next tick', () => {
    vi.useFakeTimers({ now: Date.parse('2026-09-03T12:00:10Z') });
    const moving = transfer('t', 'active', {
      direction: 'download',
      totalBytes: 2000,
      transferredBytes: 1000,
      bytesPerSecond: 100,
      speedSampleCount: 5,
      lastProgressAt: '2026-09-03T12:00:06Z',
    });
    show(<TransfersView {...props(snapshot({ service: running({ transfers: [moving], activeTransfers: 1 }) }))} />);
    const timing = () => [...root.querySelectorAll('.transfer-row .timing li')].map((line) => line.textContent);
    expect(timing()).toContain('Geschwindigkeit 100 B/s');
    expect(timing()).toContain('Noch etwa 10 s');
    act(() => void vi.advanceTimersByTime(1000));
    expect(timing()).toContain('Geschwindigkeit 100 B/s');
    act(() => void vi.advanceTimersByTime(1000));
    expect(timing()).toContain('Geschwindigkeit wird ermittelt');
    expect(timing()).toContain('Restzeit wird ermittelt');
  });

  it('transfers: a tick and a progress event change the row texts in place, without new elements', () => {
    vi.useFakeTimers({ now: Date.parse('2026-09-03T12:00:10Z') });
    const moving = (transferredBytes: number) =>
      transfer('t', 'active', {
        direction: 'download',
        totalBytes: 1_000_000,
        transferredBytes,
        bytesPerSecond: 100_000,
        speedSampleCount: 5,
        lastProgressAt: '2026-09-03T12:00:09Z',
      });
    const shown = (bytes: number) =>
      props(snapshot({ service: running({ transfers: [moving(bytes)], activeTransfers: 1 }) }));
    show(<TransfersView {...shown(100_000)} />);
    const row = root.querySelector('.transfer-row')!;
    const elements = [...row.querySelectorAll('*')];
    const observer = new MutationObserver(() => undefined);
    observer.observe(row, { childList: true, subtree: true });
    act(() => void vi.advanceTimersByTime(1000));
    show(<TransfersView {...shown(300_000)} />);
    const replaced = observer
      .takeRecords()
      .flatMap((record) => [...record.addedNodes, ...record.removedNodes])
      .filter((node) => node.nodeType === Node.ELEMENT_NODE);
    observer.disconnect();
    expect(row.querySelector('.timing')?.textContent).toContain('Dauer 11 s');
    expect(row.querySelector('.figure')?.textContent).toBe('30 %');
    expect(replaced).toEqual([]);
    expect([...row.querySelectorAll('*')]).toEqual(elements);
  });

  it('security: the firewall button waits for a stopped service and a draft that can be stored', () => {
    const stopped = snapshot({
      firewall: { configured: false, programPath: null, port: null, detail: 'fehlt', ruleNeeded: true },
    });
    show(<SecurityView {...props(stopped)} />);
    expect(button('.configure-firewall').textContent).toBe('Firewall einrichten');
    expect(button('.configure-firewall').disabled).toBe(false);
    const badPort = settings({ port: 80 });
    show(<SecurityView {...props(stopped, { draft: badPort })} />);
    expect(button('.configure-firewall').disabled).toBe(true);
    show(<SecurityView {...props({ ...stopped, service: running() })} />);
    expect(button('.configure-firewall').disabled).toBe(true);
  });

  it('diagnostics: names the network the service runs on and exports on request', () => {
    const networks = [
      { ...adapter, id: 'a', name: 'eth0', address: '192.168.1.5', preferred: true },
      { ...adapter, id: 'b', name: 'wlan0', address: '10.77.0.1' },
    ];
    const view = props(snapshot({ networks, service: running() }));
    show(<DiagnosticsView {...view} />);
    expect(root.querySelector('.facts')?.textContent).toContain('wlan0 · 10.77.0.1');
    act(() => button('.export-diagnostics').click());
    expect(view.controller.onExport).toHaveBeenCalledOnce();
  });
});

const adapter = {
  profileName: 'Netz',
  prefixLength: 24,
  networkId: 'n',
  category: 'Privat',
  profileResolved: true,
  preferred: false,
};
