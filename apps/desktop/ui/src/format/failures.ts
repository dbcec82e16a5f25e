// What the player reads when the machine is not perfect: the server list that could not be loaded
// or updated, Steam or DayZ missing, a Steam helper that cannot reach Steam. Each text says what
// happened and what to do; the back end's own text (HTTP statuses, library and system messages)
// stays for the details disclosure. Pure functions over the back end's answers.
import { errorCode, errorText } from '../api/errors';
import type { HelperView, SettingsView, SnapshotStatus, UpdateStatus } from '../api/types';

export interface ListFailure {
  // Why, as the end of "The server list could not be loaded: …" and said alone as a sentence.
  why: string;
  todo: string;
  // The back end's own text, for the details.
  detail: string | null;
}

const listReasons: Record<string, { why: string; todo: string }> = {
  unreachable: {
    why: 'the list service could not be reached',
    todo: 'Check your internet connection, then retry.',
  },
  serviceError: {
    why: 'the list service answered with an error',
    todo: 'The service may be down for a moment. Retry in a few minutes.',
  },
  unreadable: {
    why: 'the list service sent a list that could not be read',
    todo: 'Retry later.',
  },
  // Without an address in Settings, a bad one can only come from the environment Skelvane was
  // started with (the built-in address is always usable).
  badAddress: {
    why: 'the server list address Skelvane was started with is not one it can use',
    todo: 'Check SKELVANE_SNAPSHOT_URL, or start Skelvane without it to use the default list.',
  },
  fileUnreadable: {
    why: 'the server list file could not be read',
    todo: 'Check that the file named by SKELVANE_SNAPSHOT_FILE exists and can be read.',
  },
};

const unknownReason = { why: 'the list could not be fetched', todo: 'Retry in a moment.' };

// An address set in Settings → Server list wins over every other source, so with one in force
// it may be what fails; the player is told where it is and how to go back to the default.
export const customAddressTodo =
  'The address you set in Settings → Server list may be the cause: check it there, or press Default to go back to the built-in list.';

const customReasons: Record<string, string> = {
  badAddress: 'the server list address you set in Settings is not one Skelvane can use',
};

// The failure of the last refresh in a player's words, or null when there was none. `error` is the
// failure the page holds (the status's own, or a refresh call that was refused); `info` supplies
// its kind when the back end knows it; `customAddress` is the server list address set in Settings,
// null while the built-in one (or one of the environment) is in force.
export function listFailure(
  info: SnapshotStatus | null,
  error: string | null,
  customAddress: string | null = null,
): ListFailure | null {
  if (error === null) return null;
  const kind = info !== null && info.error !== null ? info.errorKind : null;
  if (kind === 'cacheNotSaved') return null;
  const reason = (kind !== null && listReasons[kind]) || unknownReason;
  if (customAddress !== null && kind !== 'fileUnreadable') {
    const why = (kind !== null && customReasons[kind]) || reason.why;
    return { why, todo: customAddressTodo, detail: error };
  }
  return { ...reason, detail: error };
}

// A list that was taken but could not be kept for offline starts: not a failure of the list.
export function cacheNotSaved(info: SnapshotStatus | null): string | null {
  return info !== null && info.errorKind === 'cacheNotSaved' ? info.error : null;
}

function sentenceStart(text: string): string {
  return text.charAt(0).toUpperCase() + text.slice(1);
}

export function sentence(text: string): string {
  return `${sentenceStart(text)}.`;
}

// What the Servers screen shows where rows would be: nothing to say (rows, or an empty result), the
// first list still on its way, or a first load that failed.
export type ListCondition = { kind: 'list' } | { kind: 'fetching' } | { kind: 'failed'; failure: ListFailure };

export function listCondition(
  info: SnapshotStatus | null,
  error: string | null,
  refreshing: boolean,
  customAddress: string | null = null,
): ListCondition {
  if (info === null || info.source !== 'empty') return { kind: 'list' };
  const failure = listFailure(info, error, customAddress);
  if (failure !== null && !refreshing) return { kind: 'failed', failure };
  return { kind: 'fetching' };
}

// --- Steam, DayZ and the Steam helper ---

// What stands between the player and a join on this machine, as the settings answer says it: Steam,
// DayZ, a usable DayZ folder, and for a server that needs mods, the Steam helper and Steam's library
// beside it.
export type SetupProblem = 'noSteam' | 'noDayz' | 'badDayzFolder' | 'noHelper' | 'noSteamLibrary';

export function setupProblem(view: SettingsView | null): SetupProblem | null {
  if (view === null) return null;
  // On Linux the Steam client starts the game, so a DayZ folder alone is not enough.
  if (!view.steamFound) return 'noSteam';
  if (view.effectiveDayzPath === null) return 'noDayz';
  if (!view.dayzPathValid) return 'badDayzFolder';
  if (view.helper.state === 'missing') return 'noHelper';
  if (view.helper.state === 'noLibrary') return 'noSteamLibrary';
  return null;
}

