// The server table: virtualised rows of one fixed height, placeholders for rows not loaded yet,
// pages asked for by rendered range, sortable headers and keyboard navigation.
import { defaultRangeExtractor, useVirtualizer, type Range } from '@tanstack/react-virtual';
import {
  memo,
  startTransition,
  useCallback,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type CSSProperties,
  type KeyboardEvent,
  type MouseEvent,
  type ReactNode,
} from 'react';
import type { ServerRow, ServerSort, SortKey } from '../../api/types';
import { sentence, type ListCondition } from '../../format/failures';
import { fillLevel, pingTier } from '../../format/format';
import { MapTag } from '../../components/display';
import { Details } from '../../components/Details';
import { Icon } from '../../components/Icon';
import { afterNextPaint } from '../../components/afterPaint';
import './serverGrid.css';

// Rendered rows beyond the view on each side (a page at 1280x800): every rendered row is
// re-layerised each paging frame, and 15 measured about a sixth more work per key.
export const overscanRows = 10;
export const staticPlaceholderRows = 14;
export const fallbackBodyHeight = 400;
const placeholderWidths = [62, 48, 74, 55, 68, 41, 80, 58];

// What a server's "Unverified" mod badge means, for its tooltip and its accessible description.
export const unverifiedServerModsHint =
  'The server list does not have this server’s whole mod list. Open the server to check its mods.';

interface Column {
  id: string;
  header: string | null;
  sortKey: SortKey | null;
  className: string;
}

export const columns: readonly Column[] = [
  { id: 'fav', header: null, sortKey: null, className: 'c-fav' },
  { id: 'name', header: 'Name', sortKey: 'name', className: 'c-name' },
  { id: 'map', header: 'Map', sortKey: 'map', className: 'c-map' },
  { id: 'players', header: 'Players', sortKey: 'players', className: 'c-players' },
  { id: 'ping', header: 'Ping', sortKey: null, className: 'c-ping' },
  { id: 'view', header: 'View', sortKey: null, className: 'c-view' },
  { id: 'mods', header: 'Mods', sortKey: 'missingMods', className: 'c-mods' },
];

export interface ServerGridProps {
  total: number;
  rows: (ServerRow | undefined)[];
  ensureRange(first: number, last: number): void;
  sort: ServerSort;
  onSort(key: SortKey): void;
  selectedId: string | null;
  onOpen(row: ServerRow): void;
  onFavorite(row: ServerRow): void;
  loading: boolean;
  totalUnknown: boolean;
  rowHeight: number;
  hasFilters: boolean;
  onReset(): void;
  // The failure of the first load, shown in place of the rows; null otherwise.
  loadError: string | null;
  // The server list behind the rows: a first list still on its way, or one that could not be
  // loaded, is said in place of an empty result.
  condition?: ListCondition;
  onRetry(): void;
  onRefresh(): void;
}

// Gives every rendered row a slot that it keeps while it stays rendered; a row scrolled out frees
// its slot for the next row scrolled in. Rows keyed by slot reuse their elements when paging, so a
// page of new rows costs new text rather than new elements with their styles and layout.
export function assignSlots(indexes: readonly number[], held: ReadonlyMap<number, number>): Map<number, number> {
  const slots = new Map<number, number>();
  const taken = new Set<number>();
  for (const index of indexes) {
    const slot = held.get(index);
    if (slot !== undefined) {
      slots.set(index, slot);
      taken.add(slot);
    }
  }
  let next = 0;
  for (const index of indexes) {
    if (slots.has(index)) continue;
    while (taken.has(next)) next += 1;
    slots.set(index, next);
    taken.add(next);
  }
  return slots;
}

// How many rows that show other data than the frame before (a new list, a reload, a page over rows
// already drawn) are drawn in one frame: in the desktop window at 50,000 servers each costs its
// cells, their layout and their paint, and a whole view of them held a frame for 60 ms and more.
export const freshRowsPerFrame = 4;

// The rows being drawn over the rows they replace: the first `fresh` rendered rows that changed, in
// the order freshOrder gives, show `rows`, the others still `held` (Infinity: all show `rows`).
interface Lag {
  rows: (ServerRow | undefined)[];
  held: (ServerRow | undefined)[];
  fresh: number;
}

