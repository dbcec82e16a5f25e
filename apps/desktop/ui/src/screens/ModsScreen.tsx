// The library of installed Workshop mods: figures, a sortable table with a selection, and the mod
// operations (verify, update, remove after confirmation, repair).
import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { client } from '../api/commands';
import { errorText } from '../api/errors';
import { listenFor } from '../api/events';
import type { InstalledModRow, OperationOutcome, SettingsView } from '../api/types';
import { StatCard } from '../components/display';
import { Icon } from '../components/Icon';
import { useLatest } from '../components/useLatest';
import { emptyModsText } from '../format/failures';
import { formatBytes, formatDate, formatDaysAgo } from '../format/format';
import { useUiStore } from '../stores/uiStore';
import {
  failureToast,
  initialModSort,
  modCount,
  modProgress,
  nextModSort,
  outcomeToast,
  sortMods,
  usedWarning,
  type ModAction,
  type ModSort,
  type ModSortKey,
} from './modRules';

type Progress = Record<string, { bytesDone: number; bytesTotal: number }>;

const sumSizes = (mods: readonly InstalledModRow[]) => mods.reduce((total, mod) => total + mod.sizeBytes, 0);

function RemoveConfirm({
  mods,
  busy,
  fromSelection,
  onCancel,
  onConfirm,
}: {
  mods: InstalledModRow[];
  busy: boolean;
  fromSelection: boolean;
  onCancel: () => void;
  onConfirm: () => void;
}) {
  const title = useRef<HTMLHeadingElement>(null);
  useEffect(() => title.current?.focus(), []);
  const size = formatBytes(sumSizes(mods));
  const warning = usedWarning(mods);
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === 'Escape' && !busy) {
      event.stopPropagation();
      onCancel();
    }
  };
  return (
    <section id="remove-confirm" className="confirm" aria-labelledby="remove-confirm-h" onKeyDown={onKeyDown}>
      <div className="confirm__head">
        <h2 id="remove-confirm-h" className="confirm__title" tabIndex={-1} ref={title}>
          Remove {modCount(mods.length)} and free {size}?
        </h2>
        <p className="muted small">
          {fromSelection ? 'These are the mods you selected.' : 'None of your favorite servers use these mods.'} Steam
          unsubscribes and deletes the files. Servers that need them will download them again when you join.
        </p>
        {warning !== null && (
          <p className="snote snote--warn">
            <Icon name="alert" size={13} /> {warning}
          </p>
        )}
      </div>
      <ul className="confirm__list">
        {mods.map((mod) => {
          const ago = formatDaysAgo(mod.lastUsed);
          return (
            <li key={mod.workshopId} className="confirm__item">
              <span className="confirm__name truncate">{mod.name}</span>
              <span className="muted small">{ago === 'Never' ? 'never used' : `last used ${ago.toLowerCase()}`}</span>
              <span className="confirm__size num">{formatBytes(mod.sizeBytes)}</span>
            </li>
          );
        })}
      </ul>
      <div className="confirm__foot">
        <span className="confirm__total">
          Total <b>{size}</b>
        </span>
        <button type="button" className="btn btn--ghost" disabled={busy} onClick={onCancel}>
          Cancel
        </button>
        <button type="button" className="btn btn--danger" disabled={busy} onClick={onConfirm}>
          <Icon name="trash" size={15} />
          {busy ? 'Removing…' : `Remove ${modCount(mods.length)} (${size})`}
        </button>
      </div>
    </section>
  );
}

