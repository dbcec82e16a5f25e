// The player's words for a machine that is not perfect: a list that could not be loaded, Steam or
// DayZ missing, a Steam helper that cannot reach Steam. Green and "ready" only when the back end
// says so; raw texts only in the details.
import { describe, expect, it } from 'vitest';
import type { HelperView, SettingsView, SnapshotStatus, UpdateStatus } from '../../src/api/types';
import {
  emptyModsText,
  failureText,
  helperLine,
  listCondition,
  listFailure,
  liveFailure,
  needsHelper,
  setupProblem,
  setupSection,
  setupTexts,
  startupWarningText,
  updateFailure,
  updateStatusFailure,
} from '../../src/format/failures';
import { updateStatus } from '../browser/scriptedBridge';

const status = (over: Partial<SnapshotStatus> = {}): SnapshotStatus => ({
  scope: 'all',
  total: 0,
  generatedAt: 0,
  source: 'empty',
  lastCheckedAt: null,
  nextCheckAt: null,
  error: null,
  errorKind: null,
  ...over,
});

const view = (over: Partial<SettingsView> = {}): SettingsView => ({
  dayzPath: null,
  detectedDayzPath: '/home/p/.local/share/Steam/steamapps/common/DayZ',
  effectiveDayzPath: '/home/p/.local/share/Steam/steamapps/common/DayZ',
  dayzPathValid: true,
  profileName: '',
  extraLaunchArgs: '',
  snapshotUrl: null,
  steamAccount: null,
  steamAccounts: [],
  helperAvailable: true,
  steamFound: true,
  helper: { state: 'ready', code: null, detail: null },
  gameRunning: false,
  ...over,
});

describe('a server list that could not be loaded or updated', () => {
  it.each([
    ['unreachable', 'Could not reach server list: Connection refused', 'the list service could not be reached'],
    ['serviceError', 'Server list returned HTTP 503', 'the list service answered with an error'],
    ['unreadable', 'Invalid snapshot: missing field `modSets`', 'the list service sent a list that could not be read'],
    [
      'badAddress',
      'Invalid server list URL',
      'the server list address Skelvane was started with is not one it can use',
    ],
    ['fileUnreadable', 'No such file or directory', 'the server list file could not be read'],
  ])('%s: says why in words, keeps "%s" for the details', (kind, raw, why) => {
    const failure = listFailure(status({ error: raw, errorKind: kind }), raw);
    expect(failure?.why).toBe(why);
    expect(failure?.detail).toBe(raw);
    // No status code or library text in the words.
    expect(`${failure?.why} ${failure?.todo}`).not.toMatch(/HTTP|\d{3}|snapshot|Invalid|ENO/);
  });

  // An address set in Settings wins over every other source: whatever failed, the player learns
  // that it may be the cause and how to go back; a file named by the environment is no address.
  it.each([
    ['unreachable', 'the list service could not be reached', true],
    ['serviceError', 'the list service answered with an error', true],
    ['unreadable', 'the list service sent a list that could not be read', true],
    ['badAddress', 'the server list address you set in Settings is not one Skelvane can use', true],
    [null, 'the list could not be fetched', true],
    ['fileUnreadable', 'the server list file could not be read', false],
  ])('with an address set in Settings, %s says so', (kind, why, custom) => {
    const raw = 'the back end’s text';
    const failure = listFailure(status({ error: raw, errorKind: kind }), raw, 'http://lists.example/v1/snapshot');
    expect(failure?.why).toBe(why);
    expect(failure?.detail).toBe(raw);
    if (custom) {
      expect(failure?.todo).toBe(
        'The address you set in Settings → Server list may be the cause: check it there, or press Default to go back to the built-in list.',
      );
    } else {
      expect(failure?.todo).toMatch(/SKELVANE_SNAPSHOT_FILE/);
    }
    // The grid's failure of a first load says the same.
    const condition = listCondition(status({ error: raw, errorKind: kind }), raw, false, 'http://lists.example/x');
    expect(condition.kind === 'failed' && condition.failure).toEqual(failure);
  });

  it('without an address in Settings never blames one', () => {
    for (const kind of ['unreachable', 'serviceError', 'unreadable', 'badAddress']) {
      const failure = listFailure(status({ error: 'e', errorKind: kind }), 'e');
      expect(`${failure?.why} ${failure?.todo}`, kind).not.toMatch(/you set|Settings/);
    }
  });

  it('words a refused refresh call whose kind the back end did not give, and nothing without an error', () => {
    expect(listFailure(status(), 'command failed')).toMatchObject({
      why: 'the list could not be fetched',
      detail: 'command failed',
    });
    expect(listFailure(status({ error: 'x', errorKind: 'unreachable' }), null)).toBeNull();
  });

  it('does not call a list that came but could not be cached a failed load', () => {
    const saved = status({
      source: 'network',
      total: 3,
      error: 'Server list loaded, but offline cache could not be saved: disk full',
      errorKind: 'cacheNotSaved',
    });
    expect(listFailure(saved, saved.error)).toBeNull();
    expect(listCondition(saved, saved.error, false)).toEqual({ kind: 'list' });
  });

  it.each([
    { name: 'nothing known yet', info: null, error: null, refreshing: false, kind: 'list' },
    { name: 'a first list on its way', info: status(), error: null, refreshing: false, kind: 'fetching' },
    {
      name: 'a first load that failed',
      info: status({ error: 'e', errorKind: 'unreachable' }),
      error: 'e',
      refreshing: false,
      kind: 'failed',
    },
    {
      name: 'a retry of it under way',
      info: status({ error: 'e', errorKind: 'unreachable' }),
      error: 'e',
      refreshing: true,
      kind: 'fetching',
    },
    {
      name: 'a failed refresh over a kept list',
      info: status({ source: 'cache', total: 9, error: 'e', errorKind: 'unreachable' }),
      error: 'e',
      refreshing: false,
      kind: 'list',
    },
  ])('$name: the grid shows $kind', ({ info, error, refreshing, kind }) => {
    expect(listCondition(info, error, refreshing).kind).toBe(kind);
  });
});

