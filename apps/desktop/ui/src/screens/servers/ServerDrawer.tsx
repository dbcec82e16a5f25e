// The detail panel of one server: live check, key figures, the mod comparison, the password, the
// join with its steps, the favourite and the shareable join link.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent } from 'react';
import { client } from '../../api/commands';
import { errorCode, errorText } from '../../api/errors';
import { subscribe } from '../../api/events';
import type { ModDiff, ModDiffStatus, ServerRow } from '../../api/types';
import { Details } from '../../components/Details';
import { MapTag, PingIndicator, useNow } from '../../components/display';
import { Icon, type IconName } from '../../components/Icon';
import { useLatest } from '../../components/useLatest';
import { useScrollFocus } from '../../components/useScrollFocus';
import {
  failureText,
  liveFailure,
  needsHelper,
  setupTexts,
  type LiveFailure,
  type SetupProblem,
} from '../../format/failures';
import { fillLevel, formatAge, formatBytes, joinLink, mapDisplayName } from '../../format/format';
import { useUiStore } from '../../stores/uiStore';
// Before JoinSteps, whose sheet follows this one in the cascade.
import './serverDrawer.css';
import { JoinSteps } from './JoinSteps';
import { SetupPointer, SetupWords } from './SetupNotice';
import {
  failedAt,
  followOperation,
  idleView,
  isJoinOf,
  joinButtonLabel,
  modsToDownload,
  refusedForGame,
  runningText,
  showsSteps,
  type JoinMod,
  type JoinView,
} from './joinSteps';

export type LiveState =
  | { kind: 'loading'; lastOkAt: number | null }
  | { kind: 'ok'; queriedAt: number; modsComplete: boolean }
  | { kind: 'error'; failure: LiveFailure; lastOkAt: number | null };

export interface ServerDrawerProps {
  server: ServerRow;
  // What this machine lacks to join: the join explains it and starts nothing (a missing Steam
  // helper only for a server that needs mods).
  setup?: SetupProblem | null;
  // The servers screen says that problem above the list: the panel points to it in a line.
  setupSaidAbove?: boolean;
  onClose(): void;
  onToggleFavorite(row: ServerRow): void;
  onJoined(): void;
  onLiveAnswer(summary: ServerRow): void;
}

export const copiedMs = 1500;

const statusInfo: Record<ModDiffStatus, { label: string; state: string; icon: IconName }> = {
  ok: { label: 'Installed', state: '', icon: 'check' },
  missing: { label: 'Missing', state: 'missing', icon: 'download' },
  unknown: { label: 'Unverified', state: 'unverified', icon: 'refresh' },
  outdated: { label: 'Outdated', state: 'update', icon: 'refresh' },
};

const toGetText = (n: number) => (n === 1 ? '1 mod to download' : `${n} mods to download`);

function lastOk(state: LiveState): number | null {
  return state.kind === 'ok' ? state.queriedAt : state.lastOkAt;
}

async function copyText(text: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(text);
  } catch {
    // The web view may refuse the clipboard interface; the older copy command still works there.
    const area = document.createElement('textarea');
    area.value = text;
    area.setAttribute('readonly', '');
    area.style.position = 'fixed';
    area.style.opacity = '0';
    document.body.appendChild(area);
    area.select();
    try {
      document.execCommand('copy');
    } finally {
      area.remove();
    }
  }
}