// Only a join whose server needs mods asks Steam through the helper; a vanilla server joins
// without it.
export const needsHelper = (problem: SetupProblem): boolean => problem === 'noHelper' || problem === 'noSteamLibrary';

// Where in Settings the player can act on the problem, or null where Settings cannot help.
export const setupSection = (problem: SetupProblem): 'game' | 'steam' | null =>
  problem === 'noSteam' ? null : needsHelper(problem) ? 'steam' : 'game';

// Where the player finds Steam's library; said after a colon, hence lower case.
const libraryHelp =
  'put libsteam_api.so from the Steamworks SDK (redistributable_bin/linux64) into Skelvane’s program folder';

// One set of words for each cause, wherever it shows: Settings, the servers screen, the drawer's
// join, the operation banner.
const helperMissingWords = {
  title: 'Skelvane’s Steam helper is missing.',
  text: 'Mods cannot be checked, downloaded, updated or removed. Reinstall Skelvane to restore it.',
};

const noLibraryWords = {
  title: 'Skelvane’s Steam helper cannot start: Steam’s library is missing.',
  text: `${sentenceStart(libraryHelp)}, then try again. Until then mods cannot be checked, downloaded, updated or removed.`,
};

// `short`: the problem in a few words, for a line that points to where it is said whole.
export const setupTexts: Record<SetupProblem, { title: string; todo: string; join: string; short: string }> = {
  noSteam: {
    short: 'Steam is not installed',
    title: 'Steam is not installed on this computer.',
    todo: 'To join, install Steam, sign in and install DayZ, then restart Skelvane.',
    join: 'Install Steam to join',
  },
  noDayz: {
    short: 'DayZ was not found',
    title: 'DayZ was not found in your Steam libraries.',
    todo: 'Install DayZ in Steam, or choose its folder in Settings → Game.',
    join: 'Install DayZ to join',
  },
  badDayzFolder: {
    short: 'The DayZ folder in Settings has no DayZ_x64.exe',
    title: 'The DayZ folder in Settings has no DayZ_x64.exe.',
    todo: 'Choose the DayZ folder inside steamapps/common in Settings → Game.',
    join: 'Choose the DayZ folder to join',
  },
  noHelper: {
    short: 'Skelvane’s Steam helper is missing',
    title: helperMissingWords.title,
    todo: helperMissingWords.text,
    join: 'Reinstall Skelvane to join',
  },
  noSteamLibrary: {
    short: 'Steam’s library is missing',
    title: noLibraryWords.title,
    todo: noLibraryWords.text,
    join: 'Add Steam’s library to join',
  },
};

// Why the Mods screen has nothing to list.
export function emptyModsText(view: SettingsView | null): string {
  switch (setupProblem(view)) {
    case 'noSteam':
      return 'Steam is not installed, so there are no Workshop mods to show. Install Steam and DayZ, then restart Skelvane.';
    case 'noDayz':
      return 'DayZ was not found, so Skelvane cannot look for its Workshop mods. Install DayZ in Steam, or choose its folder in Settings → Game.';
    case 'badDayzFolder':
      return 'The DayZ folder in Settings has no DayZ_x64.exe, so Skelvane cannot look for its Workshop mods. Choose the right folder in Settings → Game.';
    default:
      return 'No Workshop mods for DayZ are installed yet. Mods download when you join a server that needs them.';
  }
}

export type HelperTone = 'ok' | 'idle' | 'bad';

export interface HelperLine {
  tone: HelperTone;
  title: string;
  text: string;
  detail: string | null;
}

// A helper run's error code in a player's words: what happened and what to do.
const helperFailures: Record<string, { title: string; text: string }> = {
  steam_not_running: {
    title: 'The Steam helper could not reach Steam.',
    text: 'Start Steam and sign in with the account that owns DayZ, then try again.',
  },
  not_owned: {
    title: 'This Steam account does not own DayZ.',
    text: 'Sign in to Steam with the account that owns DayZ, then try again.',
  },
  helper_missing: helperMissingWords,
  helper_no_library: noLibraryWords,
  helper_start: {
    title: 'The Steam helper could not be started.',
    text: 'Reinstall Skelvane: its Steam helper program is damaged or may not be run.',
  },
  helper_timeout: {
    title: 'The Steam helper did not answer in time.',
    text: 'Make sure Steam is running and not busy updating, then try again.',
  },
  helper_protocol: {
    title: 'The Steam helper stopped unexpectedly.',
    text: `Make sure Steam is running and signed in, then try again. If it keeps happening, ${libraryHelp}.`,
  },
  unknown: {
    title: 'The Steam helper could not start.',
    text: `Make sure Steam is running and signed in. If it keeps happening, Steam’s library in Skelvane’s folder may be damaged: ${libraryHelp}.`,
  },
};