// The order in which rendered rows take new data: the rows in view (and the active row) from the
// top, then the rows rendered beyond the view, from the top; without a measured view, index order.
export function freshOrder(
  indexes: readonly number[],
  view: { startIndex: number; endIndex: number } | null,
  active: number,
): number[] {
  const seen = (index: number) =>
    view === null || (index >= view.startIndex && index <= view.endIndex) || index === active;
  return [...indexes.filter(seen), ...indexes.filter((index) => !seen(index))];
}

// The rendered rows that still show their held row: every changed row after the first `fresh` in
// `order`. A row that was a placeholder, or whose row did not change, is no part of the count.
export function rowsStillHeld(lag: Lag, order: readonly number[]): Set<number> {
  const held = new Set<number>();
  if (lag.fresh === Infinity) return held;
  let changed = 0;
  for (const index of order) {
    const before = lag.held[index];
    if (before === undefined || before === lag.rows[index]) continue;
    if (changed >= lag.fresh) held.add(index);
    changed += 1;
  }
  return held;
}

// Rows moved by one PageUp or PageDown: what fits in the body, less one row of context.
export function pageRows(bodyHeight: number, rowHeight: number): number {
  const height = bodyHeight > 0 ? bodyHeight : fallbackBodyHeight;
  return Math.max(1, Math.floor(height / rowHeight) - 1);
}

export function moveActive(key: string, active: number, total: number, page: number): number | null {
  let next: number;
  switch (key) {
    case 'ArrowDown':
      next = active + 1;
      break;
    case 'ArrowUp':
      next = active - 1;
      break;
    case 'PageDown':
      next = active + page;
      break;
    case 'PageUp':
      next = active - page;
      break;
    case 'Home':
      next = 0;
      break;
    case 'End':
      next = total - 1;
      break;
    default:
      return null;
  }
  return Math.min(total - 1, Math.max(0, next));
}

function PlaceholderCells({ index }: { index: number }) {
  return (
    <>
      <div className="cell c-fav" role="gridcell" aria-label="Loading">
        <span className="skeleton skeleton--dot" />
      </div>
      <div className="cell c-name" role="gridcell">
        <span className="skeleton" style={{ width: `${placeholderWidths[index % placeholderWidths.length]}%` }} />
      </div>
      <div className="cell c-map" role="gridcell">
        <span className="skeleton skeleton--pill" style={{ width: 70 }} />
      </div>
      <div className="cell c-players" role="gridcell">
        <span className="skeleton" style={{ width: '70%' }} />
      </div>
      <div className="cell c-ping" role="gridcell">
        <span className="skeleton" style={{ width: '60%' }} />
      </div>
      <div className="cell c-view" role="gridcell">
        <span className="skeleton skeleton--pill" style={{ width: 30 }} />
      </div>
      <div className="cell c-mods" role="gridcell">
        <span className="skeleton skeleton--pill" style={{ width: 44 }} />
      </div>
    </>
  );
}

// Row glyphs are drawn at their pixel size, without a viewBox and with visible overflow: a scaled
// or clipped SVG gives every row its own paint properties, which each paging frame has to
// re-layerise for every rendered row. Same shapes and strokes as the icons they stand for.
const starPath = 'M8 2l1.867 3.8 4.133.6-3 2.933.733 4.133L8 11.533 4.267 13.467l.733-4.133L2 6.4l4.133-.6z';

export const rowGlyphs = {
  star: { size: 16, stroke: 0.8, fill: true, body: <path d={starPath} /> },
  starOutline: { size: 16, stroke: 1.2, fill: false, body: <path d={starPath} /> },
  lock: {
    size: 12,
    stroke: 0.9,
    fill: false,
    body: (
      <>
        <rect x="2.5" y="5.5" width="7" height="5" rx="1" />
        <path d="M4 5.5V3.5a2 2 0 0 1 4 0v2" />
      </>
    ),
  },
  check: { size: 11, stroke: 0.825, fill: false, body: <path d="M2.292 5.729l2.062 2.062L8.708 3.208" /> },
  download: {
    size: 11,
    stroke: 0.825,
    fill: false,
    body: <path d="M5.5 1.833v5.042M3.208 4.583l2.292 2.292 2.292-2.292M2.292 9.167h6.417" />,
  },
} satisfies Record<string, { size: number; stroke: number; fill: boolean; body: ReactNode }>;

