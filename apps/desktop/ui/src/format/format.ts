// Every size, time, age, ping and map text the page shows. Pure functions that never throw: an
// unreadable input gives a fixed placeholder.

const dash = '—';

export interface MapInfo {
  key: string;
  name: string;
  hue: number;
}

// Also the order of the map picker.
export const maps: readonly MapInfo[] = [
  { key: 'chernarusplus', name: 'Chernarus', hue: 98 },
  { key: 'enoch', name: 'Livonia', hue: 145 },
  { key: 'sakhal', name: 'Sakhal', hue: 198 },
  { key: 'namalsk', name: 'Namalsk', hue: 220 },
  { key: 'deerisle', name: 'Deer Isle', hue: 28 },
  { key: 'banov', name: 'Banov', hue: 52 },
  { key: 'esseker', name: 'Esseker', hue: 8 },
  { key: 'takistanplus', name: 'Takistan', hue: 38 },
  { key: 'pnw', name: 'Pacific NW', hue: 168 },
  { key: 'valning', name: 'Valning', hue: 262 },
  { key: 'iztek', name: 'Iztek', hue: 300 },
];

const mapsByKey = new Map(maps.map((map) => [map.key, map]));

const byteUnits = ['KB', 'MB', 'GB', 'TB'] as const;

export function formatBytes(bytes: number | null | undefined): string {
  if (bytes === null || bytes === undefined || !Number.isFinite(bytes)) return dash;
  if (bytes < 1024) return `${bytes} B`;
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < byteUnits.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return `${value >= 100 ? value.toFixed(0) : value.toFixed(1)} ${byteUnits[unit]}`;
}

export function formatHours(seconds: number): string {
  if (!Number.isFinite(seconds)) return dash;
  const hours = seconds / 3600;
  if (Number.isInteger(hours)) return `${hours} h`;
  if (hours >= 10) return `${Math.floor(hours + 0.5)} h`;
  return `${hours.toFixed(1)} h`;
}

// Time played: hours from one hour on, as formatHours writes them; a shorter time in whole minutes
// (or seconds, under a minute), so a short session is never shown as "0.0 h".
export function formatPlayTime(seconds: number): string {
  if (!Number.isFinite(seconds)) return dash;
  if (seconds >= 3600) return formatHours(seconds);
  const whole = Math.max(0, Math.floor(seconds));
  return whole < 60 ? `${whole} s` : `${Math.floor(whole / 60)} min`;
}

export function formatAge(seconds: number): string {
  if (!Number.isFinite(seconds)) return dash;
  const f = Math.max(0, Math.floor(seconds));
  if (f < 3) return 'just now';
  if (f < 60) return `${f} s ago`;
  if (f < 3600) return `${Math.floor(f / 60)} min ago`;
  if (f < 86400) return `${Math.floor(f / 3600)} h ago`;
  return `${Math.floor(f / 86400)} d ago`;
}

export function formatAgeShort(seconds: number): string {
  if (!Number.isFinite(seconds)) return dash;
  if (seconds < 60) return `${Math.max(0, Math.round(seconds))}s ago`;
  if (seconds < 3600) return `${Math.floor(seconds / 60)}m ago`;
  if (seconds < 86400) return `${Math.floor(seconds / 3600)}h ago`;
  return `${Math.floor(seconds / 86400)}d ago`;
}

// Milliseconds since the epoch of an ISO 8601 text, or NaN when it does not parse.
function parseTime(text: string): number {
  return Date.parse(text);
}

export function formatTimeSince(time: string | null | undefined, nowMs: number = Date.now()): string {
  if (time === null || time === undefined || time === '') return 'Never';
  const at = parseTime(time);
  if (Number.isNaN(at)) return dash;
  return formatAgeShort((nowMs - at) / 1000);
}

export function formatDaysAgo(time: string | null | undefined, nowMs: number = Date.now()): string {
  if (time === null || time === undefined || time === '') return 'Never';
  const at = parseTime(time);
  if (Number.isNaN(at)) return dash;
  const days = Math.floor((nowMs - at) / 86_400_000);
  if (days <= 0) return 'Today';
  if (days === 1) return 'Yesterday';
  if (days < 30) return `${days} days ago`;
  const months = Math.floor(days / 30);
  if (months < 12) return months === 1 ? '1 month ago' : `${months} months ago`;
  const years = Math.floor(days / 365);
  return years <= 1 ? '1 year ago' : `${years} years ago`;
}

// One formatter per locale, made once: toLocaleDateString and toLocaleString build a new one on
// every call, which cost about half a millisecond for each row of a table drawn.
function cachedFormatter<F>(make: (locale: string | undefined) => F): (locale: string | undefined) => F {
  const made = new Map<string | undefined, F>();
  return (locale) => {
    let formatter = made.get(locale);
    if (formatter === undefined) {
      formatter = make(locale);
      made.set(locale, formatter);
    }
    return formatter;
  };
}

const dateFormat = cachedFormatter(
  (locale) => new Intl.DateTimeFormat(locale, { year: 'numeric', month: 'short', day: 'numeric' }),
);
const countFormat = cachedFormatter((locale) => new Intl.NumberFormat(locale));

export function formatDate(time: string | null | undefined, locale?: string): string {
  if (time === null || time === undefined || time === '') return 'Never';
  const at = parseTime(time);
  if (Number.isNaN(at)) return dash;
  return dateFormat(locale).format(new Date(at));
}

export function formatCount(n: number, locale?: string): string {
  return countFormat(locale).format(n);
}

export function formatClock(epochMs: number, locale?: string): string {
  return new Date(epochMs).toLocaleTimeString(locale);
}

export function mapDisplayName(map: string): string {
  return mapsByKey.get(map.toLowerCase())?.name ?? map;
}

export function mapHue(map: string): number {
  const lower = map.toLowerCase();
  const known = mapsByKey.get(lower);
  if (known) return known.hue;
  let h = 0;
  for (const ch of lower) h = (h * 31 + ch.charCodeAt(0)) % 360;
  return h;
}

export interface PingTier {
  level: 1 | 2 | 3 | 4;
  label: 'Excellent' | 'Good' | 'Fair' | 'Poor';
}

export function pingTier(ms: number | null | undefined): PingTier | null {
  if (ms === null || ms === undefined || Number.isNaN(ms)) return null;
  if (ms < 60) return { level: 4, label: 'Excellent' };
  if (ms < 120) return { level: 3, label: 'Good' };
  if (ms < 200) return { level: 2, label: 'Fair' };
  return { level: 1, label: 'Poor' };
}

export type FillLevel = 'low' | 'mid' | 'high' | 'full';

export function fillLevel(players: number, maxPlayers: number): FillLevel {
  if (!(maxPlayers > 0)) return 'low';
  const ratio = players / maxPlayers;
  if (ratio >= 1) return 'full';
  if (ratio >= 0.8) return 'high';
  if (ratio >= 0.3) return 'mid';
  return 'low';
}

// The maker's web host for join pages, when a build names one. Without it the link is the
// program's own scheme, which the desktop program registers for the user and opens as a join: a
// friend with Skelvane installed can open it, where an address on no real host never could.
export const joinHost: string | null = null;
export const joinScheme = 'skelvane-preview';

// The server id goes into the path unchanged: whoever opens the link reads it back as typed.
export function joinLink(serverId: string, host: string | null = joinHost): string {
  return host === null ? `${joinScheme}://join/${serverId}` : `https://${host}/join/${serverId}`;
}
