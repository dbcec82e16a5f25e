// The page's global subscriptions: the current operation, join links, storage errors, ended play
// sessions, start-up warnings and the self-update status.
import { useEffect } from 'react';
import { client } from '../api/commands';
import { errorText } from '../api/errors';
import { listenFor } from '../api/events';
import { useUiStore } from '../stores/uiStore';
import { useUpdateStatusStore } from '../stores/updateStatusStore';
import { createEventRace } from './rules';

export function useAppEvents(): void {
  useEffect(() => {
    let closed = false;
    const report = (failure: unknown) => {
      if (!closed) useUiStore.getState().pushInfoToast(errorText(failure), 'error');
    };
    const store = () => useUiStore.getState();

    const race = createEventRace();
    const offOperation = listenFor(
      'operation-status',
      (payload) => {
        race.event();
        store().noteOperationEvent(payload);
      },
      {
        onError: report,
        onReady: () => {
          const current = race.fetch();
          client.operationStatus().then((answer) => {
            if (!closed && current()) store().setOperation(answer);
          }, report);
        },
      },
    );

    const takeLink = () => {
      client.takePendingDeepLink().then((serverId) => {
        if (closed || serverId === null) return;
        store().setPendingDeepLink(serverId);
        store().setScreen('servers');
      }, report);
    };
    const offLinks = listenFor('deep-link-join', takeLink, { onError: report, onReady: takeLink });

    const offStorage = listenFor(
      'storage-error',
      (payload) => {
        const message =
          typeof payload === 'object' &&
          payload !== null &&
          typeof (payload as { message?: unknown }).message === 'string'
            ? (payload as { message: string }).message
            : errorText(payload);
        store().pushInfoToast(message, 'error');
      },
      { onError: report },
    );

    // A game has closed (a join's, or one the program did not start): what the banner and the
    // drawer say of it changes.
    const offSessions = listenFor('session-ended', (payload) => store().noteSessionEnded(payload.serverId), {
      onError: report,
    });

    client.startupWarnings().then((warnings) => {
      if (!closed) store().pushStartupWarnings(warnings);
    }, report);

    return () => {
      closed = true;
      offOperation();
      offLinks();
      offStorage();
      offSessions();
    };
  }, []);

  // Both the event and the answer go to `accept`, which keeps the newest revision.
  useEffect(() => {
    const accept = useUpdateStatusStore.getState().accept;
    let closed = false;
    const off = listenFor('update-status', accept, {
      onReady: () => {
        client.updateStatus().then(
          (status) => {
            if (!closed) accept(status);
          },
          () => undefined,
        );
      },
    });
    return () => {
      closed = true;
      off();
    };
  }, []);
}

// F5 and Ctrl/Cmd+R would reload the web view and lose the page's state. The key still reaches the
// page's own listeners (the servers screen refreshes the list with it).
export function isRefreshKey(event: Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'metaKey' | 'altKey'>): boolean {
  if (event.key === 'F5') return true;
  return (event.key === 'r' || event.key === 'R') && (event.ctrlKey || event.metaKey) && !event.altKey;
}

export function useRefreshKeySuppression(): void {
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (isRefreshKey(event)) event.preventDefault();
    };
    window.addEventListener('keydown', onKey, { capture: true });
    return () => window.removeEventListener('keydown', onKey, { capture: true });
  }, []);
}