// The error codes of a run of the Steam helper: the helper's own and those of the run around it.
export const helperCodes: ReadonlySet<string> = new Set([...Object.keys(helperFailures), 'timeout', 'item_invalid']);

// The failures that are this machine's setup (the settings answer reports it as long as it lasts:
// `noHelper`, `noSteamLibrary`), not something an operation did.
export const setupFailureCodes: ReadonlySet<string> = new Set(['helper_missing', 'helper_no_library']);

// The Settings line about the Steam helper: green "ready" only once a run of it reached Steam.
export function helperLine(view: SettingsView): HelperLine {
  const helper: HelperView = view.helper;
  switch (helper.state) {
    case 'missing':
      return { tone: 'bad', ...helperMissingWords, detail: null };
    case 'noLibrary':
      return { tone: 'bad', ...noLibraryWords, detail: helper.detail === null ? null : `Not found: ${helper.detail}` };
    case 'ready':
      return {
        tone: 'ok',
        title: 'Steam helper ready.',
        text: 'Mods download and update through your Steam client.',
        detail: null,
      };
    case 'failed': {
      const known = helper.code !== null ? helperFailures[helper.code] : undefined;
      const words = known ?? (helperFailures.unknown as { title: string; text: string });
      const detail =
        helper.detail === null
          ? helper.code
          : helper.code === null
            ? helper.detail
            : `${helper.detail} (${helper.code})`;
      return { tone: 'bad', ...words, detail };
    }
    default:
      return view.steamFound
        ? {
            tone: 'idle',
            title: 'Steam helper installed.',
            text: 'It has not talked to Steam yet; it does when mods are checked or downloaded, or when you join a server.',
            detail: null,
          }
        : {
            tone: 'idle',
            title: 'Steam helper waiting for Steam.',
            text: 'Install Steam and sign in; mods download through your Steam client.',
            detail: null,
          };
  }
}

// Any failure a command rejects with, in a player's words: a Steam helper failure by its code,
// anything else by the back end's message, which is already written for the player. The back
// end's text goes to the details when the words replaced it.
export interface FailureText {
  // What happened, then what to do; `text` is both.
  headline: string;
  todo: string | null;
  text: string;
  detail: string | null;
}

export function failureText(failure: unknown): FailureText {
  const code = errorCode(failure);
  const message = errorText(failure);
  const words = code !== undefined ? helperFailures[code] : undefined;
  if (words !== undefined)
    return { headline: words.title, todo: words.text, text: `${words.title} ${words.text}`, detail: message };
  if (code === 'snapshot_refresh') {
    const headline = 'The server list could not be updated.';
    return { headline, todo: null, text: headline, detail: message };
  }
  if (code === 'launch_failed') return launchFailure(message);
  return { headline: message, todo: null, text: message, detail: null };
}