function ModStatus({ mod, inBatch, progress }: { mod: InstalledModRow; inBatch: boolean; progress: Progress }) {
  const entry = progress[mod.workshopId];
  if (inBatch && entry) {
    const { percent, done } = modProgress(entry);
    return (
      <span className="modprog">
        <span
          className="modprog__track"
          role="progressbar"
          aria-label={`Updating ${mod.name}`}
          aria-valuemin={0}
          aria-valuemax={100}
          aria-valuenow={Math.min(100, percent)}
        >
          <span
            className={done ? 'modprog__fill is-done' : 'modprog__fill'}
            style={{ width: `${Math.min(100, percent)}%` }}
          />
        </span>
        <span className="modprog__pct num">{done ? 'Done' : `${percent}%`}</span>
      </span>
    );
  }
  if (inBatch) return <span className="badge badge--queued">Queued</span>;
  if (!mod.verified) return <span className="badge">Unverified</span>;
  return mod.outdated ? (
    <span className="badge badge--outdated">⟳ Outdated</span>
  ) : (
    <span className="badge badge--ready">✓ Up to date</span>
  );
}

const columns: { key: ModSortKey; label: string; num: boolean }[] = [
  { key: 'name', label: 'Name', num: false },
  { key: 'sizeBytes', label: 'Size', num: true },
  { key: 'usedByFavorites', label: 'Used by favorites', num: true },
  { key: 'lastUsed', label: 'Last used', num: false },
];

