// The back end's events and their payloads as the page reads them, and the page's subscription
// convention.
import { backend, type BackendHandle, type Unsubscribe } from './bridge';
import type { CommandError } from './errors';
import type { OperationStatus, SnapshotStatus, UpdateStatus } from './types';

export interface EventPayloads {
  'update-status': UpdateStatus;
  'operation-status': OperationStatus | null;
  'deep-link-join': { serverId: string };
  // A save that failed with no command waiting for it.
  'storage-error': CommandError;
  'mods-updated': { revision: number };
  'download-progress': { operationId: string; workshopId: string; bytesDone: number; bytesTotal: number };
  'snapshot-updated': { total: number; generatedAt: number };
  'snapshot-status': SnapshotStatus;
  // serverId null: a game the program did not start (one running when it started) has closed; no
  // session of it was recorded.
  'session-ended': { serverId: string | null; secs: number };
}

export type EventName = keyof EventPayloads;

export const eventNames: readonly EventName[] = [
  'update-status',
  'operation-status',
  'deep-link-join',
  'storage-error',
  'mods-updated',
  'download-progress',
  'snapshot-updated',
  'snapshot-status',
  'session-ended',
];

export interface SubscribeOptions {
  // Called once the subscription is live (not when it completes after its owner went away): the
  // moment to fetch the current value, since events sent before it are not replayed.
  onReady?: () => void;
  // A failed subscription; not called once the owner went away.
  onError?: (error: unknown) => void;
  handle?: () => Promise<BackendHandle>;
}

// Subscribes for an owner (a component or an effect) and answers the owner's clean-up. The
// subscription may still be loading when the owner goes away: it is then ended as soon as it
// arrives, and events reaching a closed subscriber are dropped, so a gone component never updates.
export function listenFor<E extends EventName>(
  event: E,
  handler: (payload: EventPayloads[E]) => void,
  options: SubscribeOptions = {},
): () => void {
  let closed = false;
  let off: Unsubscribe | undefined;
  (options.handle ?? backend)()
    .then((h) =>
      h.listen(event, (payload) => {
        if (!closed) handler(payload as EventPayloads[E]);
      }),
    )
    .then(
      (unsubscribe) => {
        if (closed) {
          void unsubscribe();
          return;
        }
        off = unsubscribe;
        options.onReady?.();
      },
      (error: unknown) => {
        if (!closed) options.onError?.(error);
      },
    );
  return () => {
    if (closed) return;
    closed = true;
    if (off) void off();
  };
}

export function subscribe<E extends EventName>(
  event: E,
  handler: (payload: EventPayloads[E]) => void,
  onError?: (error: unknown) => void,
  handle: () => Promise<BackendHandle> = backend,
): () => void {
  return listenFor(event, handler, onError ? { onError, handle } : { handle });
}