export function RowGlyph({ name }: { name: keyof typeof rowGlyphs }) {
  const glyph = rowGlyphs[name];
  return (
    <svg
      className="icon row-glyph"
      width={glyph.size}
      height={glyph.size}
      fill={glyph.fill ? 'currentColor' : 'none'}
      stroke="currentColor"
      strokeWidth={glyph.stroke}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      focusable="false"
    >
      {glyph.body}
    </svg>
  );
}

function RowPingBars({ level }: { level: number }) {
  return (
    <svg className="ping__bars row-glyph" width="14" height="12" aria-hidden="true">
      {[0, 1, 2, 3].map((i) => (
        <rect
          key={i}
          className={i < level ? 'on' : 'off'}
          x={3.6 * i}
          y={9 - 3 * i}
          width={2.6}
          height={3 + 3 * i}
          rx={0.6}
        />
      ))}
    </svg>
  );
}

function RowPing({ ms, estimated }: { ms: number | null; estimated: boolean }) {
  const tier = pingTier(ms);
  if (ms === null || !tier) {
    return (
      <span className="ping ping--none" role="img" aria-label="Ping not measured" title="Not measured">
        <RowPingBars level={0} />
        <span aria-hidden="true">—</span>
      </span>
    );
  }
  return (
    <span
      className={`ping ping--${tier.level}`}
      role="img"
      aria-label={`${estimated ? 'Estimated ping about' : 'Ping'} ${ms} milliseconds, ${tier.label}`}
      title={estimated ? `${tier.label} (estimated)` : tier.label}
    >
      <RowPingBars level={tier.level} />
      <span className="ping__ms" aria-hidden="true">
        {estimated ? '~' : ''}
        {ms}
      </span>
    </span>
  );
}

// The players meter with its track as one element: the fill is a hard-stopped gradient, so the
// track needs no clip for its rounded ends.
function RowPlayers({ players, maxPlayers, queue }: { players: number; maxPlayers: number; queue: number }) {
  const width = maxPlayers > 0 ? Math.min(100, (players / maxPlayers) * 100) : 0;
  return (
    <span className={`pmeter pmeter--${fillLevel(players, maxPlayers)}`} aria-hidden="true">
      <span className="pmeter__nums">
        <span className="pmeter__n">{players}</span>/<span className="pmeter__max">{maxPlayers}</span>
        {queue > 0 && <span className="pmeter__queue">+{queue}</span>}
      </span>
      <span className="pmeter__track row-track" style={{ '--fill': `${width}%` } as CSSProperties} />
    </span>
  );
}

interface ModFacts {
  modsComplete: boolean;
  modCount: number;
  missingModCount: number;
}

function ModBadge({ modsComplete, modCount, missingModCount }: ModFacts) {
  if (!modsComplete) {
    return (
      <span className="modbadge" title={unverifiedServerModsHint}>
        Unverified<span className="sr-only">: {unverifiedServerModsHint}</span>
      </span>
    );
  }
  if (modCount === 0) return <span className="modbadge modbadge--vanilla">Vanilla</span>;
  if (missingModCount > 0) {
    return (
      <span
        className="modbadge modbadge--missing"
        aria-label={`${modCount} mods, ${missingModCount} missing or outdated`}
        title={`${missingModCount} of ${modCount} mods to download or update`}
      >
        <span className="num">{modCount}</span>
        <span className="modbadge__sep" />
        <RowGlyph name="download" />
        <span className="num">{missingModCount}</span>
      </span>
    );
  }
  return (
    <span
      className="modbadge modbadge--ready"
      aria-label={`${modCount} mods, all installed`}
      title="All mods installed"
    >
      <span className="num">{modCount}</span>
      <span className="modbadge__sep" />
      <RowGlyph name="check" />
    </span>
  );
}

