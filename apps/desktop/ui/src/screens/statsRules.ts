// The stats screen's figures, computed from the whole list of rows.
import type { PlayStatsRow } from '../api/types';

export const topCount = 10;

export interface StatsSummary {
  totalSecs: number;
  sessions: number;
  servers: number;
  latest: PlayStatsRow | null;
  top: PlayStatsRow[];
  longest: number;
}

export function summarizeStats(rows: readonly PlayStatsRow[]): StatsSummary {
  let latest: PlayStatsRow | null = null;
  for (const row of rows) if (latest === null || row.lastPlayed > latest.lastPlayed) latest = row;
  // A stable sort keeps rows of equal totals in the back end's order.
  const top = [...rows].sort((a, b) => b.totalSecs - a.totalSecs).slice(0, topCount);
  return {
    totalSecs: rows.reduce((sum, row) => sum + row.totalSecs, 0),
    sessions: rows.reduce((sum, row) => sum + row.sessions, 0),
    servers: rows.length,
    latest,
    top,
    longest: top[0]?.totalSecs || 1,
  };
}

// Every bar is at least 2 % wide; the longest fills the track.
export function barPercent(totalSecs: number, longest: number): number {
  return Math.max(2, (totalSecs / longest) * 100);
}
