// The running or last long operation (application updates excepted: the update panel shows those).
import { useEffect, useRef, useState } from 'react';
import { client } from '../api/commands';
import { errorText } from '../api/errors';
import { Details } from '../components/Details';
import { useScrollFocus } from '../components/useScrollFocus';
import { formatBytes } from '../format/format';
import { useUiStore } from '../stores/uiStore';
import { bannerView, finishedToastText, progressSummary } from './rules';

const cancelNote = 'Cancel stops launcher preparation. Steam may continue its download queue.';

// A finished background operation is told once, by a toast that goes by itself.
function useFinishedToast(): void {
  const operation = useUiStore((state) => state.operation);
  const told = useRef(new Set<string>());
  useEffect(() => {
    const text = finishedToastText(operation);
    if (text === null || !operation || told.current.has(operation.operationId)) return;
    told.current.add(operation.operationId);
    useUiStore.getState().pushInfoToast(text, 'ok');
  }, [operation]);
}

export function OperationBanner() {
  const operation = useUiStore((state) => state.operation);
  const drawerServerId = useUiStore((state) => (state.screen === 'servers' ? state.selectedServerId : null));
  const gameClosedJoinId = useUiStore((state) => state.gameClosedJoinId);
  const gameRunning = useUiStore((state) => state.gameRunning);
  const [dismissedId, setDismissedId] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [progressList] = useScrollFocus<HTMLUListElement>();
  useFinishedToast();
  const view = bannerView(operation, dismissedId, drawerServerId, gameClosedJoinId, gameRunning);
  if (!view || !operation) return null;

  const act = (work: () => Promise<unknown> | void) => {
    setBusy(true);
    Promise.resolve()
      .then(work)
      .catch((failure: unknown) => useUiStore.getState().pushInfoToast(errorText(failure), 'error'))
      .finally(() => setBusy(false));
  };
  const retry = () =>
    act(() => {
      const store = useUiStore.getState();
      switch (operation.kind) {
        case 'join':
          store.setPendingDeepLink(operation.serverId);
          store.setScreen('servers');
          return undefined;
        case 'update':
          return client.updateMods(operation.workshopIds);
        case 'remove':
          return client.removeMods(operation.workshopIds);
        case 'repair':
          return client.repairMods();
        case 'verify':
          return client.verifyInstalledMods();
        case 'settings':
          store.setScreen('settings');
          return undefined;
        default:
          return undefined;
      }
    });

  return (
    <section className={`operation-banner operation-banner--${operation.state}`} aria-label="Current operation">
      <div className="operation-banner__main">
        <div role={view.alert ? 'alert' : 'status'} className="operation-banner__title" title={view.title}>
          {view.title}
        </div>
        {view.todo !== null && <span className="operation-banner__note">{view.todo}</span>}
        {view.detail !== null && <Details className="operation-banner__why">{view.detail}</Details>}
        {view.launching && (
          <span className="operation-banner__note">
            Launch requested. Waiting for the game process; server connection is not confirmed.
          </span>
        )}
        {view.showProgress && (
          <details className="operation-banner__details">
            <summary className="operation-banner__sum num">{progressSummary(operation.progress, formatBytes)}</summary>
            <ul className="operation-banner__progress" aria-label="Downloads" ref={progressList}>
              {operation.progress.map((entry) => (
                <li key={entry.workshopId} className="mono small">
                  Workshop {entry.workshopId}: {formatBytes(entry.bytesDone)} /{' '}
                  {entry.bytesTotal === 0 ? 'size not known yet' : formatBytes(entry.bytesTotal)}
                </li>
              ))}
            </ul>
          </details>
        )}
      </div>
      {view.cancelNote && (
        <span id="operation-banner-cancel-note" className="sr-only">
          {cancelNote}
        </span>
      )}
      <div className="operation-banner__actions">
        {view.buttons.map((button) => {
          switch (button) {
            case 'cancel':
              return (
                <button
                  key={button}
                  type="button"
                  className="btn btn--sm"
                  disabled={busy}
                  title={cancelNote}
                  aria-describedby="operation-banner-cancel-note"
                  onClick={() => act(() => client.cancelOperation(operation.operationId))}
                >
                  Cancel preparation
                </button>
              );
            case 'retry':
              return (
                <button key={button} type="button" className="btn btn--sm" disabled={busy} onClick={retry}>
                  Retry
                </button>
              );
            case 'reviewJoin':
              return (
                <button key={button} type="button" className="btn btn--sm" disabled={busy} onClick={retry}>
                  Review and retry join
                </button>
              );
            case 'dismiss':
              return (
                <button
                  key={button}
                  type="button"
                  className="btn btn--ghost btn--sm"
                  disabled={busy}
                  onClick={() => setDismissedId(operation.operationId)}
                >
                  Dismiss
                </button>
              );
          }
        })}
      </div>
    </section>
  );
}
