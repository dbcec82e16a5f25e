// The self-update panel: full in the settings screen, compact above the other screens.
import { useState } from 'react';
import { client } from '../api/commands';
import { Details } from './Details';
import { updateFailure, updateStatusFailure, type UpdateFailure } from '../format/failures';
import { formatBytes } from '../format/format';
import { useUiStore } from '../stores/uiStore';
import { useUpdateStatusStore } from '../stores/updateStatusStore';
import { compactUpdateVisible, isUpdateActivity, isWayBack, otherOperationRuns, wayBackKey } from './updateRules';

export function UpdatePanel({ compact = false }: { compact?: boolean }) {
  const status = useUpdateStatusStore((state) => state.status);
  const accept = useUpdateStatusStore((state) => state.accept);
  const dismissedWayBack = useUpdateStatusStore((state) => state.dismissedWayBack);
  const dismissWayBack = useUpdateStatusStore((state) => state.dismissWayBack);
  const blocked = useUiStore((state) => otherOperationRuns(state.operation));
  const [laterId, setLaterId] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<UpdateFailure | null>(null);

  if (compact && !compactUpdateVisible(status, laterId, dismissedWayBack)) return null;

  const release = status?.release ?? null;
  // Above the screens, a way back is said where the offer was, once: its words in the alert below.
  const wayBack = compact && status !== null && isWayBack(status);
  const activity = isUpdateActivity(status);
  const act = (work: () => Promise<unknown>) => {
    setBusy(true);
    setError(null);
    work()
      .catch((failure: unknown) => setError(updateFailure(failure)))
      .finally(() => setBusy(false));
  };
  // A cancelled attempt is no failure: its message is the status line, not an alert.
  const failure = error ?? updateStatusFailure(status);
  const errorLine = failure?.text ?? null;
  const statusLine = status?.message || 'Check for a newer Skelvane release.';
  const downloading = status?.state === 'downloading';
  const total = release?.downloadBytes ?? null;

  return (
    <section
      className={compact ? 'update-panel update-panel--compact' : 'update-panel'}
      aria-label="Application updates"
    >
      <div className="update-panel__text">
        <div className="update-panel__title">
          <b>
            {release
              ? `Skelvane ${release.version} is available`
              : wayBack
                ? 'The update was undone'
                : 'Application updates'}
          </b>
        </div>
        {/* The version and the channel are the back end's; until it answers, none is shown. */}
        {!compact && status !== null && (
          <div className="muted small">
            Installed: {status.currentVersion} · {status.channel} channel
          </div>
        )}
        {/* A failed attempt's message is its error's: said once, in the alert below. */}
        <div className="update-panel__status" aria-live="polite">
          {statusLine === errorLine ? null : statusLine}
        </div>
        {!compact && status?.lastCheckedAt != null && (
          <div className="muted small">
            Last successful check: {new Date(status.lastCheckedAt * 1000).toLocaleString()}
          </div>
        )}
        {/* Only a build without an update signing key cannot update itself. */}
        {!compact && status?.enabled === false && (
          <p className="snote snote--warn">Personal test build: release signing is not configured.</p>
        )}
        {!compact && release !== null && release.notes !== '' && (
          <div className="update-panel__notes">{release.notes}</div>
        )}
        {downloading && (
          <div className="update-panel__progress">
            {total !== null && total > 0 ? (
              <progress aria-label="Update download" max={total} value={status.downloadedBytes} />
            ) : (
              <progress aria-label="Update download" />
            )}
            {/* Without a size from the release or the server none will come: the bytes so far only. */}
            <span className="mono small">
              {total !== null && total > 0
                ? `${formatBytes(status.downloadedBytes)} / ${formatBytes(total)}`
                : `${formatBytes(status.downloadedBytes)} downloaded`}
            </span>
          </div>
        )}
        {release !== null && !activity && (
          <p className="muted small">
            Downloads, verifies and installs the update, then restarts Skelvane. Close DayZ first.
          </p>
        )}
        {release !== null && blocked && (
          <p className="muted small">Finish the current game or mod operation before updating.</p>
        )}
        {failure !== null && (
          <div className="error small" role="alert">
            {failure.text}
            {failure.detail !== null && <Details>{failure.detail}</Details>}
          </div>
        )}
      </div>
      <div className="update-panel__actions">
        {release !== null && !activity && (
          <button
            type="button"
            className="btn btn--accent"
            disabled={busy || blocked}
            onClick={() => act(() => client.applyUpdate(release.releaseId).then(accept))}
          >
            Update and restart
          </button>
        )}
        {!compact && !activity && (
          <button
            type="button"
            className="btn"
            disabled={busy || status?.enabled === false}
            onClick={() => act(() => client.checkForUpdates().then(accept))}
          >
            Check for updates
          </button>
        )}
        {status?.cancellable === true && (
          <button
            type="button"
            className="btn"
            disabled={busy}
            onClick={() => act(() => client.cancelUpdate(status.updateId))}
          >
            Cancel update
          </button>
        )}
        {compact && !activity && !wayBack && (
          <button type="button" className="btn btn--ghost" onClick={() => setLaterId(release?.releaseId ?? null)}>
            Later
          </button>
        )}
        {wayBack && (
          <button type="button" className="btn btn--ghost" onClick={() => dismissWayBack(wayBackKey(status))}>
            Dismiss
          </button>
        )}
      </div>
    </section>
  );
}
