// The server browser: header with refresh, filters, mod filter, the virtualised grid, the status
// bar and the detail panel of the open server.
import { memo, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { client } from '../../api/commands';
import { errorText } from '../../api/errors';
import { subscribe } from '../../api/events';
import type { ServerRow } from '../../api/types';
import {
  buildServerQuery,
  countActiveFilters,
  useDebounced,
  useServerPages,
  useSnapshotInfo,
} from '../../servers/serverData';
import { listCondition, setupProblem } from '../../format/failures';
import { formatCount } from '../../format/format';
import { Details } from '../../components/Details';
import { useLatest } from '../../components/useLatest';
import { skinInfo } from '../../skins/skins';
import { useEffectiveSkin, useUiStore } from '../../stores/uiStore';
// The screen's style sheets load in this order, which is their cascade order: each component's
// sheet comes with its import, and narrowWindows.css must follow the bars, the filters and the
// grid, whose rules it overrides in narrow windows. Keep the order when adding an import here.
import './serversScreen.css';
import { RefreshBar } from './RefreshBar';
import { FilterBar } from './FilterBar';
import { ModFilterPanel, queryDebounceMs } from './ModFilterPanel';
import './statusBar.css';
import { ServerGrid } from './ServerGrid';
import './narrowWindows.css';
import { SetupNotice, useMachineSetup, useSetupNoticeClosed } from './SetupNotice';
import { ServerDrawer } from './ServerDrawer';

// Drawn again only when its own inputs change, not on every answer of the list or its status.
const FilterBarOnce = memo(FilterBar);

// F5, or R with Ctrl or Cmd and without Alt: the keys that would reload the page.
export function isRefreshKey(event: Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'metaKey' | 'altKey'>): boolean {
  if (event.key === 'F5') return true;
  return (event.key === 'r' || event.key === 'R') && (event.ctrlKey || event.metaKey) && !event.altKey;
}

// The deep-link lookup: the row whose id is the asked id, or none (a failed call counts as none).
async function findServer(serverId: string): Promise<ServerRow | null> {
  try {
    const page = await client.queryServers({ text: serverId, offset: 0, limit: 50 });
    return page.rows.find((row) => row.id === serverId) ?? null;
  } catch {
    return null;
  }
}

// Whether the server list is the screen shown. Under another screen it stays drawn, hidden (the
// shell's wrapper hides it), keeps its rows and state and follows the list's events, but takes no
// keys and opens no server. Only the small parts below follow this, so showing the list again draws
// nothing of the screen anew.
export const useListShown = (): boolean => useUiStore((state) => state.screen === 'servers');

// The refresh keys, taken only while the list is shown.
function RefreshKeys({ onRefresh }: { onRefresh(): void }) {
  const shown = useListShown();
  useEffect(() => {
    if (!shown) return undefined;
    const onKey = (event: KeyboardEvent) => {
      if (!isRefreshKey(event)) return;
      event.preventDefault();
      if (!event.repeat) onRefresh();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onRefresh, shown]);
  return null;
}

// A server asked for by a join link or by the banner's retry, opened once the list is shown.
function RequestedServer({
  open,
  refresh,
  alive,
}: {
  open(row: ServerRow): void;
  refresh(): Promise<unknown>;
  alive: { current: boolean };
}) {
  const shown = useListShown();
  const pendingDeepLink = useUiStore((state) => state.pendingDeepLink);
  useEffect(() => {
    if (pendingDeepLink === null || !shown) return;
    const { setPendingDeepLink, pushInfoToast } = useUiStore.getState();
    const serverId = pendingDeepLink;
    setPendingDeepLink(null);
    void (async () => {
      let row = await findServer(serverId);
      if (!row && alive.current) {
        pushInfoToast('Server not in the list yet — refreshing', 'warn');
        await refresh();
        if (alive.current) row = await findServer(serverId);
      }
      if (!alive.current) return;
      if (row) open(row);
      else pushInfoToast('Server not found', 'error');
    })();
  }, [pendingDeepLink, shown, open, refresh, alive]);
  return null;
}

export function ServersScreen() {
  const filters = useUiStore((state) => state.filters);
  const chips = useUiStore((state) => state.modChips);
  const sort = useUiStore((state) => state.sort);
  const toggleSort = useUiStore((state) => state.toggleSort);
  const selectServer = useUiStore((state) => state.selectServer);
  const resetFilters = useUiStore((state) => state.resetFilters);
  const pushInfoToast = useUiStore((state) => state.pushInfoToast);
  const skin = useEffectiveSkin();
  const rowHeight = skinInfo(skin).rowHeight;

  const [modPanelOpen, setModPanelOpen] = useState(() => {
    const held = useUiStore.getState().modChips;
    return held.all.length + held.any.length + held.none.length > 0;
  });
  const [openServer, setOpenServer] = useState<ServerRow | null>(null);
  const [favoriteError, setFavoriteError] = useState<string | null>(null);

  const query = useMemo(() => buildServerQuery(filters, chips, sort), [filters, chips, sort]);
  const settledQuery = useDebounced(query, queryDebounceMs);
  const pages = useServerPages(settledQuery);
  const { reload, patchRow } = pages;
  const snapshot = useSnapshotInfo(reload);
  const { refresh } = snapshot;
  const hasFilters = countActiveFilters(filters, chips) > 0 || filters.text.trim() !== '';
  const setup = useMachineSetup();
  const problem = setupProblem(setup);
  const [noticeClosed, closeNotice] = useSetupNoticeClosed();
  const noticeShown = problem !== null && !noticeClosed;
  const gridRef = useRef<HTMLDivElement>(null);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  useEffect(() => subscribe('mods-updated', () => reload()), [reload]);

  const manualRefresh = useCallback(() => {
    void refresh().then((result) => {
      if (!result || !alive.current) return;
      const n = formatCount(result.info.total);
      pushInfoToast(
        result.changed ? `Server list updated · ${n} servers` : `Server list is up to date · ${n} servers`,
        'ok',
      );
    });
  }, [refresh, pushInfoToast]);

  const toggleModPanel = useCallback(() => setModPanelOpen((value) => !value), []);

  const open = useCallback(
    (row: ServerRow) => {
      setOpenServer(row);
      selectServer(row.id);
    },
    [selectServer],
  );

  const close = useCallback(() => {
    setOpenServer(null);
    selectServer(null);
    gridRef.current?.querySelector<HTMLElement>('.grid')?.focus();
  }, [selectServer]);

  // A star changes its row and the drawer in place: the list is not asked again, so no row moves
  // under the pointer. Only a list of favourites alone is asked again, once a server left it.
  const shownQuery = useLatest(settledQuery);
  const toggleFavorite = useCallback(
    (row: ServerRow) => {
      client.toggleFavorite(row.id).then(
        (favorite) => {
          if (!alive.current) return;
          patchRow(row.id, { favorite });
          setOpenServer((current) => (current && current.id === row.id ? { ...current, favorite } : current));
          if (!favorite && shownQuery.current.favoritesOnly === true) reload();
        },
        (failure: unknown) => {
          if (alive.current) setFavoriteError(`Could not update favorite: ${errorText(failure)}`);
        },
      );
    },
    [patchRow, reload, shownQuery],
  );

  // The row and the drawer take the live answer in place; the list is not asked again, so the row
  // the player clicked stays where it is until the player refreshes, sorts or filters.
  const onLiveAnswer = useCallback(
    (summary: ServerRow) => {
      const { favorite: _favorite, ...fields } = summary;
      patchRow(summary.id, fields);
      setOpenServer((current) =>
        current && current.id === summary.id ? { ...summary, favorite: current.favorite } : current,
      );
    },
    [patchRow],
  );

  const totalUnknown = pages.total === null;
  // Before any page came the failure stands in the grid, in place of the rows; after, above it.
  const firstLoadError = totalUnknown ? pages.error : null;
  const laterPageError = totalUnknown ? null : pages.error;
  const total = pages.total ?? 0;
  const pagesBusy = pages.loading;
  const snapshotTotal = snapshot.info?.total;
  // An address set in Settings is in force over every other: the failures say it may be the cause.
  const customAddress = setup?.snapshotUrl ?? null;
  const condition = listCondition(snapshot.info, snapshot.error, snapshot.refreshing, customAddress);
  const listFailed = firstLoadError !== null || condition.kind === 'failed';
  const fetching = condition.kind === 'fetching';
  // Green only for a list that is in and current: a failed refresh over a kept list is a warning.
  const led = pagesBusy || fetching ? ' is-busy' : listFailed ? ' is-error' : snapshot.error !== null ? ' is-warn' : '';

  return (
    <div className={`screen servers${openServer ? ' servers--drawer' : ''}`}>
      <RefreshKeys onRefresh={manualRefresh} />
      <RequestedServer open={open} refresh={refresh} alive={alive} />
      <div className="servers__main">
        <div className="servers__top">
          <header className="screen__head screen__head--hero">
            <div className="hero-art" aria-hidden="true" />
            <div className="screen__titles">
              <div className="screen__kicker" aria-hidden="true">
                Server browser
              </div>
              <h1 className="screen__title">Servers</h1>
            </div>
            <RefreshBar
              info={snapshot.info}
              refreshing={snapshot.refreshing}
              error={snapshot.error}
              customAddress={customAddress}
              onRefresh={manualRefresh}
            />
          </header>
          {noticeShown && <SetupNotice problem={problem} onClose={closeNotice} />}
          <FilterBarOnce modPanelOpen={modPanelOpen} onToggleModPanel={toggleModPanel} />
          {modPanelOpen && <ModFilterPanel />}
          {(favoriteError !== null || laterPageError !== null) && (
            <div className="servers__error error" role="alert">
              <span>{favoriteError ?? 'Some servers could not be loaded.'}</span>
              {laterPageError !== null && (
                <button type="button" className="btn" onClick={reload}>
                  Retry loading
                </button>
              )}
              {favoriteError === null && laterPageError !== null && <Details>{laterPageError}</Details>}
              {favoriteError !== null && (
                <button type="button" className="btn btn--ghost btn--sm" onClick={() => setFavoriteError(null)}>
                  Dismiss
                </button>
              )}
            </div>
          )}
        </div>
        <div className="servers__grid" ref={gridRef}>
          <ServerGrid
            total={total}
            rows={pages.rows}
            ensureRange={pages.ensureRange}
            sort={sort}
            onSort={toggleSort}
            selectedId={openServer?.id ?? null}
            onOpen={open}
            onFavorite={toggleFavorite}
            loading={pagesBusy}
            totalUnknown={totalUnknown}
            rowHeight={rowHeight}
            hasFilters={hasFilters}
            onReset={resetFilters}
            loadError={firstLoadError}
            condition={condition}
            onRetry={reload}
            onRefresh={manualRefresh}
          />
        </div>
        <footer className="statusbar" aria-live="polite">
          <span className="statusbar__item">
            <span className={`statusbar__led${led}`} aria-hidden="true" />
            {listFailed ? (
              'Server list not loaded'
            ) : totalUnknown ? (
              'Loading servers…'
            ) : fetching ? (
              'Fetching the server list…'
            ) : hasFilters && snapshotTotal !== undefined ? (
              <span>
                Showing <b className="num">{formatCount(total)}</b> of{' '}
                <span className="num">{formatCount(snapshotTotal)}</span>
              </span>
            ) : (
              <span>
                <b className="num">{formatCount(total)}</b> servers
              </span>
            )}
            {pagesBusy && <span className="spinner" role="img" aria-label="Loading" />}
          </span>
          <span className="statusbar__item statusbar__hint" aria-hidden="true">
            ↑↓ move · Enter open · F favorite · F5 refresh
          </span>
        </footer>
      </div>
      {openServer && (
        <ServerDrawer
          server={openServer}
          setup={problem}
          setupSaidAbove={noticeShown}
          onClose={close}
          onToggleFavorite={toggleFavorite}
          onJoined={reload}
          onLiveAnswer={onLiveAnswer}
        />
      )}
    </div>
  );
}