function LiveBar({ state, onRefresh }: { state: LiveState; onRefresh(): void }) {
  const now = useNow();
  const nowSecs = now / 1000;
  const loading = state.kind === 'loading';
  const last = state.kind === 'error' ? state.lastOkAt : null;
  return (
    <div className={`livebar livebar--${state.kind}`}>
      <span className="livebar__dot" aria-hidden="true" />
      <span className="livebar__text" aria-live="polite">
        {state.kind === 'loading' && 'Querying server…'}
        {state.kind === 'ok' && (
          <>
            Live · Queried <span className="livebar__when">{formatAge(nowSecs - state.queriedAt)}</span>
          </>
        )}
        {state.kind === 'error' && (
          <>
            <span className="livebar__err">{state.failure.headline}</span> {state.failure.todo}
            {last !== null && <span className="muted"> · last answer {formatAge(nowSecs - last)}</span>}
          </>
        )}
      </span>
      {state.kind === 'error' && state.failure.detail !== null && <Details float>{state.failure.detail}</Details>}
      <button
        type="button"
        className="btn btn--sm livebar__btn"
        title="Query this server now (players, ping, mods)"
        aria-busy={loading}
        // Not `disabled`: the button keeps the focus while the query runs, and the drawer's
        // scrolling body always holds something a keyboard can reach.
        aria-disabled={loading}
        onClick={() => {
          if (!loading) onRefresh();
        }}
      >
        <Icon name="refresh" size={13} className={`refresh__icon${loading ? ' is-spinning' : ''}`} />
        {state.kind === 'error' ? 'Retry' : 'Refresh'}
      </button>
    </div>
  );
}

function DiffSection({
  diff,
  diffError,
  live,
  server,
}: {
  diff: ModDiff | null;
  diffError: string | null;
  live: LiveState;
  server: ServerRow;
}) {
  const count = (status: ModDiffStatus) => diff?.entries.filter((entry) => entry.status === status).length ?? 0;
  return (
    <section className="drawer__section" aria-labelledby="mods-h">
      <div className="drawer__sectionhead">
        <h3 id="mods-h" className="section-title">
          Mods {diff && <span className="section-title__count">{diff.entries.length}</span>}
        </h3>
        {diff && diff.entries.length > 0 && (
          <span className="diff-summary__total">
            {diff.ready ? (
              <span className="status status--ok">All installed</span>
            ) : diff.downloadBytes === null ? (
              // Steam tells a mod's size only once it downloads it.
              toGetText(diff.entries.length - count('ok'))
            ) : (
              <>
                Download <b>{formatBytes(diff.downloadBytes)}</b>
              </>
            )}
          </span>
        )}
      </div>
      {diffError !== null && (
        <p className="error" role="alert">
          Could not check mods: {diffError}
        </p>
      )}
      {live.kind === 'ok' && !live.modsComplete && (
        <p className="empty-inline muted">
          Mod list could not be verified. Joining is blocked until a complete live list is available.
        </p>
      )}
      {diff === null && diffError === null && (
        <ul className="difflist" aria-label="Checking installed mods">
          {[70, 55, 82, 46].map((width) => (
            <li key={width} className="difflist__item">
              <span className="skeleton skeleton--dot" />
              <span className="skeleton" style={{ width: `${width}%` }} />
              <span className="skeleton" style={{ width: 40 }} />
            </li>
          ))}
        </ul>
      )}
      {diff !== null && diff.entries.length > 0 && (
        <div className="diff-summary">
          <span className="dchip dchip--ok">
            <Icon name="check" size={12} />
            {count('ok')} ready
          </span>
          <span className="dchip dchip--missing">
            <Icon name="download" size={12} />
            {count('missing')} missing
          </span>
          {count('unknown') > 0 && <span className="dchip">{count('unknown')} unverified</span>}
          <span className="dchip dchip--outdated">
            <Icon name="refresh" size={12} />
            {count('outdated')} outdated
          </span>
        </div>
      )}
      {diff !== null && diff.entries.length === 0 && (
        <p className="empty-inline muted">
          {server.modsComplete ? 'Vanilla server — no mods required.' : 'Mod list is not verified.'}
        </p>
      )}
      {diff !== null && diff.entries.length > 0 && (
        <ul className="difflist">
          {diff.entries.map((entry) => {
            const info = statusInfo[entry.status] ?? statusInfo.unknown;
            return (
              <li key={entry.workshopId} className={`difflist__item difflist__item--${entry.status}`}>
                <span
                  className={`dstatus dstatus--${entry.status}`}
                  role="img"
                  aria-label={info.label}
                  title={info.label}
                >
                  <Icon name={info.icon} size={12} />
                </span>
                <span className="difflist__main">
                  <span className="difflist__name" title={entry.workshopId}>
                    {entry.name}
                  </span>
                  {entry.status !== 'ok' && (
                    <span className={`difflist__state difflist__state--${entry.status}`}>{info.state}</span>
                  )}
                </span>
                <span className="difflist__size">{formatBytes(entry.sizeBytes)}</span>
              </li>
            );
          })}
        </ul>
      )}
    </section>
  );
}

