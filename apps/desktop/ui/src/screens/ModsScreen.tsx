// The library of installed Workshop mods: figures, a sortable table with a selection, and the mod
// operations (verify, update, remove after confirmation, repair). The table draws only the rows in
// view, so a library of thousands of mods opens and updates as fast as a small one.
import { useVirtualizer, type Rect, type Virtualizer } from '@tanstack/react-virtual';
import {
  createContext,
  memo,
  startTransition,
  useCallback,
  useContext,
  useEffect,
  useMemo,
  useRef,
  useState,
  type KeyboardEvent,
} from 'react';
import { client } from '../api/commands';
import { errorText } from '../api/errors';
import { listenFor } from '../api/events';
import type { InstalledModRow, OperationOutcome, SettingsView } from '../api/types';
import { nextPaint } from '../components/afterPaint';
import { StatCard } from '../components/display';
import { Icon } from '../components/Icon';
import { useScrollFocus } from '../components/useScrollFocus';
import { useLatest } from '../components/useLatest';
import { emptyModsText } from '../format/failures';
import { formatBytes, formatDate, formatDaysAgo } from '../format/format';
import { useUiStore } from '../stores/uiStore';
import {
  failureToast,
  saidByBanner,
  initialModSort,
  mergeModRows,
  modActionsBlocked,
  modCount,
  modProgress,
  nextModSort,
  outcomeToast,
  sortMods,
  unverifiedModHint,
  usedWarning,
  type ModAction,
  type ModSort,
  type ModSortKey,
} from './modRules';
import './modsScreen.css';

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
  const [list] = useScrollFocus<HTMLUListElement>();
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
      <ul className="confirm__list" aria-label="Mods to remove" ref={list}>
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

type ProgressEntry = Progress[string];

function ModStatus({
  mod,
  inBatch,
  entry,
}: {
  mod: InstalledModRow;
  inBatch: boolean;
  entry: ProgressEntry | undefined;
}) {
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
  if (!mod.verified) {
    return (
      <span className="badge" title={unverifiedModHint}>
        Unverified<span className="sr-only">: {unverifiedModHint}</span>
      </span>
    );
  }
  return mod.outdated ? (
    <span className="badge badge--outdated">⟳ Outdated</span>
  ) : (
    <span className="badge badge--ready">✓ Up to date</span>
  );
}

const columns: { key: ModSortKey; label: string; num: boolean; className: string }[] = [
  { key: 'name', label: 'Name', num: false, className: 't-name' },
  { key: 'sizeBytes', label: 'Size', num: true, className: 't-num t-size' },
  { key: 'usedByFavorites', label: 'Used by favorites', num: true, className: 't-num t-used' },
  { key: 'lastUsed', label: 'Last used', num: false, className: 't-last' },
];

// `mods-updated` events this close together ask for the list once.
export const modsEventBurstMs = 40;

// Every row has this height (modsScreen.css), so the table knows where each row is without
// measuring any; rows beyond the view plus this many on each side are not drawn.
export const modRowHeight = 56;
const modOverscan = 12;

// While an operation runs the rows' boxes are locked. Only the boxes read it, so an operation that
// starts or ends redraws one box per row, not every row in view.
const RowsLocked = createContext(false);

function RowCheck({
  mod,
  selected,
  onToggle,
}: {
  mod: InstalledModRow;
  selected: boolean;
  onToggle(id: string): void;
}) {
  const locked = useContext(RowsLocked);
  return (
    <input
      type="checkbox"
      aria-label={`Select ${mod.name}`}
      checked={selected}
      disabled={locked}
      onChange={() => onToggle(mod.workshopId)}
    />
  );
}

interface ModRowProps {
  mod: InstalledModRow;
  index: number;
  selected: boolean;
  inBatch: boolean;
  entry: ProgressEntry | undefined;
  onToggle(workshopId: string): void;
}

// Memoised on the row object and plain values: a new answer of the list, a progress event or a
// change of the selection redraws only the rows it changed.
const ModRow = memo(function ModRow({ mod, index, selected, inBatch, entry, onToggle }: ModRowProps) {
  return (
    <tr className={selected ? 'mods-table__row is-selected' : 'mods-table__row'} aria-rowindex={index + 2}>
      <td className="t-check">
        <RowCheck mod={mod} selected={selected} onToggle={onToggle} />
      </td>
      <td className="t-name">
        <div className="mod-name truncate" title={mod.name}>
          {mod.name}
        </div>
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
        <ModStatus mod={mod} inBatch={inBatch} entry={entry} />
      </td>
    </tr>
  );
});