// A start of DayZ that was refused says what stands in the way and what to do; the figures behind
// it (the characters of a command line against what the Steam client or Windows takes) and how the
// way to start the game was chosen are for the details. The back end writes them after the rest:
// from the first sentence that holds a figure in parentheses, or that begins with one.
function launchFailure(message: string): FailureText {
  const sentences = message.split(/(?<=[.!?])\s+/);
  const figures = sentences.findIndex((sentence, i) => i > 0 && /^\(|\(\d/.test(sentence));
  const said = figures < 0 ? message : sentences.slice(0, figures).join(' ');
  const behind = figures < 0 ? null : sentences.slice(figures).join(' ');
  // A whole folder path (a tool's, the game's) is for the details too: the sentence names the tool,
  // and the path runs over lines where the player reads what to do.
  const headline = withoutPaths(said);
  if (headline === said) return { headline, todo: null, text: headline, detail: behind };
  return { headline, todo: null, text: headline, detail: message };
}

// An absolute path in a launch failure ends where the back end's words go on after it, or at the
// end of its sentence; it may hold blanks ("Proton 9.0").
const pathEnd = String.raw`(?=\s(?:is missing|is damaged|may not be run|could not be read|has a colon)|[.,](?:\s|$)|$)`;
const pathAt = (before: string) => new RegExp(String.raw`${before}(?:\/|[A-Za-z]:\\)[^\n]*?${pathEnd}`, 'g');

export function withoutPaths(text: string): string {
  return text
    .replace(pathAt(String.raw`\s(?:in|from)\s`), '')
    .replace(pathAt(String.raw`(?<=\bits folder)\s`), '')
    .replace(pathAt(String.raw`\bthe folder\s`), 'a folder')
    .replace(pathAt(String.raw`(?<=\s|^)`), 'one of its files');
}

// A start-up warning as the back end writes it: a known prefix and the reader's error. The player
// reads what it means for them and what to do; the whole text stays for the details. A text with
// no known prefix is shown as it is.
export interface StartupWarningText {
  text: string;
  detail: string | null;
}

const startupWarnings: { prefix: string; text: string }[] = [
  {
    prefix: 'Could not recover saved favorites and sessions: ',
    text:
      'Your saved favourites and play sessions could not be read, so they start empty. ' +
      'Mark your favourite servers again; play from now on is recorded as before.',
  },
  {
    prefix: 'Could not recover settings: ',
    text:
      'Your settings could not be read, so the defaults are in use. ' +
      'Check them in Settings and change what you had set before.',
  },
];

export function startupWarningText(warning: string): StartupWarningText {
  const known = startupWarnings.find(({ prefix }) => warning.startsWith(prefix));
  return known === undefined ? { text: warning, detail: null } : { text: known.text, detail: warning };
}

// A live check of one server that failed, in a player's words, with the back end's text for the
// details. The back end words its reasons in fixed texts (catalog/live_check.cpp), so the kind is
// read from them; a text it does not know yet still gets a plain sentence.
export interface LiveFailure {
  headline: string;
  todo: string;
  detail: string | null;
}

const liveReasons: { test: (code: string | undefined, message: string) => boolean; headline: string; todo: string }[] =
  [
    {
      test: (code, message) => code === 'operation_failed' && message.startsWith('unknown server'),
      headline: 'This server is no longer in the server list.',
      todo: 'Refresh the list to see the servers it holds now.',
    },
    {
      test: (code) => code === 'snapshot_changed',
      headline: 'The server list changed while this server was checked.',
      todo: 'Retry.',
    },
    {
      // The server answered, but not with its mod list (or only with part of it).
      test: (_code, message) =>
        message.startsWith('Could not verify the current mod list') || message.includes('mod list is incomplete'),
      headline: 'The server did not send its whole mod list.',
      todo: 'Retry before joining: the mods to download come from this list.',
    },
    {
      test: (_code, message) => message.includes('did not answer'),
      headline: 'The server did not answer.',
      todo: 'It may be restarting or may not accept queries. Retry in a minute.',
    },
    {
      // A socket failure: the network or the host is unreachable, or the port refuses.
      test: (_code, message) => message.includes('(io: '),
      headline: 'The server could not be reached.',
      todo: 'Check your internet connection. If other servers answer, this one is offline; retry later.',
    },
    {
      test: (_code, message) => message.includes('invalid server IP address'),
      headline: 'The server list gives this server an address that cannot be used.',
      todo: 'Refresh the server list, then retry.',
    },
    {
      test: (_code, message) => message.includes('unreadable reply'),
      headline: 'The server’s answer could not be read.',
      todo: 'Retry in a moment.',
    },
    {
      test: (_code, message) =>
        message.includes('invalid or duplicate mod IDs') || message.includes('invalid game port'),
      headline: 'The server’s answer cannot be used to join it.',
      todo: 'This is for the server’s owners to fix. Retry later or pick another server.',
    },
  ];

export function liveFailure(failure: unknown): LiveFailure {
  const code = errorCode(failure);
  const message = errorText(failure);
  const reason = liveReasons.find(({ test }) => test(code, message));
  if (reason === undefined) {
    return { headline: 'The server could not be checked.', todo: 'Retry in a moment.', detail: message };
  }
  return { headline: reason.headline, todo: reason.todo, detail: message };
}

// A failed update step for the update panel: the back end's message is written for the player and
// is shown; what lies behind it (the HTTP status or connection error the back end kept, and the
// error code) only in the details. A plain text (the bridge's own failures) is shown as it is;
// anything else (a broken bridge) gets a sentence, its text the details.
export interface UpdateFailure {
  text: string;
  detail: string | null;
}

export function updateFailure(failure: unknown, behind: string | null = null): UpdateFailure {
  const code = errorCode(failure);
  const worded =
    typeof failure === 'string' ||
    (typeof failure === 'object' && failure !== null && typeof (failure as { message?: unknown }).message === 'string');
  if (!worded) return { text: 'The update step failed. Retry.', detail: errorText(failure) };
  const codeLine = code === undefined ? null : `Error code: ${code}`;
  const detail = [behind, codeLine].filter((line): line is string => line !== null && line !== '').join('\n');
  return { text: errorText(failure), detail: detail === '' ? null : detail };
}

// What the update panel says went wrong in the status's last attempt, or null: a cancel (the
// player's own, or an attempt a newer one replaced) is information, told by the status line.
export function updateStatusFailure(status: UpdateStatus | null): UpdateFailure | null {
  if (status === null || status.error === null || status.state === 'cancelled') return null;
  return updateFailure(status.error, status.errorDetail ?? null);
}