describe('Steam and DayZ on this machine', () => {
  it.each([
    { name: 'all there', over: {}, problem: null },
    {
      name: 'no Steam',
      over: { steamFound: false, detectedDayzPath: null, effectiveDayzPath: null },
      problem: 'noSteam',
    },
    // The Steam client starts the game: a chosen DayZ folder does not stand in for it.
    {
      name: 'no Steam but a chosen folder',
      over: { steamFound: false, dayzPath: '/games/DayZ', effectiveDayzPath: '/games/DayZ' },
      problem: 'noSteam',
    },
    { name: 'Steam without DayZ', over: { detectedDayzPath: null, effectiveDayzPath: null }, problem: 'noDayz' },
    { name: 'a folder without the game', over: { dayzPathValid: false }, problem: 'badDayzFolder' },
    {
      name: 'no Steam helper',
      over: { helperAvailable: false, helper: { state: 'missing', code: null, detail: null } },
      problem: 'noHelper',
    },
    {
      name: 'no Steam library beside the helper',
      over: { helper: { state: 'noLibrary', code: null, detail: '/opt/skelvane/libsteam_api.so' } },
      problem: 'noSteamLibrary',
    },
    // A run that failed may work the next time (Steam started meanwhile): the join still tries.
    { name: 'a helper run that failed', over: { helper: { state: 'failed', code: 'x', detail: null } }, problem: null },
    // Steam missing says more than a helper that cannot reach it.
    {
      name: 'no Steam and no library',
      over: { steamFound: false, helper: { state: 'noLibrary', code: null, detail: null } },
      problem: 'noSteam',
    },
  ] as const)('$name', ({ over, problem }) => {
    expect(setupProblem(view(over))).toBe(problem);
  });

  it('blocks only the joins that need the helper for a missing helper, and sends each to its Settings section', () => {
    expect(needsHelper('noSteamLibrary')).toBe(true);
    expect(needsHelper('noHelper')).toBe(true);
    expect(needsHelper('noDayz')).toBe(false);
    expect(setupSection('noSteam')).toBeNull();
    expect(setupSection('badDayzFolder')).toBe('game');
    expect(setupSection('noSteamLibrary')).toBe('steam');
  });

  // One set of words for the missing library wherever it shows: Settings, the servers screen and
  // the drawer, and a run of the helper that found it missing (the banner, a join).
  it('says a missing Steam library in the same words everywhere, and never names the helper program', () => {
    const settings = helperLine(view({ helper: { state: 'noLibrary', code: null, detail: '/opt/s/libsteam_api.so' } }));
    const setup = setupTexts.noSteamLibrary;
    const run = failureText({
      code: 'helper_no_library',
      message: 'Steam’s library is missing beside the Steam helper: /opt/s/libsteam_api.so',
      retryable: false,
    });
    expect(setup.title).toBe(settings.title);
    expect(setup.todo).toBe(settings.text);
    expect(run.headline).toBe(settings.title);
    expect(run.todo).toBe(settings.text);
    expect(run.detail).toMatch(/libsteam_api\.so$/);
    for (const words of [settings.title, settings.text, ...Object.values(setupTexts).flatMap((t) => [t.title, t.todo])])
      expect(words).not.toMatch(/varrow|Make sure Steam is running/);
  });

  it('says nothing while the settings answer is not in', () => {
    expect(setupProblem(null)).toBeNull();
  });

  it('says why the Mods screen is empty', () => {
    expect(emptyModsText(view({ steamFound: false }))).toMatch(/^Steam is not installed/);
    expect(emptyModsText(view({ effectiveDayzPath: null }))).toMatch(/^DayZ was not found/);
    expect(emptyModsText(view())).toMatch(/^No Workshop mods for DayZ are installed yet/);
    expect(emptyModsText(null)).toMatch(/^No Workshop mods/);
  });
});

