// The service bar and a view's save footer stay on screen while the view
// scrolls under them. The engine scrolls a focused control only to the
// window's edge, behind them, and leaves one it finds partly in sight where
// it is: this moves it into the clear band between the two.

const stuck = '.service-bar, .save-footer, .sidebar';
const marginPx = 8;

// The part of the window that nothing sticky covers.
function clearBand(doc: Document): { top: number; bottom: number } {
  const view = doc.defaultView;
  const height = view?.innerHeight ?? 0;
  const bar = doc.querySelector('.service-bar')?.getBoundingClientRect();
  const footer = doc.querySelector('.save-footer')?.getBoundingClientRect();
  const top = bar ? Math.max(0, bar.bottom) : 0;
  const bottom = footer && footer.top < height ? footer.top : height;
  return { top, bottom };
}

// How far the page must scroll so that the box lies in the band; 0 when it
// does, or when it cannot fit.
export function clearanceScroll(box: { top: number; bottom: number }, band: { top: number; bottom: number }): number {
  const room = band.bottom - band.top - 2 * marginPx;
  if (box.bottom - box.top > room) return box.top - band.top - marginPx;
  if (box.top < band.top + marginPx) return box.top - band.top - marginPx;
  if (box.bottom > band.bottom - marginPx) return box.bottom - band.bottom + marginPx;
  return 0;
}

function revealFocused(event: FocusEvent): void {
  const target = event.target;
  if (!(target instanceof Element) || target.closest(stuck)) return;
  const doc = target.ownerDocument;
  // A switch's input is a dot at its label's corner: the label is what shows.
  const box = (target.closest('.switch') ?? target).getBoundingClientRect();
  const by = clearanceScroll(box, clearBand(doc));
  if (by !== 0) doc.defaultView?.scrollBy(0, by);
}

export function keepFocusClear(doc: Document): () => void {
  doc.addEventListener('focusin', revealFocused);
  return () => doc.removeEventListener('focusin', revealFocused);
}
