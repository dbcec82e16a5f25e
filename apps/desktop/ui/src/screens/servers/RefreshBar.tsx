// The servers screen's header line: snapshot size and age, the last check, and the refresh button.
import type { SnapshotStatus } from '../../api/types';
import { Details } from '../../components/Details';
import { useNow } from '../../components/display';
import { Icon } from '../../components/Icon';
import { cacheNotSaved, listFailure } from '../../format/failures';
import { formatAge, formatClock, formatCount } from '../../format/format';
import { useUiStore } from '../../stores/uiStore';
import './refreshBar.css';

// The page's automatic refresh period, in minutes, as the back end runs it.
export const autoRefreshMinutes = 2;

export function isApplePlatform(): boolean {
  const platform = typeof navigator === 'undefined' ? '' : `${navigator.platform} ${navigator.userAgent}`;
  return /Mac|iPhone|iPad/.test(platform);
}

export interface RefreshBarProps {
  info: SnapshotStatus | null;
  refreshing: boolean;
  error: string | null;
  // The server list address set in Settings, null for the built-in one.
  customAddress?: string | null;
  onRefresh(): void;
}

export function RefreshBar({ info, refreshing, error, customAddress = null, onRefresh }: RefreshBarProps) {
  // The age stands still while another screen covers the list.
  const now = useNow(
    1000,
    useUiStore((state) => state.screen === 'servers'),
  );
  const built = info ? formatClock(info.generatedAt * 1000) : '…';
  const last = info?.lastCheckedAt ? formatClock(info.lastCheckedAt * 1000) : 'never';
  const keys = isApplePlatform() ? 'F5 / ⌘R' : 'F5 / Ctrl+R';
  const offline = info?.source === 'cache' || info?.source === 'file';
  const failure = listFailure(info, error, customAddress);
  const notSaved = cacheNotSaved(info);

  const since = info ? <span className="refresh__when">{formatAge(now / 1000 - info.generatedAt)}</span> : null;
  let age;
  if (refreshing) age = 'Checking for a newer list…';
  else if (info?.source === 'empty') age = failure !== null ? 'Server list not loaded' : 'Fetching the server list…';
  else if (info && failure !== null) {
    // The list in use stays: it says which one it is (the offline copy, or the last one fetched)
    // and since when.
    age = (
      <>
        <span className="refresh__part">
          {offline ? 'Offline copy' : 'Last good list'}, made {since}
        </span>{' '}
        <span className="refresh__part">· Last check {last}</span>
      </>
    );
  } else if (info) {
    // An offline copy is named as the failure's line names it, in as few words: beside the drawer
    // the three parts share two or three short lines.
    age = (
      <>
        <span className="refresh__part">{offline ? <>Offline copy, made {since}</> : <>Data produced {since}</>}</span>{' '}
        <span className="refresh__part">· Last check {last}</span>{' '}
        <span className="refresh__part">· auto every {autoRefreshMinutes} min</span>
      </>
    );
  } else age = '…';
  // No count for a list that is not there: "0 servers" would read as an empty list, "… servers" as
  // one on its way.
  const counted = info !== null && info.source !== 'empty';

  return (
    <div className="refresh">
      <div className="refresh__text">
        <span className="refresh__line">
          {counted && (
            <span className="screen__meta">
              <span className="num">{formatCount(info.total)}</span> servers
            </span>
          )}
          <span className="refresh__age" title={`Snapshot built ${built} · last checked ${last}`}>
            {age}
          </span>
        </span>
        {info?.scope === 'populated' && (
          <span className="refresh__age">
            Preview lists servers with players at discovery time. Empty servers are not included.
          </span>
        )}
        {failure !== null && !refreshing && info?.source !== 'empty' && (
          <span className="refresh__problem" role="alert">
            <Icon name="alert" size={12} />
            <span>
              Could not update the list: {failure.why}.{customAddress !== null && ` ${failure.todo}`}
            </span>
            {failure.detail !== null && <Details float>{failure.detail}</Details>}
          </span>
        )}
        {notSaved !== null && !refreshing && (
          <span className="refresh__problem refresh__problem--warn" role="status">
            <Icon name="alert" size={12} />
            <span>The list is new, but it could not be kept for offline starts.</span>
            <Details float>{notSaved}</Details>
          </span>
        )}
      </div>
      <button
        type="button"
        className={`btn refresh__btn${refreshing ? ' is-busy' : ''}`}
        aria-busy={refreshing}
        aria-disabled={refreshing}
        aria-keyshortcuts="F5 Control+R Meta+R"
        title={`Refresh the server list (${keys})`}
        onClick={onRefresh}
      >
        <Icon name="refresh" className={`refresh__icon${refreshing ? ' is-spinning' : ''}`} />
        <span className="refresh__btn-text">{refreshing ? 'Refreshing…' : error !== null ? 'Retry' : 'Refresh'}</span>
        <kbd className="refresh__kbd" aria-hidden="true">
          F5
        </kbd>
      </button>
    </div>
  );
}
