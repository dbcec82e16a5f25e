// The fake back end's event sender: the page's subscriptions by event name.
import type { EventName, EventPayloads } from '../events';

type Listener = (payload: unknown) => void;

export interface EventHub {
  // Every listener gets its own copy, as each would from the desktop bridge.
  emit<E extends EventName>(event: E, payload: EventPayloads[E]): void;
  listen(event: string, listener: Listener): () => void;
}

export function createEventHub(): EventHub {
  const listeners = new Map<string, Listener[]>();
  return {
    emit(event, payload) {
      for (const listener of [...(listeners.get(event) ?? [])]) listener(structuredClone(payload));
    },
    listen(event, listener) {
      const list = listeners.get(event) ?? [];
      list.push(listener);
      listeners.set(event, list);
      return () => {
        const current = listeners.get(event) ?? [];
        const at = current.indexOf(listener);
        if (at >= 0) current.splice(at, 1);
      };
    },
  };
}