// A spacer standing for the rows not drawn above or below the view.
function SpacerRow({ height }: { height: number }) {
  if (height <= 0) return null;
  return (
    <tr className="mods-table__spacer" aria-hidden="true">
      <td colSpan={6} style={{ height }} />
    </tr>
  );
}

interface ModTableProps {
  rows: readonly InstalledModRow[];
  total: number;
  selection: ReadonlySet<string>;
  locked: boolean;
  batch: ReadonlySet<string>;
  progress: Progress;
  sort: ModSort;
  onSort(key: ModSortKey): void;
  onToggle(workshopId: string): void;
  onToggleAll(): void;
  allSelected: boolean;
  someSelected: boolean;
  emptyText: string;
}

// The scroll area's size comes from its resize observer, which reports after the browser's own
// layout; asking for it on mount (the virtualiser's default) forces a layout of the whole screen
// before its first frame. Until the first report the area is taken as high as the window, which
// draws at most a few rows more than fit.
function observeAreaSize(instance: Virtualizer<HTMLDivElement, Element>, report: (rect: Rect) => void) {
  const area = instance.scrollElement;
  if (!area || typeof ResizeObserver === 'undefined') return undefined;
  const observer = new ResizeObserver(([entry]) => {
    const box = entry?.contentBoxSize[0];
    if (box) report({ width: Math.round(box.inlineSize), height: Math.round(box.blockSize) });
  });
  observer.observe(area);
  return () => observer.disconnect();
}

const areaGuess = (): Rect => ({ width: window.innerWidth, height: window.innerHeight });

export function ModTable(props: ModTableProps) {
  const { rows, selection, locked, batch, progress, sort } = props;
  const wrap = useRef<HTMLDivElement>(null);
  // eslint-disable-next-line react-hooks/incompatible-library -- known: the rows are memoised by hand (ModRow)
  const virtualizer = useVirtualizer({
    count: rows.length,
    getScrollElement: () => wrap.current,
    estimateSize: () => modRowHeight,
    overscan: modOverscan,
    initialRect: areaGuess(),
    observeElementRect: observeAreaSize,
    // Rows render in React's own batch after a scroll, not synchronously inside the scroll event.
    useFlushSync: false,
  });
  const items = virtualizer.getVirtualItems();
  const top = items.length > 0 ? (items[0]?.start ?? 0) : 0;
  const bottom = items.length > 0 ? virtualizer.getTotalSize() - (items[items.length - 1]?.end ?? 0) : 0;

  return (
    <div className="table-wrap mods-table-wrap" ref={wrap}>
      <table className="table mods-table" aria-rowcount={props.total + 1}>
        <thead>
          <tr aria-rowindex={1}>
            <th className="t-check">
              <input
                type="checkbox"
                aria-label="Select all mods"
                checked={props.allSelected}
                ref={(box) => {
                  if (box) box.indeterminate = props.someSelected && !props.allSelected;
                }}
                disabled={locked}
                onChange={props.onToggleAll}
              />
            </th>
            {columns.map((column) => {
              const active = sort.key === column.key;
              const arrow = (
                <span className="sort-btn__arrow" aria-hidden="true">
                  {active ? (sort.desc ? '▼' : '▲') : '↕'}
                </span>
              );
              return (
                <th
                  key={column.key}
                  className={column.className}
                  aria-sort={active ? (sort.desc ? 'descending' : 'ascending') : 'none'}
                >
                  <button
                    type="button"
                    className={active ? 'sort-btn is-sorted' : 'sort-btn'}
                    onClick={() => props.onSort(column.key)}
                  >
                    {column.num && arrow}
                    {column.label}
                    {!column.num && arrow}
                  </button>
                </th>
              );
            })}
            <th className="t-status">
              <span className="sort-btn sort-btn--static">Status</span>
            </th>
          </tr>
        </thead>
        <tbody>
          {rows.length === 0 && (
            <tr>
              <td colSpan={6} className="table__empty" role="status">
                {props.emptyText}
              </td>
            </tr>
          )}
          <SpacerRow height={top} />
          <RowsLocked value={locked}>
            {items.map((item) => {
              const mod = rows[item.index];
              if (!mod) return null;
              return (
                <ModRow
                  key={mod.workshopId}
                  mod={mod}
                  index={item.index}
                  selected={selection.has(mod.workshopId)}
                  inBatch={batch.has(mod.workshopId)}
                  entry={progress[mod.workshopId]}
                  onToggle={props.onToggle}
                />
              );
            })}
          </RowsLocked>
          <SpacerRow height={bottom} />
        </tbody>
      </table>
    </div>
  );
}