describe('the Steam helper line', () => {
  const helper = (state: string, code: string | null = null, detail: string | null = null): HelperView => ({
    state,
    code,
    detail,
  });
  it.each([
    { name: 'a run reached Steam', helper: helper('ready'), tone: 'ok', title: 'Steam helper ready.' },
    { name: 'not run yet', helper: helper('unchecked'), tone: 'idle', title: 'Steam helper installed.' },
    {
      name: 'not run yet, no Steam',
      helper: helper('unchecked'),
      steamFound: false,
      tone: 'idle',
      title: 'Steam helper waiting for Steam.',
    },
    { name: 'no helper', helper: helper('missing'), tone: 'bad', title: 'Skelvane’s Steam helper is missing.' },
    {
      name: 'no Steam library beside it',
      helper: helper('noLibrary', null, '/opt/skelvane/libsteam_api.so'),
      tone: 'bad',
      title: 'Skelvane’s Steam helper cannot start: Steam’s library is missing.',
      detail: 'Not found: /opt/skelvane/libsteam_api.so',
    },
    {
      name: 'Steam not running',
      helper: helper('failed', 'steam_not_running', 'Start Steam and sign in.'),
      tone: 'bad',
      title: 'The Steam helper could not reach Steam.',
      detail: 'Start Steam and sign in. (steam_not_running)',
    },
    {
      name: 'an exit before any line',
      helper: helper('failed', 'helper_protocol', 'The Steam helper stopped before it reached Steam.'),
      tone: 'bad',
      title: 'The Steam helper stopped unexpectedly.',
    },
    {
      name: 'a library the loader refused',
      helper: helper('failed', 'unknown', 'libsteam_api.so: invalid ELF header'),
      tone: 'bad',
      title: 'The Steam helper could not start.',
      detail: 'libsteam_api.so: invalid ELF header (unknown)',
    },
  ])('$name', ({ helper: state, steamFound = true, tone, title, detail }) => {
    const line = helperLine(view({ helper: state, steamFound }));
    expect(line.tone).toBe(tone);
    expect(line.title).toBe(title);
    if (detail !== undefined) expect(line.detail).toBe(detail);
    // Green is for a helper that reached Steam, and only then.
    expect(line.tone === 'ok').toBe(state.state === 'ready');
  });

  it('tells a failed run what to do, never in the helper’s own words', () => {
    const line = helperLine(view({ helper: helper('failed', 'unknown', 'dlopen failed') }));
    expect(line.text).toContain('libsteam_api.so');
    expect(`${line.title} ${line.text}`).not.toContain('dlopen');
  });
});

