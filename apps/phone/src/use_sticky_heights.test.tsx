// @vitest-environment happy-dom
import { readFileSync } from 'node:fs';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { SessionBootstrap } from './api';
import { App } from './components/app';
import { texts } from './texts';

const session: SessionBootstrap = {
  serviceId: 's',
  csrfToken: 'c',
  downloadEnabled: false,
  uploadEnabled: true,
  maxUploadBytes: null,
};
const json = (status: number, body: unknown) =>
  new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } });

// The PC: a session until the phone signs out.
function pc() {
  let signedIn = true;
  vi.stubGlobal('fetch', (url: string) => {
    const { pathname } = new URL(url, 'http://pc');
    if (pathname === '/api/v1/logout') {
      signedIn = false;
      return Promise.resolve(new Response(null, { status: 204 }));
    }
    if (pathname === '/api/v1/session' && signedIn) return Promise.resolve(json(200, session));
    if (pathname === '/api/v1/session') return Promise.resolve(json(401, { code: 'SESSION_INVALID', message: 'x' }));
    return new Promise<Response>(() => {});
  });
}

// The bars' heights as the browser lays them out, and the observers the
// page made, to tell them of a change as a larger text size does.
const heights = { 'mobile-header': 64, 'tab-bar': 48 };
const observers: { notify: () => void; watched: Element[] }[] = [];
class FakeResizeObserver {
  private readonly entry: { notify: () => void; watched: Element[] };
  constructor(callback: ResizeObserverCallback) {
    this.entry = { notify: () => callback([], this as unknown as ResizeObserver), watched: [] };
    observers.push(this.entry);
  }
  observe(element: Element) {
    this.entry.watched.push(element);
  }
  unobserve() {}
  disconnect() {
    this.entry.watched = [];
  }
}
function resized(bar: keyof typeof heights, height: number) {
  heights[bar] = height;
  act(() => {
    for (const observer of observers) {
      if (observer.watched.some((element) => element.classList.contains(bar))) observer.notify();
    }
  });
}

async function settle() {
  for (let round = 0; round < 5; round += 1) {
    await act(() => new Promise<void>((done) => setTimeout(done, 0)));
  }
}

const root = () => document.documentElement;
const scrollPadding = () => getComputedStyle(root()).scrollPadding;

beforeEach(() => {
  const style = document.createElement('style');
  style.textContent = readFileSync(`${__dirname}/styles.css`, 'utf8');
  document.head.append(style);
  vi.stubGlobal('ResizeObserver', FakeResizeObserver);
  vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
    const bar = Object.entries(heights).find(([name]) => this.classList.contains(name));
    return new DOMRect(0, 0, 360, bar?.[1] ?? 0);
  });
});

afterEach(() => {
  render(null, document.body);
  document.head.replaceChildren();
  observers.length = 0;
  Object.assign(heights, { 'mobile-header': 64, 'tab-bar': 48 });
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

describe('the sticky bars', () => {
  it('keep a focused control clear of both while signed in, and leave the login screen its own padding', async () => {
    const loginPadding = scrollPadding();
    pc();
    act(() => render(<App />, document.body));
    await settle();
    expect(root().style.getPropertyValue('--header-height')).toBe('64px');
    expect(scrollPadding()).toBe('calc(112px + 8px) 0 8px');

    resized('mobile-header', 100);
    expect(root().style.getPropertyValue('--header-height')).toBe('100px');
    expect(scrollPadding()).toBe('calc(148px + 8px) 0 8px');
    resized('tab-bar', 90);
    expect(scrollPadding()).toBe('calc(190px + 8px) 0 8px');

    const disconnect = [...document.querySelectorAll('button')].find((b) => b.textContent === texts.disconnect)!;
    act(() => disconnect.click());
    await settle();
    expect(document.querySelector('.code-input')).not.toBeNull();
    // A late notice of the bars that are gone changes nothing.
    resized('mobile-header', 120);
    expect(root().getAttribute('style') ?? '').toBe('');
    expect(scrollPadding()).toBe(loginPadding);
  });
});