// Each cell is drawn again only when what it shows changed: a new list mostly moves player counts,
// and a row whose server stays in its place then redraws its players cell alone.
const NameCell = memo(function NameCell({
  name,
  password,
  battlEye,
  country,
}: Pick<ServerRow, 'name' | 'password' | 'battlEye' | 'country'>) {
  return (
    <div className="cell c-name" role="gridcell" title={name}>
      <span className="c-name__text truncate">{name}</span>
      <span className="c-name__flags">
        {password && (
          <span className="flag" aria-label="Password protected" title="Password protected">
            <RowGlyph name="lock" />
          </span>
        )}
        {!battlEye && (
          <span className="tag tag--warn" title="BattlEye disabled">
            no BE
          </span>
        )}
        {country && (
          <span className="flag flag--cc" title={`Region: ${country}`}>
            {country}
          </span>
        )}
      </span>
    </div>
  );
});

const MapCell = memo(function MapCell({ map }: { map: string }) {
  return (
    <div className="cell c-map" role="gridcell">
      <MapTag map={map} />
    </div>
  );
});

const PlayersCell = memo(function PlayersCell({
  players,
  maxPlayers,
  queue,
}: Pick<ServerRow, 'players' | 'maxPlayers' | 'queue'>) {
  const playersLabel = `${players} of ${maxPlayers} players${queue > 0 ? `, ${queue} in queue` : ''}`;
  // Spoken as words; a label over the drawn figures would not hold the text seen.
  return (
    <div className="cell c-players" role="gridcell">
      <span className="sr-only">{playersLabel}</span>
      <RowPlayers players={players} maxPlayers={maxPlayers} queue={queue} />
    </div>
  );
});

const PingCell = memo(function PingCell({ ms, estimated }: { ms: number | null; estimated: boolean }) {
  return (
    <div className="cell c-ping" role="gridcell">
      <RowPing ms={ms} estimated={estimated} />
    </div>
  );
});

const ViewCell = memo(function ViewCell({ firstPersonOnly }: { firstPersonOnly: boolean }) {
  return (
    <div className="cell c-view" role="gridcell">
      {firstPersonOnly ? (
        <span className="tag tag--view" title="First person only">
          FPP
        </span>
      ) : (
        <span className="tag tag--view" title="Third person allowed">
          TPP
        </span>
      )}
    </div>
  );
});

const ModsCell = memo(function ModsCell(facts: ModFacts) {
  return (
    <div className="cell c-mods" role="gridcell">
      <ModBadge {...facts} />
    </div>
  );
});

export const RowCells = memo(function RowCells({
  row,
  onFavorite,
}: {
  row: ServerRow;
  onFavorite(row: ServerRow): void;
}) {
  return (
    <>
      <div className="cell c-fav" role="gridcell">
        <button
          type="button"
          className={row.favorite ? 'star star--on' : 'star'}
          tabIndex={-1}
          aria-pressed={row.favorite}
          aria-label={row.favorite ? `Remove ${row.name} from favorites` : `Add ${row.name} to favorites`}
          onClick={(event: MouseEvent) => {
            event.stopPropagation();
            onFavorite(row);
          }}
        >
          <RowGlyph name={row.favorite ? 'star' : 'starOutline'} />
        </button>
      </div>
      <NameCell name={row.name} password={row.password} battlEye={row.battlEye} country={row.country} />
      <MapCell map={row.map} />
      <PlayersCell players={row.players} maxPlayers={row.maxPlayers} queue={row.queue} />
      <PingCell ms={row.pingMs} estimated={row.pingEstimated} />
      <ViewCell firstPersonOnly={row.firstPersonOnly} />
      <ModsCell modsComplete={row.modsComplete} modCount={row.modCount} missingModCount={row.missingModCount} />
    </>
  );
});

interface GridRowProps {
  index: number;
  start: number;
  height: number;
  row: ServerRow | undefined;
  active: boolean;
  selected: boolean;
  onRowClick(index: number, row: ServerRow | undefined): void;
  onFavorite(row: ServerRow): void;
}

// Memoised on plain values and stable callbacks: a key press or a page answer re-renders only the
// rows whose place, data or state changed, not every rendered row.
const GridRow = memo(function GridRow({
  index,
  start,
  height,
  row,
  active,
  selected,
  onRowClick,
  onFavorite,
}: GridRowProps) {
  // Placed by transform: placing rows by `top` measured more paint per page.
  return (
    <div
      id={`srow-${index}`}
      className={`grid__row${active ? ' is-active' : ''}${selected ? ' is-selected' : ''}`}
      role="row"
      aria-rowindex={index + 2}
      aria-selected={selected}
      style={{ height, transform: `translateY(${start}px)` }}
      onClick={() => onRowClick(index, row)}
    >
      {row ? <RowCells row={row} onFavorite={onFavorite} /> : <PlaceholderCells index={index} />}
    </div>
  );
});

