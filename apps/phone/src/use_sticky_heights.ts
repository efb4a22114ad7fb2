import type { RefObject } from 'preact';
import { useLayoutEffect } from 'preact/hooks';

// The header and the tab bar stick at the top, and large text wraps them
// to rows the style sheet cannot foresee: their measured heights go to it as
// custom properties of the root, so that the tab bar sticks right below the
// header (--header-height) and the page keeps a focused control clear of
// both (--sticky-height, its scroll padding). They follow every change of
// either height, and go with the bars.
export function useStickyHeights(header: RefObject<HTMLElement>, tabBar: RefObject<HTMLElement>) {
  useLayoutEffect(() => {
    const [top, bar] = [header.current, tabBar.current];
    if (!top || !bar || typeof ResizeObserver === 'undefined') return undefined;
    const root = document.documentElement.style;
    const measure = () => {
      const headerHeight = top.getBoundingClientRect().height;
      root.setProperty('--header-height', `${headerHeight}px`);
      root.setProperty('--sticky-height', `${headerHeight + bar.getBoundingClientRect().height}px`);
    };
    measure();
    const observer = new ResizeObserver(measure);
    for (const element of [top, bar]) observer.observe(element, { box: 'border-box' });
    return () => {
      observer.disconnect();
      root.removeProperty('--header-height');
      root.removeProperty('--sticky-height');
    };
  }, [header, tabBar]);
}
