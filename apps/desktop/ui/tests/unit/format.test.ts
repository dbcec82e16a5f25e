import { describe, expect, it } from 'vitest';
import {
  fillLevel,
  formatAge,
  formatAgeShort,
  formatBytes,
  formatCount,
  formatDate,
  formatDaysAgo,
  formatHours,
  formatPlayTime,
  formatTimeSince,
  joinLink,
  mapDisplayName,
  mapHue,
  pingTier,
} from '../../src/format/format';

const now = Date.parse('2026-03-05T12:00:00Z');
const daysAgo = (days: number) => new Date(now - days * 86_400_000).toISOString();

describe('formatBytes', () => {
  it.each([
    ['null', null, '—'],
    ['undefined', undefined, '—'],
    ['zero', 0, '0 B'],
    ['last plain byte count', 1023, '1023 B'],
    ['first kilobyte', 1024, '1.0 KB'],
    ['one decimal', 1536, '1.5 KB'],
    ['no decimal from 100', 102400, '100 KB'],
    ['just under 99.95 stays 99.9', 99.9 * 1024, '99.9 KB'],
    ['99.95 rounds up but keeps its decimal', 99.96 * 1024, '100.0 KB'],
    ['just under a megabyte stays in KB', 1048575, '1024 KB'],
    ['megabytes', 5 * 1024 ** 2, '5.0 MB'],
    ['terabyte is the largest unit', 2 ** 50, '1024 TB'],
  ])('%s', (_name, bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });
});

describe('formatHours', () => {
  it.each([
    [0, '0 h'],
    [7200, '2 h'],
    [5400, '1.5 h'],
    [3599, '1.0 h'],
    [35999, '10.0 h'],
    [37800, '11 h'],
    [26280, '7.3 h'],
    [18000, '5 h'],
    [72000, '20 h'],
    [10.5 * 3600, '11 h'],
  ])('%d seconds is %s', (seconds, text) => {
    expect(formatHours(seconds)).toBe(text);
  });
});

describe('formatPlayTime', () => {
  // A short session was "0.0 h"; under an hour the time is never rounded up to the next unit.
  it.each([
    [0, '0 s'],
    [42.7, '42 s'],
    [59, '59 s'],
    [60, '1 min'],
    [179, '2 min'],
    [3599, '59 min'],
    [3600, '1 h'],
    [5400, '1.5 h'],
    [37800, '11 h'],
    [Number.NaN, '—'],
  ])('%d seconds is %s', (seconds, text) => {
    expect(formatPlayTime(seconds)).toBe(text);
  });
});

describe('formatAge', () => {
  it.each([
    [-5, 'just now'],
    [2.9, 'just now'],
    [3, '3 s ago'],
    [59.9, '59 s ago'],
    [61, '1 min ago'],
    [3599, '59 min ago'],
    [3600, '1 h ago'],
    [86399, '23 h ago'],
    [86400 * 3, '3 d ago'],
  ])('%d seconds is %s', (seconds, text) => {
    expect(formatAge(seconds)).toBe(text);
  });
});

describe('formatAgeShort', () => {
  it.each([
    [-4, '0s ago'],
    [59.6, '60s ago'],
    [60, '1m ago'],
    [7200, '2h ago'],
    [86400 * 2, '2d ago'],
  ])('%d seconds is %s', (seconds, text) => {
    expect(formatAgeShort(seconds)).toBe(text);
  });
});

describe('formatTimeSince', () => {
  it.each([
    ['null', null, 'Never'],
    ['empty', '', 'Never'],
    ['unreadable', 'yesterday-ish', '—'],
    ['two hours', new Date(now - 7200_000).toISOString(), '2h ago'],
  ])('%s', (_name, time, text) => {
    expect(formatTimeSince(time, now)).toBe(text);
  });
});

