import { useCallback, useLayoutEffect, useRef } from 'preact/hooks';

interface Handover {
  from: Element | null;
  target: () => HTMLElement | null | undefined;
  ready: () => boolean;
}

// The control that held the focus was removed or disabled by what it did,
// and the browser dropped the focus on the body. A user who moved on to
// another control meanwhile keeps it.
export function focusWasLost(from: Element | null): boolean {
  const active = document.activeElement;
  if (!active || active === document.body) return true;
  return active === from && (!from.isConnected || (from as HTMLButtonElement).disabled === true);
}

// Hands the focus on to what replaced a control, once the render that
// replaced it is done: `target` is looked up then, and the handover waits
// for the render in which `ready` holds (the first one by default). Each
// handover replaces the one before; `cancel` drops it.
export function useFocusHandover() {
  const pending = useRef<Handover | null>(null);
  useLayoutEffect(() => {
    const handover = pending.current;
    if (!handover || !handover.ready()) return;
    pending.current = null;
    if (focusWasLost(handover.from)) handover.target()?.focus();
  });
  const handOver = useCallback((target: Handover['target'], ready: Handover['ready'] = () => true) => {
    pending.current = { from: document.activeElement, target, ready };
  }, []);
  const cancel = useCallback(() => {
    pending.current = null;
  }, []);
  return { handOver, cancel };
}
