// Play statistics: figures and the ten servers with the most time played.
import { useEffect, useState } from 'react';
import { client } from '../api/commands';
import { errorText } from '../api/errors';
import { listenFor } from '../api/events';
import type { PlayStatsRow } from '../api/types';
import { StatCard } from '../components/display';
import { formatCount, formatDate, formatPlayTime, formatTimeSince } from '../format/format';
import { barPercent, summarizeStats } from './statsRules';

export function StatsScreen() {
  const [rows, setRows] = useState<PlayStatsRow[] | null>(null);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let alive = true;
    const load = () =>
      client.playStats().then(
        (answer) => {
          if (!alive) return;
          setRows(answer);
          setError(null);
        },
        (failure: unknown) => {
          if (alive) setError(errorText(failure));
        },
      );
    void load();
    const off = listenFor('session-ended', () => void load());
    return () => {
      alive = false;
      off();
    };
  }, []);

  const summary = rows && rows.length > 0 ? summarizeStats(rows) : null;
  return (
    <div className="screen screen--padded stats-screen">
      <header className="screen__head">
        <h1 className="screen__title">Stats</h1>
      </header>
      {error !== null && (
        <p className="error" role="alert">
          Failed to load stats: {error}
        </p>
      )}
      {rows === null && error === null && <p className="muted">Loading…</p>}
      {rows !== null && rows.length === 0 && (
        <p className="muted">No play sessions recorded yet. Join a server to start tracking.</p>
      )}
      {summary !== null && (
        <>
          <div className="cards">
            <StatCard label="Total played" value={formatPlayTime(summary.totalSecs)} />
            <StatCard label="Sessions" value={formatCount(summary.sessions)} />
            <StatCard label="Servers played" value={summary.servers} />
            {summary.latest !== null && (
              <StatCard
                label="Last played"
                value={formatTimeSince(summary.latest.lastPlayed)}
                hint={summary.latest.serverName}
              />
            )}
          </div>
          <section className="panel" aria-labelledby="top-servers-h">
            <h2 id="top-servers-h" className="section-title">
              Top servers by time played
            </h2>
            <ol className="bars">
              {summary.top.map((row) => (
                <li key={row.serverId} className="bars__item">
                  <div className="bars__label">
                    <span className="truncate" title={row.serverName}>
                      {row.serverName}
                    </span>
                    <span className="muted small">
                      {row.sessions === 1 ? '1 session' : `${formatCount(row.sessions)} sessions`} · last{' '}
                      {formatDate(row.lastPlayed)}
                    </span>
                  </div>
                  <div className="bars__track" aria-hidden="true">
                    <div className="bars__fill" style={{ width: `${barPercent(row.totalSecs, summary.longest)}%` }} />
                  </div>
                  <div className="bars__value">{formatPlayTime(row.totalSecs)}</div>
                </li>
              ))}
            </ol>
          </section>
        </>
      )}
    </div>
  );
}