describe('a failure a command rejects with', () => {
  it.each([
    [
      { code: 'helper_protocol', message: 'The Steam helper stopped before it reached Steam.', retryable: true },
      /^The Steam helper stopped unexpectedly\. Make sure Steam is running/,
      'The Steam helper stopped before it reached Steam.',
    ],
    [
      {
        code: 'steam_not_running',
        message: 'Start Steam and sign in with the account that owns DayZ.',
        retryable: true,
      },
      /^The Steam helper could not reach Steam\./,
      'Start Steam and sign in with the account that owns DayZ.',
    ],
    [
      { code: 'snapshot_refresh', message: 'Server list returned HTTP 503', retryable: true },
      /^The server list could not be updated\.$/,
      'Server list returned HTTP 503',
    ],
    [
      {
        code: 'dayz_missing',
        message: 'The DayZ executables are missing. Check the game folder in Settings.',
        retryable: false,
      },
      /^The DayZ executables are missing/,
      null,
    ],
    ['a plain text from the bridge', /^a plain text from the bridge$/, null],
    // A refused start says what and what to do; the characters counted and why Proton was the way
    // go to the details.
    [
      {
        code: 'launch_failed',
        message:
          'Could not start DayZ: this server needs more mods than DayZ can be started with. Choose a server with ' +
          'fewer mods. (Its command line would have 33001 characters; DayZ, a Windows program that Proton runs, ' +
          'takes at most 32767.) DayZ has to start straight through Proton for this server because its launch ' +
          'request is too long for the Steam client (1204 characters; the client takes at most 880).',
        retryable: true,
      },
      /^Could not start DayZ: this server needs more mods than DayZ can be started with\. Choose a server with fewer mods\.$/,
      '(Its command line would have 33001 characters; DayZ, a Windows program that Proton runs, takes at most ' +
        '32767.) DayZ has to start straight through Proton for this server because its launch request is too long ' +
        'for the Steam client (1204 characters; the client takes at most 880).',
    ],
    [
      {
        code: 'launch_failed',
        message:
          'Could not start DayZ: Proton 9.0 runs in Steam Linux Runtime 3.0 (sniper), which is not installed. ' +
          'Install it from Steam’s Tools, then join again. DayZ has to start straight through Proton for this ' +
          'server because its launch request is too long for the Steam client (1204 characters; the client takes ' +
          'at most 880).',
        retryable: true,
      },
      /^Could not start DayZ: Proton 9\.0 runs in Steam Linux Runtime 3\.0 \(sniper\), which is not installed\. Install it from Steam’s Tools, then join again\.$/,
      'DayZ has to start straight through Proton for this server because its launch request is too long for the ' +
        'Steam client (1204 characters; the client takes at most 880).',
    ],
    // A tool's folder in the words: the tool is named, its path goes to the details with the rest.
    [
      {
        code: 'launch_failed',
        message:
          'Could not start DayZ: Proton 9.0 runs in Steam Linux Runtime 3.0 (sniper), which is installed but ' +
          'incomplete: its _v2-entry-point is missing from /home/u/.local/share/Steam/steamapps/common/' +
          'SteamLinuxRuntime_sniper. Verify it in Steam (Library, Steam Linux Runtime 3.0 (sniper), Properties, ' +
          'Installed Files, Verify integrity of tool files), then join again. DayZ has to start straight through ' +
          'Proton for this server because its launch request is too long for the Steam client (1204 characters; ' +
          'the client takes at most 880).',
        retryable: true,
      },
      /^Could not start DayZ: Proton 9\.0 runs in Steam Linux Runtime 3\.0 \(sniper\), which is installed but incomplete: its _v2-entry-point is missing\. Verify it in Steam \(Library, .*\), then join again\.$/,
      /^Could not start DayZ: .* is missing from \/home\/u\/\.local\/share\/Steam\/steamapps\/common\/SteamLinuxRuntime_sniper\. .*\(1204 characters; the client takes at most 880\)\.$/,
    ],
    [
      {
        code: 'launch_failed',
        message:
          'Could not start DayZ: DayZ is set in Steam to run with Proton 9.0, which is installed, but your user may ' +
          'not read its proton in /mnt/games/SteamLibrary/steamapps/common/Proton 9.0. Make it readable for your ' +
          'user again, then join again.',
        retryable: true,
      },
      /^Could not start DayZ: DayZ is set in Steam to run with Proton 9\.0, which is installed, but your user may not read its proton\. Make it readable for your user again, then join again\.$/,
      /its proton in \/mnt\/games\/SteamLibrary\/steamapps\/common\/Proton 9\.0\./,
    ],
    [
      {
        code: 'launch_failed',
        message:
          'Could not start DayZ: Steam would run DayZ with "GE-Proton9-20", which is installed but incomplete: its ' +
          'folder /home/u/.steam/root/compatibilitytools.d/GE-Proton9-20 is missing. Install it again, then join ' +
          'again.',
        retryable: true,
      },
      /^Could not start DayZ: Steam would run DayZ with "GE-Proton9-20", which is installed but incomplete: its folder is missing\. Install it again, then join again\.$/,
      /its folder \/home\/u\/\.steam\/root\/compatibilitytools\.d\/GE-Proton9-20 is missing/,
    ],
    [
      {
        code: 'launch_failed',
        message:
          'Could not start DayZ: Steam would run DayZ with Proton 9.0, which is installed but incomplete: ' +
          '/opt/proton/files/bin/wine is damaged. Verify it in Steam, then join again.',
        retryable: true,
      },
      /^Could not start DayZ: Steam would run DayZ with Proton 9\.0, which is installed but incomplete: one of its files is damaged\. Verify it in Steam, then join again\.$/,
      /\/opt\/proton\/files\/bin\/wine is damaged/,
    ],
    [
      {
        code: 'launch_failed',
        message:
          "Could not start DayZ: the folder /mnt/a:b/SteamLibrary has a colon (:) in its path, which Steam's lists " +
          'of folders cannot hold. Move it to a folder without a colon in its path, then join again.',
        retryable: true,
      },
      /^Could not start DayZ: a folder has a colon \(:\) in its path, which Steam's lists of folders cannot hold\. Move it/,
      /the folder \/mnt\/a:b\/SteamLibrary has a colon/,
    ],
    [
      {
        code: 'launch_failed',
        message:
          'Could not start DayZ: Steam is installed as a Flatpak, but the flatpak command was not found on PATH.',
        retryable: true,
      },
      /^Could not start DayZ: Steam is installed as a Flatpak, but the flatpak command was not found on PATH\.$/,
      null,
    ],
  ])('%j', (failure, text, detail) => {
    const told = failureText(failure);
    expect(told.text).toMatch(text);
    if (detail instanceof RegExp) expect(told.detail).toMatch(detail);
    else expect(told.detail).toBe(detail);
    expect(told.text).not.toMatch(/(^|\s)\/[a-z]/);
  });
});

