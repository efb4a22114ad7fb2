import { texts } from './texts';

// The page's only way to the native side: the shell's script-message handler
// "mirn" answers every message with a promise; events come as DOM events.

export interface Bridge {
  // Runs a desktop command; resolves with its value, throws the CommandError
  // object or a plain text.
  invoke(name: string, args: Record<string, unknown>): Promise<unknown>;
  // Runs one of the window's allowed shell operations.
  shell(name: string, args: Record<string, unknown>): Promise<unknown>;
  // Follows the window events; returns the unsubscribe handle. The events of
  // one script call of the window arrive together, in their order.
  listen(handler: (events: WindowEvent[]) => void): () => void;
}

export interface WindowEvent {
  name: string;
  payload: unknown;
}

interface MessageHandler {
  postMessage(message: unknown): Promise<unknown>;
}

function handler(): MessageHandler | undefined {
  const webkit = (window as unknown as { webkit?: { messageHandlers?: { mirn?: MessageHandler } } }).webkit;
  return webkit?.messageHandlers?.mirn;
}

const noBridge = texts.bridgeUnavailable;

async function post(message: Record<string, unknown>): Promise<unknown> {
  const target = handler();
  if (!target) throw noBridge;
  let reply: unknown;
  try {
    reply = await target.postMessage(message);
  } catch (rejection) {
    throw rejection instanceof Error ? rejection.message : String(rejection);
  }
  if (reply === undefined) throw noBridge;
  return reply;
}

export const webkitBridge: Bridge = {
  async invoke(name, args) {
    const reply = (await post({ kind: 'command', name, args })) as
      { ok: true; value: unknown } | { ok: false; error: unknown } | null;
    if (reply === null || typeof reply !== 'object') throw noBridge;
    if (reply.ok) return reply.value;
    throw reply.error;
  },
  shell(name, args) {
    return post({ kind: 'shell', name, args });
  },
  listen(callback) {
    // The window sends a batch of events as one script call that dispatches
    // them one by one: collected until that call is done, they change the
    // page's state once instead of once each.
    let pending: WindowEvent[] = [];
    let listening = true;
    const deliver = () => {
      const events = pending;
      pending = [];
      if (listening) callback(events);
    };
    const listener = (event: Event) => {
      const detail = (event as CustomEvent<{ name?: unknown; payload?: unknown }>).detail;
      if (!detail || typeof detail.name !== 'string') return;
      if (pending.push({ name: detail.name, payload: detail.payload }) === 1) queueMicrotask(deliver);
    };
    window.addEventListener('mirn-event', listener);
    return () => {
      listening = false;
      window.removeEventListener('mirn-event', listener);
    };
  },
};
