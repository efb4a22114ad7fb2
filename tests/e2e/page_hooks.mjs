// What the tests install in the page after each navigation, the same in
// every engine: a log of the page's API requests (fetch and the chunk
// requests), rules that slow or fail chunk requests, the page's errors and
// CSP violations, and a finder for elements by selector and text.
//
// WebDriver has no network interception, so this is how both engines see
// and shape the page's traffic; it wraps the same globals the page calls.

// Runs in the page; `source` of it is sent as a script.
function installHooks() {
  if (window.__e2e) return;
  const state = {
    log: [],
    rules: { delayPatchMs: 0, failPatches: 0, holdPatches: false },
    held: [],
    errors: [],
    csp: [],
  };
  window.__e2e = state;
  let seq = 0;
  const absolute = (url) => new URL(String(url), location.href).href;

  const originalFetch = window.fetch.bind(window);
  window.fetch = async (input, init = {}) => {
    const headers = {};
    new Headers(init.headers ?? {}).forEach((value, name) => {
      headers[name] = value;
    });
    const entry = {
      seq: (seq += 1),
      kind: 'fetch',
      method: String(init.method ?? 'GET').toUpperCase(),
      url: absolute(input instanceof Request ? input.url : input),
      headers,
      body: typeof init.body === 'string' ? init.body : null,
      status: null,
      reply: null,
      done: false,
      startedAt: performance.now(),
      endedAt: null,
    };
    state.log.push(entry);
    try {
      const response = await originalFetch(input, init);
      entry.status = response.status;
      const type = response.headers.get('content-type') ?? '';
      if (type.includes('json')) entry.reply = await response.clone().json().catch(() => null);
      return response;
    } catch (error) {
      entry.failed = String(error);
      throw error;
    } finally {
      entry.done = true;
      entry.endedAt = performance.now();
    }
  };

  const proto = XMLHttpRequest.prototype;
  const { open, send, setRequestHeader, abort } = proto;
  proto.open = function (method, url, ...rest) {
    this.__entry = { seq: 0, kind: 'xhr', method: String(method).toUpperCase(), url: absolute(url), headers: {}, status: null, done: false };
    return open.call(this, method, url, ...rest);
  };
  proto.setRequestHeader = function (name, value) {
    if (this.__entry) this.__entry.headers[String(name).toLowerCase()] = String(value);
    return setRequestHeader.call(this, name, value);
  };
  proto.send = function (body) {
    const entry = this.__entry;
    if (!entry) return send.call(this, body);
    entry.seq = seq += 1;
    entry.startedAt = performance.now();
    state.log.push(entry);
    // The end is taken before the load event, whose handler may already
    // start the next request.
    this.addEventListener('readystatechange', () => {
      if (this.readyState === XMLHttpRequest.DONE) entry.endedAt ??= performance.now();
    });
    this.addEventListener('loadend', () => {
      entry.status = this.status;
      entry.replyOffset = this.getResponseHeader('Upload-Offset');
      entry.done = true;
      entry.endedAt ??= performance.now();
    });
    const patch = entry.method === 'PATCH';
    if (patch && state.rules.failPatches > 0) {
      // As if the connection had been reset: no reply, an error event.
      state.rules.failPatches -= 1;
      entry.failed = 'reset by the test';
      setTimeout(() => {
        this.dispatchEvent(new ProgressEvent('error'));
        entry.done = true;
      }, 0);
      return undefined;
    }
    if (patch && (state.rules.holdPatches || state.rules.delayPatchMs > 0)) {
      // Held until released (holdPatches) or for a while (delayPatchMs).
      const held = { request: this, timer: null };
      held.go = () => {
        clearTimeout(held.timer);
        state.held = state.held.filter((h) => h !== held);
        this.__held = null;
        send.call(this, body);
      };
      if (!state.rules.holdPatches) held.timer = setTimeout(held.go, state.rules.delayPatchMs);
      state.held.push(held);
      this.__held = held;
      return undefined;
    }
    return send.call(this, body);
  };
  proto.abort = function () {
    // A request still held back was never sent, so the browser itself
    // would fire no abort event for it.
    const held = this.__held;
    if (held) {
      clearTimeout(held.timer);
      state.held = state.held.filter((h) => h !== held);
      this.__held = null;
      if (this.__entry) this.__entry.done = true;
      this.dispatchEvent(new ProgressEvent('abort'));
      return undefined;
    }
    return abort.call(this);
  };

  const originalError = console.error.bind(console);
  console.error = (...args) => {
    state.errors.push(args.map(String).join(' '));
    originalError(...args);
  };
  window.addEventListener('error', (event) => state.errors.push(String(event.message)));
  window.addEventListener('unhandledrejection', (event) => state.errors.push(`unhandled: ${String(event.reason)}`));
  document.addEventListener('securitypolicyviolation', (event) => state.csp.push(`${event.violatedDirective} ${event.blockedURI}`));
}

// Runs in the page: elements matching `target`, a descriptor
// { css, text, within } where text is a substring of the element's shown
// text and within a descriptor of an ancestor to search in.
function findAll(target) {
  const matches = (element, text) => text === undefined || element.innerText.includes(text);
  const roots = target.within ? findAll(target.within) : [document];
  const found = [];
  for (const root of roots) {
    for (const element of root.querySelectorAll(target.css)) {
      if (matches(element, target.text) && !found.includes(element)) found.push(element);
    }
  }
  return found;
}

export const hookSource = `(${installHooks.toString()})();`;
export const finderSource = findAll.toString();
