// The settings screen's pure rules: the patch each field sends, the address check, the launch
// option warning, the import box's line count, the About line, and when a refused save's words go.
import { errorCode, errorText } from '../api/errors';
import type { OperationStatus, SettingsPatch } from '../api/types';
import { gameRunningCode } from '../stores/uiStore';

export function dayzPathPatch(text: string, detected: string | null): SettingsPatch {
  const trimmed = text.trim();
  return { dayzPath: trimmed === '' || trimmed === detected ? null : trimmed };
}

export const profileNamePatch = (text: string): SettingsPatch => ({ profileName: text.trim() });

// The back end keeps at most this many characters (code points) of the in-game name, and drops
// double quotes and control characters: the name goes to DayZ as one -name= argument.
export const maxProfileNameChars = 32;

const isDroppedFromName = (codePoint: number): boolean =>
  codePoint === 0x22 || codePoint <= 0x1f || (codePoint >= 0x7f && codePoint <= 0x9f);

// What the back end would change in the name, said before saving; null when it keeps it as typed.
export function validateProfileName(text: string): string | null {
  const chars = [...text.trim()];
  if (chars.some((c) => /[\uD800-\uDFFF]/.test(c) && c.length === 1))
    return 'The name holds a broken character; type it again.';
  if (chars.some((c) => isDroppedFromName(c.codePointAt(0) as number))) {
    return 'The name cannot hold double quotes (") or control characters.';
  }
  if (chars.length > maxProfileNameChars) {
    return `Use at most ${maxProfileNameChars} characters; this name has ${chars.length}.`;
  }
  return null;
}

export const launchArgsPatch = (text: string): SettingsPatch => ({ extraLaunchArgs: text.trim().replace(/\s+/g, ' ') });

export function snapshotUrlPatch(text: string): SettingsPatch {
  const trimmed = text.trim();
  return { snapshotUrl: trimmed === '' ? null : trimmed };
}

// Only the form is checked here; the back end checks the rest.
export function validateSnapshotUrl(text: string): string | null {
  const trimmed = text.trim();
  if (trimmed === '') return null;
  let url: URL;
  try {
    url = new URL(trimmed);
  } catch {
    return 'That is not a valid URL. Use an http:// or https:// address.';
  }
  return url.protocol === 'http:' || url.protocol === 'https:' ? null : 'Use an http:// or https:// address.';
}

// The game is started without this option whatever the user typed; the note says so when the
// saved parameters hold it as a word of its own.
export function hasFilePatching(args: string): boolean {
  return /(^|\s)-filepatching\b/i.test(args);
}

export function importLineCount(text: string): number {
  return text.split(/\r?\n/).filter((line) => line.trim() !== '').length;
}

export function importButtonText(lines: number, importing: boolean): string {
  if (importing) return 'Importing…';
  if (lines === 0) return 'Import';
  return `Import ${lines} ${lines === 1 ? 'line' : 'lines'}`;
}

export const importShownNotFound = 12;

// The running version (unknown until the back end reports it) and what the page runs on: the
// program itself, or a browser whose servers and mods are made up.
export function aboutLine(version: string | null, desktop: boolean): string {
  const name = version === null ? 'Skelvane' : `Skelvane ${version}`;
  return `${name} · ${desktop ? 'desktop app' : 'browser preview with sample data'}`;
}

// A save refused for a cause that passes: DayZ runs (`game_running`), or another operation holds
// the one slot (`operation_busy`). Its words stay under the field only while the cause holds, as
// far as the page knows it: until the game it refused for has closed, or the operation that ran has
// ended. What the page knew at the refusal is kept with it, so an older word on the game or an
// operation that had already ended does not clear it at once.
export interface Refusal {
  message: string;
  cause: 'game' | 'busy' | null;
  // The store's count of news on the game when the refusal came.
  gameNews: number;
  // The operation that ran when the refusal came, if the page knew of one.
  operationId: string | null;
}

export interface CauseState {
  gameRunning: boolean | null;
  gameNews: number;
  operation: OperationStatus | null;
}

export function refusalOf(failure: unknown, state: CauseState): Refusal {
  const code = errorCode(failure);
  const running = state.operation !== null && state.operation.state === 'running' ? state.operation : null;
  return {
    message: errorText(failure),
    cause: code === gameRunningCode ? 'game' : code === 'operation_busy' ? 'busy' : null,
    gameNews: state.gameNews,
    operationId: running?.operationId ?? null,
  };
}

export function refusalGone(refusal: Refusal | null, state: CauseState): boolean {
  if (refusal === null) return false;
  switch (refusal.cause) {
    case 'game':
      // News of the game since the refusal, and the last of it says the game has closed.
      return state.gameRunning === false && state.gameNews !== refusal.gameNews;
    case 'busy':
      return (
        refusal.operationId !== null &&
        (state.operation === null ||
          state.operation.operationId !== refusal.operationId ||
          state.operation.state !== 'running')
      );
    default:
      return false;
  }
}