export function ServerDrawer({
  server,
  setup = null,
  setupSaidAbove = false,
  onClose,
  onToggleFavorite,
  onJoined,
  onLiveAnswer,
}: ServerDrawerProps) {
  const operation = useUiStore((state) => state.operation);
  const gameClosedJoinId = useUiStore((state) => state.gameClosedJoinId);
  const gameRunning = useUiStore((state) => state.gameRunning);
  const [live, setLive] = useState<LiveState>({ kind: 'loading', lastOkAt: null });
  const [diff, setDiff] = useState<ModDiff | null>(null);
  const [diffError, setDiffError] = useState<string | null>(null);
  const [password, setPassword] = useState('');
  const [view, setView] = useState<JoinView>(idleView);
  const [copied, setCopied] = useState(false);
  const liveCounter = useRef(0);
  const diffCounter = useRef(0);
  const shownId = useRef(server.id);
  // The operation that was current when this panel's join began belongs to an earlier join.
  const ignoredOperation = useRef<string | null>(null);
  const closeRef = useRef<HTMLButtonElement>(null);
  // In a low window the join's progress scrolls in its own region, which the keyboard reaches too.
  const [progressArea] = useScrollFocus<HTMLDivElement>();
  const opener = useRef<Element | null>(null);
  const handlers = useLatest({ onLiveAnswer, onJoined });

  // The asking alone, for the panel's opening, whose state is already clean; requestDiff and
  // liveQuery also clear what the answer replaces.
  const askDiff = useCallback((serverId: string) => {
    diffCounter.current += 1;
    const ticket = diffCounter.current;
    client.modDiff(serverId).then(
      (answer) => {
        if (ticket === diffCounter.current && shownId.current === serverId) setDiff(answer);
      },
      (failure: unknown) => {
        if (ticket === diffCounter.current && shownId.current === serverId) setDiffError(errorText(failure));
      },
    );
  }, []);

  const requestDiff = useCallback(
    (serverId: string, keep: boolean) => {
      if (!keep) setDiff(null);
      setDiffError(null);
      askDiff(serverId);
    },
    [askDiff],
  );

  const askLive = useCallback(
    (serverId: string) => {
      liveCounter.current += 1;
      const ticket = liveCounter.current;
      client.refreshServer(serverId).then(
        (answer) => {
          if (ticket !== liveCounter.current || shownId.current !== serverId) return;
          setLive({ kind: 'ok', queriedAt: answer.queriedAt, modsComplete: answer.modsComplete });
          handlers.current.onLiveAnswer(answer.summary);
          requestDiff(serverId, true);
        },
        (failure: unknown) => {
          if (ticket !== liveCounter.current || shownId.current !== serverId) return;
          setLive((state) => ({ kind: 'error', failure: liveFailure(failure), lastOkAt: lastOk(state) }));
        },
      );
    },
    [requestDiff, handlers],
  );

  const liveQuery = useCallback(
    (serverId: string) => {
      setLive((state) => (state.kind === 'loading' ? state : { kind: 'loading', lastOkAt: lastOk(state) }));
      askLive(serverId);
    },
    [askLive],
  );

  // The element that had the focus before the panel appeared gets it back when the panel goes;
  // read before the panel moves the focus to its close button.
  useLayoutEffect(() => {
    const active = document.activeElement;
    opener.current = active && active !== document.body ? active : null;
    return () => {
      const target = opener.current;
      if (target instanceof HTMLElement && target.isConnected) target.focus();
    };
  }, []);

  // Another server shown starts from a clean panel, set while rendering, so no frame shows the
  // last server's join, password or live answer.
  const [panelOf, setPanelOf] = useState(server.id);
  if (panelOf !== server.id) {
    setPanelOf(server.id);
    setView(idleView);
    setPassword('');
    setCopied(false);
    setLive({ kind: 'loading', lastOkAt: null });
    setDiff(null);
    setDiffError(null);
  }

  // Opening, and every change of the server shown.
  useLayoutEffect(() => {
    shownId.current = server.id;
    ignoredOperation.current = null;
    askDiff(server.id);
    askLive(server.id);
    closeRef.current?.focus();
    return () => {
      // Answers still under way for this server are dropped.
      liveCounter.current += 1;
      diffCounter.current += 1;
    };
  }, [server.id, askDiff, askLive]);

  useEffect(() => {
    const off = subscribe('mods-updated', () => requestDiff(shownId.current, true));
    return off;
  }, [requestDiff]);

  useEffect(() => {
    if (!isJoinOf(operation, server.id) || operation.operationId === ignoredOperation.current) return;
    setView((current) => followOperation(current, operation, diff));
  }, [operation, diff, server.id]);

  useEffect(() => {
    if (!copied) return undefined;
    const timer = setTimeout(() => setCopied(false), copiedMs);
    return () => clearTimeout(timer);
  }, [copied]);

  const operationRuns = operation !== null && operation.state === 'running';
  // A join refused because DayZ ran has nothing left to say once the game has gone.
  const shown = refusedForGame(view) && gameRunning === false ? idleView : view;
  const joinRunsHere = shown.phase === 'running';
  const otherOperationRuns = operationRuns && !isJoinOf(operation, server.id);
  // While DayZ runs a join can only be refused: the button says so and offers none.
  const gameRuns = gameRunning === true && !joinRunsHere;
  const needsPassword = server.password && password === '';
  const label = joinButtonLabel({
    diff,
    view: shown,
    joinRunsHere,
    otherOperationRuns,
    gameRuns,
    lastJoin: shown.phase === 'error' ? 'failed' : shown.phase === 'done' ? 'succeeded' : 'none',
    formatBytes,
  });
  // A machine without Steam or DayZ is told before anything starts, and one without a working
  // Steam helper for a server that needs mods; a join already running here keeps its own label.
  const needsMods = server.modCount > 0 || (diff !== null && diff.entries.length > 0);
  const blocked = setup !== null && !joinRunsHere && (!needsHelper(setup) || needsMods);
  const disabled = diff === null || joinRunsHere || otherOperationRuns || gameRuns || needsPassword || blocked;
  // The banner leaves a join shown here to this panel, so its cancel is here too.
  const cancellable =
    joinRunsHere &&
    operation !== null &&
    isJoinOf(operation, server.id) &&
    operation.state === 'running' &&
    operation.cancellable;
  const [cancelling, setCancelling] = useState(false);
  const cancel = () => {
    if (!operation || cancelling) return;
    setCancelling(true);
    client
      .cancelOperation(operation.operationId)
      .catch((failure: unknown) => useUiStore.getState().pushInfoToast(errorText(failure), 'error'))
      .finally(() => setCancelling(false));
  };

  const join = () => {
    if (operationRuns || disabled) return;
    const serverId = server.id;
    const mods = modsToDownload(diff);
    ignoredOperation.current = operation?.operationId ?? null;
    setView({ phase: 'running', stage: 'checking', message: 'Querying server', mods });
    client.joinServer(serverId, server.password ? password : undefined).then(
      (answer) => {
        if (shownId.current !== serverId) return;
        if (answer.launched) {
          setView((current) => ({
            phase: 'done',
            message: answer.message,
            mods: current.phase === 'idle' ? mods : current.mods,
          }));
          handlers.current.onJoined();
          requestDiff(serverId, true);
        } else {
          setView((current) => failedView(current, { text: answer.message, detail: null }, mods, answer.message));
        }
      },
      (failure: unknown) => {
        if (shownId.current === serverId)
          setView((current) => failedView(current, failureText(failure), mods, failure));
      },
    );
  };

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === 'Escape') {
      event.stopPropagation();
      event.preventDefault();
      onClose();
    }
  };

  // The join shown here finished and its game has closed since.
  const shownJoinId =
    shown.phase === 'done'
      ? (shown.operationId ?? (isJoinOf(operation, server.id) ? operation.operationId : null))
      : null;
  const gameClosed = shownJoinId !== null && shownJoinId === gameClosedJoinId;
  // The game this panel's join started runs: the notice of that join says so. Any other game
  // running is said once, with what joining this server needs (a join refused because of it is the
  // same fact).
  const connectedHere = shown.phase === 'done' && !gameClosed;
  const sayGameRuns = gameRuns && !connectedHere;
  const failure = shown.phase === 'error' && !(sayGameRuns && refusedForGame(shown)) ? shown : null;

  const link = joinLink(server.id);
  const joinIcon: IconName =
    shown.phase === 'error' && !gameRuns ? 'refresh' : gameRuns || diff === null || diff.ready ? 'play' : 'download';
  const nowLive = live.kind === 'ok' && !server.pingEstimated && server.pingMs !== null;

  return (
    <section className="drawer" role="dialog" aria-labelledby="drawer-title" onKeyDown={onKeyDown}>
      <header className="drawer__head">
        <div className="drawer__band" aria-hidden="true" />
        <div className="drawer__headrow">
          <div className="drawer__titles">
            <div className="drawer__eyebrow">
              <MapTag map={server.map} />
              <span className="tag tag--view">{server.firstPersonOnly ? 'FPP' : 'TPP'}</span>
              {server.country && <span className="tag">{server.country}</span>}
            </div>
            <h2 id="drawer-title" className="drawer__title">
              {server.name}
            </h2>
            <div className="drawer__sub">
              <span className="mono">{server.id}</span>
            </div>
          </div>
          <button ref={closeRef} type="button" className="icon-btn" aria-label="Close details" onClick={onClose}>
            <Icon name="close" size={18} />
          </button>
        </div>
      </header>
      <div className="drawer__body">
        <LiveBar state={live} onRefresh={() => liveQuery(server.id)} />
        <dl className="kstats">
          <div className="kstat">
            <dt>
              <Icon name="users" size={13} /> Players
            </dt>
            <dd>
              <span className="kstat__big num">{server.players}</span>
              <span className="muted">/{server.maxPlayers}</span>
              {server.queue > 0 && <span className="tag tag--queue">+{server.queue} queue</span>}
              <span
                className={`pmeter pmeter--${fillLevel(server.players, server.maxPlayers)} kstat__meter`}
                aria-hidden="true"
              >
                <span className="pmeter__track">
                  <span
                    className="pmeter__fill"
                    style={{
                      width: `${server.maxPlayers > 0 ? Math.min(100, (server.players / server.maxPlayers) * 100) : 0}%`,
                    }}
                  />
                </span>
              </span>
            </dd>
          </div>
          <div className="kstat">
            <dt>
              <Icon name="globe" size={13} /> Ping
            </dt>
            <dd>
              <PingIndicator ms={server.pingMs} estimated={server.pingEstimated} />
              {nowLive && (
                <span className="tag tag--live" title="Measured just now with a live query">
                  live
                </span>
              )}
            </dd>
          </div>
          <div className="kstat">
            <dt>
              <Icon name="map" size={13} /> Map
            </dt>
            <dd>{mapDisplayName(server.map)}</dd>
          </div>
          <div className="kstat">
            <dt>
              <Icon name="clock" size={13} /> In-game time
            </dt>
            <dd className="num">{server.timeOfDay}</dd>
          </div>
        </dl>
        <dl className="facts">
          <div className="fact">
            <dt>Perspective</dt>
            <dd>{server.firstPersonOnly ? 'First person only' : 'Third person'}</dd>
          </div>
          <div className="fact">
            <dt>Version</dt>
            <dd className="num">{server.version}</dd>
          </div>
          <div className="fact">
            <dt>BattlEye</dt>
            <dd>{server.battlEye ? 'Enabled' : <span className="status status--outdated">Disabled</span>}</dd>
          </div>
          <div className="fact">
            <dt>Password</dt>
            <dd>{server.password ? 'Required' : 'None'}</dd>
          </div>
        </dl>
        <DiffSection diff={diff} diffError={diffError} live={live} server={server} />
      </div>
      <footer className="drawer__foot">
        {server.password && (
          <label className="field field--block">
            <span className="field__label">Server password</span>
            <input
              className="control"
              type="password"
              autoComplete="off"
              value={password}
              onChange={(event) => setPassword(event.target.value)}
              onKeyDown={(event) => {
                if (event.key === 'Enter') {
                  event.preventDefault();
                  join();
                }
              }}
            />
          </label>
        )}
        <div className="sr-only" aria-live="polite">
          {runningText(shown)}
        </div>
        <div className="drawer__progress" aria-label="Join" role="group" ref={progressArea}>
          {shown.phase !== 'idle' && showsSteps(shown) && <JoinSteps view={shown} />}
          {cancellable && (
            <p id="drawer-cancel-note" className="muted small">
              Cancel stops launcher preparation. Steam may continue its download queue.
            </p>
          )}
          {failure !== null && (
            <div className="notice notice--error drawer__failure" role="alert">
              <p>
                <Icon name="close" /> <b>Could not join.</b> {failure.message}
              </p>
              {failure.detail != null && <Details>{failure.detail}</Details>}
            </div>
          )}
          {sayGameRuns && (
            <p className="notice notice--warn drawer__gamerun" role="status" id="drawer-game-note">
              <Icon name="play" /> Close DayZ to join this server.
            </p>
          )}
          {shown.phase === 'done' &&
            (gameClosed ? (
              <p className="notice drawer__closed" role="status">
                <Icon name="check" /> DayZ has closed. Your time on this server is counted in Stats.
              </p>
            ) : (
              <p className="notice notice--ok" role="status">
                <Icon name="check" /> DayZ is running. Server connection is handled by the game and is not confirmed by
                Skelvane.
              </p>
            ))}
        </div>
        {blocked && (
          <div className="notice notice--warn drawer__setup" role="note" id="drawer-setup-note">
            {setupSaidAbove ? (
              <SetupPointer problem={setup} />
            ) : (
              <SetupWords problem={setup} buttonClass="btn btn--sm" />
            )}
          </div>
        )}
        {/* The main button and, while a join runs here, its Cancel: both in the fixed foot. */}
        <div className="drawer__joinrow">
          <button
            type="button"
            className={`btn btn--primary btn--cta${joinRunsHere ? ' is-busy' : ''}`}
            aria-busy={joinRunsHere}
            aria-describedby={blocked ? 'drawer-setup-note' : sayGameRuns ? 'drawer-game-note' : undefined}
            disabled={disabled}
            onClick={join}
          >
            <Icon name={blocked ? 'alert' : joinIcon} size={16} />
            {blocked ? setupTexts[setup].join : label}
          </button>
          {cancellable && (
            <button
              type="button"
              className="btn drawer__cancel"
              aria-label="Cancel preparation"
              disabled={cancelling}
              aria-describedby="drawer-cancel-note"
              onClick={cancel}
            >
              Cancel
            </button>
          )}
        </div>
        <div className="drawer__actions">
          <button
            type="button"
            className="icon-btn"
            aria-pressed={server.favorite}
            aria-label={server.favorite ? 'Remove from favorites' : 'Add to favorites'}
            onClick={() => onToggleFavorite(server)}
          >
            <span className={server.favorite ? 'star star--on' : 'star'}>
              <Icon name={server.favorite ? 'star' : 'starOutline'} size={18} />
            </span>
          </button>
          <button
            type="button"
            className="btn btn--grow"
            title={link}
            onClick={() => {
              void copyText(link).then(() => setCopied(true));
            }}
          >
            <Icon name="link" size={14} />
            {copied ? 'Copied!' : 'Copy join link'}
          </button>
        </div>
        <div className="sr-only" aria-live="polite">
          {copied ? 'Share link copied to clipboard' : ''}
        </div>
      </footer>
    </section>
  );
}

function failedView(
  current: JoinView,
  told: { text: string; detail: string | null },
  mods: JoinMod[],
  failure: unknown,
): JoinView {
  // The operation's last event may have ended the view already, with the step that failed.
  const code = errorCode(failure);
  if (current.phase === 'error')
    return { ...current, message: told.text, detail: told.detail, code: current.code ?? code };
  const stage = current.phase === 'running' ? current.stage : 'checking';
  const kept = current.phase === 'idle' ? mods : current.mods;
  const at = failedAt(stage, failure);
  return { phase: 'error', stage, message: told.text, detail: told.detail, mods: kept, at, code };
}