describe('a start-up warning', () => {
  // The back end's texts: a prefix it always writes, then the reader's own error.
  it.each([
    [
      'Could not recover saved favorites and sessions: EOF while parsing an object at line 1 column 1',
      /^Your saved favourites and play sessions could not be read, so they start empty\. Mark/,
      true,
    ],
    [
      'Could not recover settings: expected value at line 1 column 1',
      /^Your settings could not be read, so the defaults are in use\. Check them in Settings/,
      true,
    ],
    // A prefix only inside the text, or a text a newer back end writes, is not put into words.
    ['Note: Could not recover settings: x', /^Note: Could not recover settings: x$/, false],
    ['The cache folder could not be created.', /^The cache folder could not be created\.$/, false],
  ])('%s', (warning, text, words) => {
    const told = startupWarningText(warning);
    expect(told.text).toMatch(text);
    // Put into words, the whole text is the details; shown as it is, there are none.
    expect(told.detail).toBe(words ? warning : null);
    if (words) expect(told.text).not.toContain('line 1');
  });
});

describe('a live check that failed', () => {
  const live = (message: string, code = 'live_check_failed') => ({ code, message, retryable: true });
  // The back end's texts (catalog/live_check.cpp), each with the start of what the player reads.
  it.each([
    [
      live('Server did not answer within 2.5 s (it may be restarting or block queries)'),
      /^The server did not answer\./,
    ],
    [live('Server sent an unreadable reply (io: Network is unreachable)'), /^The server could not be reached\./],
    [live('Server sent an unreadable reply (io: Connection refused)'), /^The server could not be reached\./],
    [
      live('Server sent an unreadable reply (unexpected response type 0x41)'),
      /^The server’s answer could not be read\./,
    ],
    [
      live(
        'Could not verify the current mod list: Server did not answer within 2.5 s (it may be restarting or block queries)',
      ),
      /^The server did not send its whole mod list\./,
    ],
    [
      live('The current mod list is incomplete. Try again before joining.'),
      /^The server did not send its whole mod list\./,
    ],
    [live('The server returned invalid or duplicate mod IDs'), /^The server’s answer cannot be used to join it\./],
    [live('The server returned an invalid game port'), /^The server’s answer cannot be used to join it\./],
    [live('invalid server IP address'), /^The server list gives this server an address that cannot be used\./],
    [
      live('Server list source changed. Try again.', 'snapshot_changed'),
      /^The server list changed while this server was checked\./,
    ],
    [live('unknown server 10.0.0.1:2302', 'operation_failed'), /^This server is no longer in the server list\./],
    [live('something new', 'live_check_failed'), /^The server could not be checked\./],
    ['a plain text from the bridge', /^The server could not be checked\./],
  ])('%j', (failure, headline) => {
    const told = liveFailure(failure);
    expect(told.headline).toMatch(headline);
    expect(told.todo).not.toBe('');
    // The back end's own text is for the details only.
    expect(told.detail).toBe(typeof failure === 'string' ? failure : failure.message);
    expect(`${told.headline} ${told.todo}`).not.toMatch(/io:|0x|2\.5 s|10\.0\.0\.1|_/);
  });
});

