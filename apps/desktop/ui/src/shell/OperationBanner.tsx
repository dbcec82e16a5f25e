// The running or last long operation (application updates excepted: the update panel shows those).
import { useState } from 'react';
import { client } from '../api/commands';
import { errorText } from '../api/errors';
import { formatBytes } from '../format/format';
import { useUiStore } from '../stores/uiStore';
import { bannerView } from './rules';

export function OperationBanner() {
  const operation = useUiStore((state) => state.operation);
  const [dismissedId, setDismissedId] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const view = bannerView(operation, dismissedId);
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
      <div role={view.alert ? 'alert' : 'status'} className="operation-banner__title">
        {view.title}
      </div>
      {view.launching && (
        <p className="operation-banner__note">
          Launch requested. Waiting for the game process; server connection is not confirmed.
        </p>
      )}
      {view.cancelNote && (
        <p className="operation-banner__note muted">Cancel stops launcher preparation. Steam may continue its download queue.</p>
      )}
      {view.showProgress && (
        <ul className="operation-banner__progress">
          {operation.progress.map((entry) => (
            <li key={entry.workshopId} className="mono small">
              Workshop {entry.workshopId}: {formatBytes(entry.bytesDone)} /{' '}
              {entry.bytesTotal === 0 ? 'size not known yet' : formatBytes(entry.bytesTotal)}
            </li>
          ))}
        </ul>
      )}
      <div className="operation-banner__actions">
        {view.buttons.map((button) => {
          switch (button) {
            case 'cancel':
              return (
                <button key={button} type="button" className="btn btn--sm" disabled={busy}
                  onClick={() => act(() => client.cancelOperation(operation.operationId))}>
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
                <button key={button} type="button" className="btn btn--ghost btn--sm" disabled={busy}
                  onClick={() => setDismissedId(operation.operationId)}>
                  Dismiss
                </button>
              );
          }
        })}
      </div>
    </section>
  );
}