const listShown: ListCondition = { kind: 'list' };

export function ServerGrid(props: ServerGridProps) {
  const { total, rows, ensureRange, sort, onSort, selectedId, onOpen, onFavorite, loading, totalUnknown, rowHeight } =
    props;
  const condition = props.condition ?? listShown;
  const bodyRef = useRef<HTMLDivElement>(null);
  const gridRef = useRef<HTMLDivElement>(null);
  const [activeState, setActive] = useState(0);
  // Clamped while rendering, so the active descendant never names a row that is gone.
  const active = total > 0 ? Math.min(activeState, total - 1) : 0;

  useEffect(() => {
    if (activeState > active) setActive(active);
  }, [activeState, active]);

  // The active row is always rendered, even when scrolled far away, so the grid's active
  // descendant always points at an element in the page. A new extractor per active row makes the
  // virtualiser recompute its indexes in the same render that moves the active row.
  const rangeExtractor = useCallback(
    (range: Range) => {
      const indexes = defaultRangeExtractor(range);
      if (range.count > 0 && active < range.count && !indexes.includes(active)) {
        indexes.push(active);
        indexes.sort((a, b) => a - b);
      }
      return indexes;
    },
    [active],
  );

  // eslint-disable-next-line react-hooks/incompatible-library -- known: the grid is not compiled, and its rows are memoised by hand (GridRow)
  const virtualizer = useVirtualizer({
    count: total,
    getScrollElement: () => bodyRef.current,
    estimateSize: () => rowHeight,
    overscan: overscanRows,
    rangeExtractor,
    // Rows render in React's own batch after a scroll, not synchronously inside the scroll event.
    useFlushSync: false,
  });

  useLayoutEffect(() => {
    virtualizer.measure();
  }, [rowHeight, virtualizer]);

  const items = virtualizer.getVirtualItems();
  const range = virtualizer.range;

  // Rows that replace rows already drawn (a new list, a reload) are drawn a few a frame from the
  // frame after the one that takes them (which ends the list's loading), in view first from the
  // top: a new list sorted by players puts another server in nearly every place. A change of a few
  // rows (a star, a live answer) is drawn at once, and a row that was a placeholder always is.
  const order = freshOrder(
    items.map((item) => item.index),
    range,
    active,
  );
  const [lag, setLag] = useState<Lag>(() => ({ rows, held: rows, fresh: Infinity }));
  let shown = lag;
  if (lag.rows !== rows) {
    shown = { rows, held: lag.rows, fresh: 0 };
    if (rowsStillHeld(shown, order).size <= freshRowsPerFrame) shown = { ...shown, fresh: Infinity };
    setLag(shown);
  }
  const stillHeld = rowsStillHeld(shown, order);
  const pending = stillHeld.size > 0;
  const rowShown = (index: number) => (stillHeld.has(index) ? shown.held[index] : rows[index]);
  useEffect(() => {
    if (shown.fresh === Infinity) return undefined;
    // Every changed row drawn: rows scrolled in later take `rows` at once.
    const next = (held: Lag): Lag =>
      held.rows !== rows || held.fresh === Infinity
        ? held
        : { ...held, fresh: pending ? held.fresh + freshRowsPerFrame : Infinity };
    if (!pending) {
      setLag(next);
      return undefined;
    }
    return afterNextPaint(() => startTransition(() => setLag(next)));
  }, [pending, shown.fresh, rows]);

  const heldSlots = useRef<ReadonlyMap<number, number>>(new Map());
  const slots = assignSlots(
    items.map((item) => item.index),
    heldSlots.current,
  );
  useLayoutEffect(() => {
    heldSlots.current = slots;
  });
  // Elements stay in slot order, so paging never moves them; aria-rowindex gives the row order.
  const slotted = [...items].sort((a, b) => (slots.get(a.index) ?? 0) - (slots.get(b.index) ?? 0));
  // Pages are asked for by the contiguous rendered range; the pinned active row asks for its own.
  const first = range ? Math.max(0, range.startIndex - overscanRows) : 0;
  const last = range && total > 0 ? Math.min(total - 1, range.endIndex + overscanRows) : -1;
  useEffect(() => {
    ensureRange(first, last);
    if (total > 0 && (active < first || active > last)) ensureRange(active, active);
  }, [first, last, rows, ensureRange, active, total]);

  // When the list's order changes under an open server (a reload after a favourite, a join or a
  // change of installed mods, or a new list), its row keeps its place in the window: the body
  // scrolls by as many rows as the row moved, and it stays the active row.
  const selectedPlace = useRef<{ id: string; index: number } | null>(null);
  useLayoutEffect(() => {
    if (selectedId === null) {
      selectedPlace.current = null;
      return;
    }
    const index = rows.findIndex((row) => row !== undefined && row.id === selectedId);
    if (index < 0) return;
    const held = selectedPlace.current;
    selectedPlace.current = { id: selectedId, index };
    if (held === null || held.id !== selectedId || held.index === index) return;
    const body = bodyRef.current;
    if (body) body.scrollTop = Math.max(0, body.scrollTop + (index - held.index) * rowHeight);
    setActive(index);
  }, [rows, selectedId, rowHeight]);

  // Brings the row into view with the least movement. All rows have one height, so its place is
  // known without measuring; a single write of the scroll offset, with no layout read afterwards.
  const move = (index: number) => {
    setActive(index);
    const body = bodyRef.current;
    if (!body) return;
    const top = index * rowHeight;
    const view = body.clientHeight;
    if (top < body.scrollTop) body.scrollTop = top;
    else if (top + rowHeight > body.scrollTop + view) body.scrollTop = top + rowHeight - view;
  };

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.target !== event.currentTarget || total <= 0) return;
    const page = pageRows(bodyRef.current?.clientHeight ?? 0, rowHeight);
    const next = moveActive(event.key, active, total, page);
    if (next !== null) {
      event.preventDefault();
      move(next);
      return;
    }
    // The row the player sees, also while a new list is still being drawn over it.
    const row = rowShown(active);
    if (event.key === 'Enter') {
      event.preventDefault();
      if (row) onOpen(row);
    } else if (event.key === 'f' || event.key === 'F') {
      if (event.ctrlKey || event.metaKey || event.altKey) return;
      event.preventDefault();
      if (row) onFavorite(row);
    }
  };

  const onRowClick = useCallback(
    (index: number, row: ServerRow | undefined) => {
      setActive(index);
      if (row) onOpen(row);
    },
    [onOpen],
  );

  // The live region names the row the player moved to, as it was then (or as it loaded): a new list
  // puts another server under the active row without the player doing anything, and speaking that
  // on every refresh is noise. Its text changing in the frame that ends the list's loading also
  // had the web view lay out the whole screen, not the region alone.
  const activeRow = total > 0 ? rowShown(active) : undefined;
  const activeText = activeRow ? `${activeRow.name}, ${activeRow.players} of ${activeRow.maxPlayers} players` : '';
  const [announced, setAnnounced] = useState({ index: active, text: activeText });
  if (announced.index !== active || (announced.text === '') !== (activeText === '')) {
    setAnnounced({ index: active, text: activeText });
  }
  const stateShown = total === 0 && (totalUnknown ? props.loadError !== null : !loading);

  return (
    <>
      <div
        ref={gridRef}
        className="grid"
        role="grid"
        aria-label="Servers"
        aria-rowcount={total + 1}
        aria-colcount={7}
        aria-busy={loading}
        aria-describedby="grid-help"
        aria-activedescendant={total > 0 ? `srow-${active}` : undefined}
        tabIndex={0}
        onKeyDown={onKeyDown}
      >
        <div className="grid__head" role="rowgroup">
          <div className="grid__row grid__row--head" role="row" aria-rowindex={1}>
            {columns.map((column) => {
              const sorted = column.sortKey !== null && sort.key === column.sortKey;
              return (
                <div
                  key={column.id}
                  className={`cell ${column.className}`}
                  role="columnheader"
                  aria-sort={
                    column.sortKey === null ? undefined : sorted ? (sort.desc ? 'descending' : 'ascending') : 'none'
                  }
                >
                  {column.sortKey !== null ? (
                    <button
                      type="button"
                      className={`sort-btn${sorted ? ' is-on' : ''}`}
                      onClick={() => onSort(column.sortKey as SortKey)}
                    >
                      {column.header}
                      <span className="sort-btn__arrow" aria-hidden="true">
                        {sorted ? (sort.desc ? '▼' : '▲') : '↕'}
                      </span>
                    </button>
                  ) : column.header !== null ? (
                    column.header
                  ) : (
                    <span className="sr-only">Favorite</span>
                  )}
                </div>
              );
            })}
          </div>
        </div>
        <div className="grid__body" role="rowgroup" ref={bodyRef}>
          {totalUnknown &&
            total === 0 &&
            props.loadError === null &&
            Array.from({ length: staticPlaceholderRows }, (_, i) => (
              <div key={i} className="grid__row grid__row--static" aria-hidden="true" style={{ height: rowHeight }}>
                <PlaceholderCells index={i} />
              </div>
            ))}
          <div className="grid__canvas" role="presentation" style={{ height: virtualizer.getTotalSize() }}>
            {slotted.map((item) => {
              const row = rowShown(item.index);
              return (
                <GridRow
                  key={slots.get(item.index)}
                  index={item.index}
                  start={item.start}
                  height={rowHeight}
                  row={row}
                  active={item.index === active}
                  selected={row !== undefined && row.id === selectedId}
                  onRowClick={onRowClick}
                  onFavorite={onFavorite}
                />
              );
            })}
          </div>
        </div>
      </div>
      {/* What stands where rows would be (a failure, the first list on its way, an empty result)
          lies over the grid's body, outside the grid: a grid holds rows only. */}
      {stateShown && (
        <div className="grid-state">
          {totalUnknown && total === 0 && props.loadError !== null && (
            <div className="empty grid__failure" role="alert">
              <span className="empty__icon">
                <Icon name="alert" size={24} />
              </span>
              <p className="empty__title">Could not load servers</p>
              <p className="empty__text">
                Skelvane could not show its server list. Retry; if it keeps failing, restart Skelvane.
              </p>
              <button type="button" className="btn" onClick={props.onRetry}>
                Retry loading
              </button>
              <Details>{props.loadError}</Details>
            </div>
          )}
          {total === 0 && !loading && !totalUnknown && condition.kind === 'failed' && (
            <div className="empty grid__failure" role="alert">
              <span className="empty__icon">
                <Icon name="alert" size={24} />
              </span>
              <p className="empty__title">The server list could not be loaded</p>
              <p className="empty__text">
                {sentence(condition.failure.why)} {condition.failure.todo}
              </p>
              <button type="button" className="btn" onClick={props.onRefresh}>
                Retry
              </button>
              {condition.failure.detail !== null && <Details>{condition.failure.detail}</Details>}
            </div>
          )}
          {total === 0 && !loading && !totalUnknown && condition.kind === 'fetching' && (
            <div className="empty" role="status">
              <span className="spinner" aria-hidden="true" />
              <p className="empty__title">Fetching the server list…</p>
              <p className="empty__text muted">Skelvane is asking the list service for the servers.</p>
            </div>
          )}
          {total === 0 && !loading && !totalUnknown && condition.kind === 'list' && (
            <div className="empty" role="status">
              <span className="empty__icon">
                <Icon name="inbox" size={24} />
              </span>
              <p className="empty__title">{props.hasFilters ? 'No servers match' : 'No servers listed'}</p>
              <p className="empty__text muted">
                {props.hasFilters
                  ? 'Try loosening a filter or clearing the mod filter.'
                  : 'The server list is empty right now.'}
              </p>
              {props.hasFilters ? (
                <button type="button" className="btn" onClick={props.onReset}>
                  Reset filters
                </button>
              ) : (
                <button type="button" className="btn" onClick={props.onRefresh}>
                  Refresh
                </button>
              )}
            </div>
          )}
        </div>
      )}
      {/* Beside the grid, not in it: a grid holds rows only. */}
      <p id="grid-help" className="sr-only">
        Use arrow keys, Page Up, Page Down, Home and End to move between servers. Press Enter to open details, F to
        toggle favorite.
      </p>
      <div className="sr-only grid__live" aria-live="polite">
        {announced.text}
      </div>
    </>
  );
}
