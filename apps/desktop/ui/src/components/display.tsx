// Small display pieces shared by the server grid, the server drawer and the figure cards.
import { useEffect, useRef, useState, type CSSProperties, type ReactNode } from 'react';
import { fillLevel, mapDisplayName, mapHue, pingTier } from '../format/format';

export function MapTag({ map }: { map: string }) {
  const style = { '--map-h': String(mapHue(map)) } as CSSProperties;
  return (
    <span className="maptag" style={style}>
      <span className="maptag__dot" aria-hidden="true" />
      {mapDisplayName(map)}
    </span>
  );
}

export function PingBars({ level }: { level: number }) {
  return (
    <svg className="ping__bars" viewBox="0 0 14 12" width="14" height="12" aria-hidden="true">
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

export function PingIndicator({ ms, estimated = false }: { ms: number | null; estimated?: boolean }) {
  const tier = pingTier(ms);
  if (ms === null || !tier) {
    return (
      <span className="ping ping--none" role="img" aria-label="Ping not measured" title="Not measured">
        <PingBars level={0} />
        <span aria-hidden="true">—</span>
      </span>
    );
  }
  const label = `${estimated ? 'Estimated ping about' : 'Ping'} ${ms} milliseconds, ${tier.label}`;
  return (
    <span
      className={`ping ping--${tier.level}`}
      role="img"
      aria-label={label}
      title={estimated ? `${tier.label} (estimated)` : tier.label}
    >
      <PingBars level={tier.level} />
      <span className="ping__ms" aria-hidden="true">
        {estimated ? '~' : ''}
        {ms}
      </span>
    </span>
  );
}

export function PlayersMeter({ players, maxPlayers, queue }: { players: number; maxPlayers: number; queue: number }) {
  const level = fillLevel(players, maxPlayers);
  const width = maxPlayers > 0 ? Math.min(100, (players / maxPlayers) * 100) : 0;
  return (
    <span className={`pmeter pmeter--${level}`} aria-hidden="true">
      <span className="pmeter__nums">
        <span className="pmeter__n">{players}</span>/<span className="pmeter__max">{maxPlayers}</span>
        {queue > 0 && <span className="pmeter__queue">+{queue}</span>}
      </span>
      <span className="pmeter__track">
        <span className="pmeter__fill" style={{ width: `${width}%` }} />
      </span>
    </span>
  );
}

export function StatCard({ label, value, hint }: { label: ReactNode; value: ReactNode; hint?: ReactNode }) {
  return (
    <div className="card">
      <div className="card__label">{label}</div>
      <div className="card__value">{value}</div>
      {hint !== undefined && hint !== null && <div className="card__hint muted">{hint}</div>}
    </div>
  );
}

// The current time, renewed while the component is shown, so age texts stay current.
// `active` false stops the clock (a screen hidden under another); it reads the time again as soon
// as it is active again.
export function useNow(intervalMs = 1000, active = true): number {
  const [now, setNow] = useState(() => Date.now());
  const stopped = useRef(false);
  useEffect(() => {
    if (!active) {
      stopped.current = true;
      return undefined;
    }
    if (stopped.current) {
      stopped.current = false;
      setNow(Date.now());
    }
    const timer = setInterval(() => setNow(Date.now()), intervalMs);
    return () => clearInterval(timer);
  }, [intervalMs, active]);
  return now;
}
