// The settings screen's pure rules: the patch each field sends, the address check, the launch
// option warning, the import box's line count and the About line.
import type { SettingsPatch } from '../api/types';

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