describe('a failed update step', () => {
  it.each([
    [
      {
        code: 'update_network',
        message: 'Could not reach the update server. Check your connection and retry.',
        retryable: true,
      },
      'Could not reach the update server. Check your connection and retry.',
      'Error code: update_network',
    ],
    ['Command apply_update not found', 'Command apply_update not found', null],
    [{ weird: true }, 'The update step failed. Retry.', '{"weird":true}'],
  ])('%j', (failure, text, detail) => {
    expect(updateFailure(failure)).toEqual({ text, detail });
  });
});

describe('what the update panel says of the last attempt', () => {
  const checkFailed = {
    code: 'update_network',
    message: 'The update check failed: the update server answered with an error. Try again later.',
    retryable: true,
  };
  const cancelled = {
    code: 'update_cancelled',
    message: 'Update cancelled. The installed version has not changed.',
    retryable: true,
  };
  it.each<{ name: string; status: Partial<UpdateStatus>; told: { text: string; detail: string | null } | null }>([
    { name: 'nothing went wrong', status: { state: 'upToDate' }, told: null },
    {
      name: 'a check answered with an HTTP error: the status behind the words',
      status: { state: 'error', error: checkFailed, errorDetail: 'HTTP 500 from https://u.invalid/m.json' },
      told: { text: checkFailed.message, detail: 'HTTP 500 from https://u.invalid/m.json\nError code: update_network' },
    },
    {
      name: 'an error the back end kept nothing behind',
      status: { state: 'error', error: checkFailed, errorDetail: null },
      told: { text: checkFailed.message, detail: 'Error code: update_network' },
    },
    // The player's own cancel is information, said by the status line, not an alert with a code.
    {
      name: 'a cancelled attempt',
      status: { state: 'cancelled', error: cancelled, message: cancelled.message },
      told: null,
    },
  ])('$name', ({ status, told }) => {
    expect(updateStatusFailure(updateStatus(status))).toEqual(told);
  });
});