export function ModsScreen() {
  const operation = useUiStore((state) => state.operation);
  const pushInfoToast = useUiStore((state) => state.pushInfoToast);
  const [mods, setMods] = useState<InstalledModRow[] | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  // For why an empty list is empty: no Steam, no DayZ, or simply nothing installed yet.
  const [setup, setSetup] = useState<SettingsView | null>(null);
  const [selection, setSelection] = useState<Set<string>>(() => new Set());
  const [sort, setSort] = useState<ModSort>(initialModSort);
  const [busy, setBusy] = useState<ModAction | null>(null);
  const [confirmList, setConfirmList] = useState<InstalledModRow[] | null>(null);
  const [confirmFromSelection, setConfirmFromSelection] = useState(false);
  const [batch, setBatch] = useState<string[]>([]);
  const [progress, setProgress] = useState<Progress>({});
  const removeButton = useRef<HTMLButtonElement>(null);
  const alive = useRef(true);
  const batchRef = useLatest(batch);
  const modsRef = useLatest<InstalledModRow[]>(mods ?? []);

  const load = useCallback(
    () =>
      client.listInstalledMods().then(
        (rows) => {
          if (!alive.current) return;
          setMods(rows);
          setLoadError(null);
          setSelection((held) => {
            const listed = new Set(rows.map((row) => row.workshopId));
            const kept = [...held].filter((id) => listed.has(id));
            return kept.length === held.size ? held : new Set(kept);
          });
        },
        (failure: unknown) => {
          if (alive.current) setLoadError(errorText(failure));
        },
      ),
    [],
  );

  useEffect(() => {
    alive.current = true;
    void load();
    client.getSettings().then(
      (view) => {
        if (alive.current) setSetup(view);
      },
      () => undefined,
    );
    const offMods = listenFor('mods-updated', () => void load());
    const offProgress = listenFor('download-progress', (event) => {
      if (!batchRef.current.includes(event.workshopId)) return;
      if (event.operationId !== useUiStore.getState().operation?.operationId) return;
      setProgress((held) => ({
        ...held,
        [event.workshopId]: { bytesDone: event.bytesDone, bytesTotal: event.bytesTotal },
      }));
    });
    return () => {
      alive.current = false;
      offMods();
      offProgress();
    };
  }, [load, batchRef]);

  const sorted = useMemo(() => (mods ? sortMods(mods, sort) : []), [mods, sort]);

  // Any change of the selection closes an open confirmation.
  const changeSelection = (next: Set<string>) => {
    setSelection(next);
    setConfirmList(null);
  };

  const run = async (action: ModAction, work: () => Promise<OperationOutcome>) => {
    setBusy(action);
    try {
      const outcome = await work();
      const toast = outcomeToast(outcome, modsRef.current);
      useUiStore.getState().pushInfoToast(toast.text, toast.tone);
    } catch (failure) {
      useUiStore.getState().pushInfoToast(failureToast(action, failure), 'error');
    }
    await load();
    if (alive.current) setBusy(null);
  };

  if (mods === null) {
    return (
      <section className="screen screen--padded">
        <ScreenHead />
        {loadError !== null ? (
          <div className="error" role="alert">
            Failed to load mods: {loadError}{' '}
            <button type="button" className="btn btn--ghost btn--sm" onClick={() => void load()}>
              Retry
            </button>
          </div>
        ) : (
          <p className="muted">Loading installed mods…</p>
        )}
      </section>
    );
  }

  const selected = mods.filter((mod) => selection.has(mod.workshopId));
  const hasSelection = selected.length > 0;
  const unused = mods.filter((mod) => mod.usedByFavorites === 0);
  const outdated = mods.filter((mod) => mod.outdated);
  const updateTargets = hasSelection ? selected : outdated;
  const removeTargets = hasSelection ? selected : unused;
  const locked = busy !== null || operation?.state === 'running';
  const allSelected = mods.length > 0 && selected.length === mods.length;
  const finished = batch.filter((id) => {
    const entry = progress[id];
    return entry !== undefined && entry.bytesTotal > 0 && entry.bytesDone >= entry.bytesTotal;
  }).length;

  const update = () => {
    const ids = updateTargets.map((mod) => mod.workshopId);
    setBatch(ids);
    setProgress({});
    void run('update', () => client.updateMods(ids)).then(() => {
      if (!alive.current) return;
      setBatch([]);
      setProgress({});
    });
  };
  const closeConfirm = () => {
    setConfirmList(null);
    removeButton.current?.focus();
  };
  const remove = () => {
    const ids = (confirmList ?? []).map((mod) => mod.workshopId);
    void run('remove', () => client.removeMods(ids)).then(() => {
      if (!alive.current) return;
      setConfirmList(null);
      setSelection(new Set());
      removeButton.current?.focus();
    });
  };
  const verify = () => {
    client.verifyInstalledMods().catch((failure: unknown) => pushInfoToast(errorText(failure), 'error'));
  };
  const toggleConfirm = () => {
    if (confirmList) {
      setConfirmList(null);
      return;
    }
    setConfirmList(removeTargets);
    setConfirmFromSelection(hasSelection);
  };

  return (
    <section className="screen screen--padded mods-screen">
      <ScreenHead />
      <div className="cards">
        <StatCard label="Installed" value={mods.length} />
        <StatCard label="Disk usage" value={formatBytes(sumSizes(mods))} />
        <StatCard label="Outdated" value={outdated.length} />
        <StatCard label="Unused by favorites" value={`${unused.length} · ${formatBytes(sumSizes(unused))}`} />
      </div>
      <div className="toolbar" role="toolbar" aria-label="Mod actions" aria-busy={locked}>
        <button type="button" className="btn" disabled={locked} onClick={verify}>
          Verify with Steam
        </button>
        <button type="button" className="btn" disabled={locked || updateTargets.length === 0} onClick={update}>
          <Icon name="download" size={15} />
          {hasSelection ? `Update selected (${selected.length})` : `Update all (${outdated.length})`}
        </button>
        <button
          type="button"
          ref={removeButton}
          className={confirmList ? 'btn btn--active' : 'btn'}
          aria-expanded={confirmList !== null}
          aria-controls="remove-confirm"
          disabled={locked || removeTargets.length === 0}
          onClick={toggleConfirm}
        >
          <Icon name="trash" size={15} />
          {hasSelection ? `Remove selected (${selected.length})` : `Remove unused (${unused.length})`}
        </button>
        <button
          type="button"
          className="btn"
          disabled={locked}
          onClick={() => void run('repair', () => client.repairMods())}
        >
          <Icon name="wrench" size={15} />
          {busy === 'repair' ? 'Repairing…' : 'Repair my mods'}
        </button>
        <span className="toolbar__status muted small" aria-live="polite">
          {busy === 'update' && (
            <>
              <span className="spinner" /> Updating {Math.min(finished + 1, batch.length)} of {batch.length}…
            </>
          )}
          {busy === 'repair' && (
            <>
              <span className="spinner" /> Checking links and rescanning…
            </>
          )}
          {busy === 'remove' && (
            <>
              <span className="spinner" /> Removing…
            </>
          )}
          {busy === null && hasSelection && (
            <button type="button" className="btn btn--ghost btn--sm" onClick={() => changeSelection(new Set())}>
              Clear selection
            </button>
          )}
        </span>
      </div>
      {confirmList !== null && (
        <RemoveConfirm
          mods={confirmList}
          busy={busy === 'remove'}
          fromSelection={confirmFromSelection}
          onCancel={closeConfirm}
          onConfirm={remove}
        />
      )}
      <div className="table-wrap">
        <table className="table">
          <thead>
            <tr>
              <th className="t-check">
                <input
                  type="checkbox"
                  aria-label="Select all mods"
                  checked={allSelected}
                  ref={(box) => {
                    if (box) box.indeterminate = hasSelection && !allSelected;
                  }}
                  disabled={locked}
                  onChange={() => changeSelection(allSelected ? new Set() : new Set(mods.map((mod) => mod.workshopId)))}
                />
              </th>
              {columns.map((column) => {
                const active = sort.key === column.key;
                return (
                  <th
                    key={column.key}
                    className={column.num ? 't-num' : undefined}
                    aria-sort={active ? (sort.desc ? 'descending' : 'ascending') : 'none'}
                  >
                    <button
                      type="button"
                      className={active ? 'sort-btn is-sorted' : 'sort-btn'}
                      onClick={() => setSort((held) => nextModSort(held, column.key))}
                    >
                      {column.num && (
                        <span className="sort-btn__arrow" aria-hidden="true">
                          {active ? (sort.desc ? '▼' : '▲') : '↕'}
                        </span>
                      )}
                      {column.label}
                      {!column.num && (
                        <span className="sort-btn__arrow" aria-hidden="true">
                          {active ? (sort.desc ? '▼' : '▲') : '↕'}
                        </span>
                      )}
                    </button>
                  </th>
                );
              })}
              <th>
                <span className="sort-btn sort-btn--static">Status</span>
              </th>
            </tr>
          </thead>
          <tbody>
            {sorted.length === 0 && (
              <tr>
                <td colSpan={6} className="table__empty" role="status">
                  {emptyModsText(setup)}
                </td>
              </tr>
            )}
            {sorted.map((mod) => {
              const isSelected = selection.has(mod.workshopId);
              return (
                <tr key={mod.workshopId} className={isSelected ? 'is-selected' : undefined}>
                  <td className="t-check">
                    <input
                      type="checkbox"
                      aria-label={`Select ${mod.name}`}
                      checked={isSelected}
                      disabled={locked}
                      onChange={() => {
                        const next = new Set(selection);
                        if (isSelected) next.delete(mod.workshopId);
                        else next.add(mod.workshopId);
                        changeSelection(next);
                      }}
                    />
                  </td>
                  <td>
                    <div className="mod-name">{mod.name}</div>
                    <div className="muted mono small">{mod.workshopId}</div>
                  </td>
                  <td className="t-num">{formatBytes(mod.sizeBytes)}</td>
                  <td className="t-num">
                    {mod.usedByFavorites === 0 ? <span className="muted">unused</span> : mod.usedByFavorites}
                  </td>
                  <td
                    className={mod.lastUsed === null ? 'muted' : undefined}
                    title={mod.lastUsed !== null ? formatDate(mod.lastUsed) : undefined}
                  >
                    {formatDaysAgo(mod.lastUsed)}
                  </td>
                  <td className="t-status">
                    <ModStatus mod={mod} inBatch={batch.includes(mod.workshopId)} progress={progress} />
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      </div>
    </section>
  );
}

function ScreenHead() {
  return (
    <header className="screen__head">
      <div>
        <div className="screen__kicker" aria-hidden="true">
          Library
        </div>
        <h1 className="screen__title">Mods</h1>
      </div>
    </header>
  );
}