describe('formatDaysAgo', () => {
  it.each([
    ['null', null, 'Never'],
    ['empty', '', 'Never'],
    ['unreadable', 'not a time', '—'],
    ['future', daysAgo(-3), 'Today'],
    ['same day', daysAgo(0.5), 'Today'],
    ['one day', daysAgo(1), 'Yesterday'],
    ['29 days', daysAgo(29), '29 days ago'],
    ['30 days', daysAgo(30), '1 month ago'],
    ['59 days', daysAgo(59), '1 month ago'],
    ['60 days', daysAgo(60), '2 months ago'],
    ['362 days: twelve months, zero years', daysAgo(362), '1 year ago'],
    ['730 days', daysAgo(730), '2 years ago'],
  ])('%s', (_name, time, text) => {
    expect(formatDaysAgo(time, now)).toBe(text);
  });
});

describe('formatDate', () => {
  it.each([
    ['null', null, 'Never'],
    ['empty', '', 'Never'],
    ['unreadable', 'soon', '—'],
    ['English locale', '2026-03-05T12:00:00Z', 'Mar 5, 2026'],
  ])('%s', (_name, time, text) => {
    expect(formatDate(time, 'en-US')).toBe(text);
  });

  // Formatters are kept per locale: one asked first must not answer for another.
  it('writes each locale in its own form, in any order', () => {
    const time = '2026-03-05T12:00:00Z';
    expect([formatDate(time, 'de-DE'), formatDate(time, 'en-US'), formatDate(time, 'de-DE')]).toEqual([
      '5. März 2026',
      'Mar 5, 2026',
      '5. März 2026',
    ]);
    expect([formatCount(12345, 'de-DE'), formatCount(12345, 'en-US')]).toEqual(['12.345', '12,345']);
  });
});

describe('map names and hues', () => {
  it.each([
    ['ChernarusPlus', 'Chernarus', 98],
    ['ENOCH', 'Livonia', 145],
    ['takistanplus', 'Takistan', 38],
    ['pripyat', 'pripyat', 147],
    ['abc', 'abc', 234],
  ])('%s', (map, name, hue) => {
    expect(mapDisplayName(map)).toBe(name);
    expect(mapHue(map)).toBe(hue);
  });

  it('hashes a character outside the basic plane by its high surrogate, once', () => {
    // One code point, so one step: (0 * 31 + 0xd83d) mod 360.
    expect(mapHue('\u{1F600}')).toBe(0xd83d % 360);
  });
});

describe('pingTier', () => {
  it.each([
    [0, 4, 'Excellent'],
    [59, 4, 'Excellent'],
    [60, 3, 'Good'],
    [119, 3, 'Good'],
    [120, 2, 'Fair'],
    [199, 2, 'Fair'],
    [200, 1, 'Poor'],
  ])('%d ms', (ms, level, label) => {
    expect(pingTier(ms)).toEqual({ level, label });
  });

  it('gives nothing for an unmeasured ping', () => {
    expect(pingTier(null)).toBeNull();
  });
});

describe('fillLevel', () => {
  it.each([
    [29, 100, 'low'],
    [30, 100, 'mid'],
    [79, 100, 'mid'],
    [80, 100, 'high'],
    [100, 100, 'full'],
    [120, 100, 'full'],
    [5, 0, 'low'],
    [5, -1, 'low'],
  ])('%d of %d', (players, max, level) => {
    expect(fillLevel(players, max)).toBe(level);
  });
});

describe('joinLink', () => {
  it('puts the server id into the path unchanged', () => {
    const link = new URL(joinLink('1.2.3.4:2302', 'play.example'));
    expect(link.protocol).toBe('https:');
    expect(link.pathname).toBe('/join/1.2.3.4:2302');
  });

  // Without a real join host the link must be one the desktop program opens: its registered
  // scheme, in the form its join-link parser reads.
  it.each([
    ['1.2.3.4:2302', 'skelvane-preview://join/1.2.3.4:2302'],
    ['[2001:db8::1]:2302', 'skelvane-preview://join/[2001:db8::1]:2302'],
  ])('gives the program’s own scheme for %s when no host is named', (id, link) => {
    expect(joinLink(id)).toBe(link);
  });
});