// Loads the list one call at a time: events that arrive while a call runs ask for one more call
// after it, so a burst of changes costs two answers, not one each, and an older answer can never
// replace a newer one. The promise settles once a call started after it was asked has answered.
function useListLoader(load: () => Promise<void>): () => Promise<void> {
  const running = useRef<Promise<void> | null>(null);
  const again = useRef<Promise<void> | null>(null);
  return useCallback(() => {
    if (running.current === null) {
      const run = load().finally(() => {
        running.current = null;
      });
      running.current = run;
      return run;
    }
    if (again.current === null) {
      const next = running.current.then(() => {
        again.current = null;
        const run = load().finally(() => {
          running.current = null;
        });
        running.current = run;
        return run;
      });
      again.current = next;
    }
    return again.current;
  }, [load]);
}

export function ModsScreen() {
  // Only whether an operation runs: its progress events leave this screen alone.
  const operationRuns = useUiStore((state) => state.operation?.state === 'running');
  const gameRuns = useUiStore((state) => state.gameRunning === true);
  const pushInfoToast = useUiStore((state) => state.pushInfoToast);
  const [mods, setMods] = useState<readonly InstalledModRow[] | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  // For why an empty list is empty (no Steam, no DayZ, or simply nothing installed yet), and for
  // what the Steam actions need.
  const [setup, setSetup] = useState<SettingsView | null>(null);
  const [selection, setSelection] = useState<ReadonlySet<string>>(() => new Set());
  const [sort, setSort] = useState<ModSort>(initialModSort);
  const [busy, setBusy] = useState<ModAction | null>(null);
  const [confirmList, setConfirmList] = useState<InstalledModRow[] | null>(null);
  const [confirmFromSelection, setConfirmFromSelection] = useState(false);
  const [batch, setBatch] = useState<string[]>([]);
  const [progress, setProgress] = useState<Progress>({});
  const removeButton = useRef<HTMLButtonElement>(null);
  const alive = useRef(true);
  const batchRef = useLatest(batch);
  const modsRef = useLatest<readonly InstalledModRow[]>(mods ?? []);

  // The answer (thousands of rows) is parsed in the task that delivers it; the table takes it after
  // the next frame, so parsing and drawing are two frames, not one long one.
  const fetchList = useCallback(
    () =>
      client.listInstalledMods().then(
        async (rows) => {
          await nextPaint();
          if (!alive.current) return;
          startTransition(() => {
            setMods((held) => mergeModRows(held, rows));
            setLoadError(null);
            setSelection((held) => {
              if (held.size === 0) return held;
              const listed = new Set(rows.map((row) => row.workshopId));
              const kept = [...held].filter((id) => listed.has(id));
              return kept.length === held.size ? held : new Set(kept);
            });
          });
        },
        (failure: unknown) => {
          if (alive.current) setLoadError(errorText(failure));
        },
      ),
    [],
  );
  const load = useListLoader(fetchList);

  const fetchSetup = useCallback(() => {
    const askedAt = useUiStore.getState().gameNews;
    client.getSettings().then(
      (view) => {
        useUiStore.getState().noteGameAnswer(view.gameRunning, askedAt);
        if (alive.current) setSetup(view);
      },
      () => undefined,
    );
  }, []);

  useEffect(() => {
    alive.current = true;
    void load();
    fetchSetup();
    // One change of the library can come as several events at once (a check's scan and its end
    // each send one): a burst asks for the list once.
    let burst: ReturnType<typeof setTimeout> | undefined;
    const offMods = listenFor('mods-updated', () => {
      if (burst !== undefined) return;
      burst = setTimeout(() => {
        burst = undefined;
        void load();
      }, modsEventBurstMs);
    });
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
      clearTimeout(burst);
      offMods();
      offProgress();
    };
  }, [load, fetchSetup, batchRef]);

  const sorted = useMemo(() => (mods ? sortMods(mods, sort) : []), [mods, sort]);
  const batchSet = useMemo(() => new Set(batch), [batch]);
  const summary = useMemo(() => {
    const list = mods ?? [];
    const unused = list.filter((mod) => mod.usedByFavorites === 0);
    const outdated = list.filter((mod) => mod.outdated);
    return { unused, outdated, size: sumSizes(list), unusedSize: sumSizes(unused) };
  }, [mods]);

  // Any change of the selection closes an open confirmation.
  const changeSelection = useCallback((next: ReadonlySet<string>) => {
    setSelection(next);
    setConfirmList(null);
  }, []);
  const toggleOne = useCallback((workshopId: string) => {
    setSelection((held) => {
      const next = new Set(held);
      if (!next.delete(workshopId)) next.add(workshopId);
      return next;
    });
    setConfirmList(null);
  }, []);
  const onSort = useCallback((key: ModSortKey) => setSort((held) => nextModSort(held, key)), []);

  // Answers whether the back end ran the action; a refused call (another operation running, say)
  // changed nothing.
  const run = async (action: ModAction, work: () => Promise<OperationOutcome>): Promise<boolean> => {
    setBusy(action);
    let ran = true;
    try {
      const outcome = await work();
      const toast = outcomeToast(outcome, modsRef.current);
      useUiStore.getState().pushInfoToast(toast.text, toast.tone);
    } catch (failure) {
      ran = false;
      const text = failureToast(action, failure);
      if (text !== null) useUiStore.getState().pushInfoToast(text, 'error');
    }
    await load();
    if (alive.current) setBusy(null);
    return ran;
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

  const { unused, outdated } = summary;
  const selected = selection.size > 0 ? mods.filter((mod) => selection.has(mod.workshopId)) : [];
  const hasSelection = selected.length > 0;
  const updateTargets = hasSelection ? selected : outdated;
  const removeTargets = hasSelection ? selected : unused;
  const locked = busy !== null || operationRuns;
  // What this machine lacks for the Steam actions, or DayZ running, said beside them; they stay
  // disabled until then.
  const blocked = modActionsBlocked(setup, gameRuns);
  const unavailable = blocked !== null;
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
  // A removal the back end refused removed nothing: the confirmation and the selection stay, so the
  // player can confirm again once the other operation has ended.
  const remove = () => {
    const ids = (confirmList ?? []).map((mod) => mod.workshopId);
    void run('remove', () => client.removeMods(ids)).then((ran) => {
      if (!alive.current) return;
      if (!ran) {
        // Its button was disabled while the call ran, which took the focus away.
        document.getElementById('remove-confirm-h')?.focus();
        return;
      }
      setConfirmList(null);
      setSelection(new Set());
      removeButton.current?.focus();
    });
  };
  const verify = () => {
    client.verifyInstalledMods().catch((failure: unknown) => {
      if (!saidByBanner(failure)) pushInfoToast(errorText(failure), 'error');
    });
  };
  const toggleConfirm = () => {
    if (confirmList) {
      setConfirmList(null);
      return;
    }
    setConfirmList(removeTargets);
    setConfirmFromSelection(hasSelection);
  };
  const describedBy = unavailable ? 'mods-unavailable' : undefined;

  return (
    <section className="screen screen--padded mods-screen">
      <ScreenHead />
      <div className="cards">
        <StatCard label="Installed" value={mods.length} />
        <StatCard label="Disk usage" value={formatBytes(summary.size)} />
        <StatCard label="Outdated" value={outdated.length} />
        <StatCard label="Unused by favorites" value={`${unused.length} · ${formatBytes(summary.unusedSize)}`} />
      </div>
      <div className="toolbar" role="toolbar" aria-label="Mod actions" aria-busy={locked}>
        <button
          type="button"
          className="btn"
          disabled={locked || unavailable}
          aria-describedby={describedBy}
          onClick={verify}
        >
          Verify with Steam
        </button>
        <button
          type="button"
          className="btn"
          disabled={locked || unavailable || updateTargets.length === 0}
          aria-describedby={describedBy}
          onClick={update}
        >
          <Icon name="download" size={15} />
          {hasSelection ? `Update selected (${selected.length})` : `Update all (${outdated.length})`}
        </button>
        <button
          type="button"
          ref={removeButton}
          className={confirmList ? 'btn btn--active' : 'btn'}
          aria-expanded={confirmList !== null}
          aria-controls="remove-confirm"
          aria-describedby={describedBy}
          disabled={locked || unavailable || removeTargets.length === 0}
          onClick={toggleConfirm}
        >
          <Icon name="trash" size={15} />
          {hasSelection ? `Remove selected (${selected.length})` : `Remove unused (${unused.length})`}
        </button>
        <button
          type="button"
          className="btn"
          disabled={locked || unavailable}
          aria-describedby={describedBy}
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
      {unavailable && (
        <p id="mods-unavailable" className="snote snote--warn mods-unavailable">
          <Icon name="alert" size={13} /> {blocked}
        </p>
      )}
      {confirmList !== null && (
        <RemoveConfirm
          mods={confirmList}
          busy={busy === 'remove'}
          fromSelection={confirmFromSelection}
          onCancel={closeConfirm}
          onConfirm={remove}
        />
      )}
      <ModTable
        rows={sorted}
        total={mods.length}
        selection={selection}
        locked={locked}
        batch={batchSet}
        progress={progress}
        sort={sort}
        onSort={onSort}
        onToggle={toggleOne}
        onToggleAll={() => changeSelection(allSelected ? new Set() : new Set(mods.map((mod) => mod.workshopId)))}
        allSelected={allSelected}
        someSelected={hasSelection}
        emptyText={emptyModsText(setup)}
      />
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
