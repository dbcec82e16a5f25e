// Settings and start-up: the stored settings as the page edits them, a detected DayZ folder, two
// Steam accounts, and a start-up without warnings.
import type { SettingsPatch, SettingsView, SteamAccount } from '../types';
import { fail } from './errors';
import type { WireArgs } from './handler';
import { opWait, runOperation } from './operations';
import type { FakeState } from './state';

const detectedDayzPath = '/home/survivor/.local/share/Steam/steamapps/common/DayZ';

const steamAccounts: SteamAccount[] = [
  { steamId: '76561190000000001', persona: 'Dusty Boots', accountName: 'dustyboots', mostRecent: true },
  { steamId: '76561190000000002', persona: 'Quiet Fox', accountName: 'quietfox', mostRecent: false },
];

// The back end's cleaning of the in-game name: trimmed, double quotes and control characters
// dropped, at most 32 characters (code points) kept.
export function cleanProfileName(text: string): string {
  const kept = [...text.trim()].filter((c) => {
    const code = c.codePointAt(0) as number;
    return code !== 0x22 && code > 0x1f && (code < 0x7f || code > 0x9f);
  });
  return kept.slice(0, 32).join('');
}

export function getStartupWarnings(_state: FakeState): string[] {
  return [];
}

export function getSettings(state: FakeState): SettingsView {
  const { settings } = state;
  const effective = settings.dayzPath ?? detectedDayzPath;
  const last =
    effective
      .replace(/[\\/]+$/, '')
      .split(/[\\/]/)
      .pop() ?? '';
  return {
    dayzPath: settings.dayzPath,
    detectedDayzPath,
    effectiveDayzPath: effective,
    dayzPathValid: last.toLowerCase() === 'dayz',
    profileName: settings.profileName,
    extraLaunchArgs: settings.extraLaunchArgs,
    snapshotUrl: settings.snapshotUrl,
    steamAccount: steamAccounts.find((account) => account.mostRecent) ?? null,
    steamAccounts,
    helperAvailable: true,
    steamFound: true,
    helper: { state: 'ready', code: null, detail: null },
    gameRunning: state.gameRunning,
  };
}

// Saved as a "settings" operation, which cannot be cancelled. For dayzPath and snapshotUrl an
// absent key keeps, null clears and a text sets; the other two keep unless given a text.
export async function saveSettings(state: FakeState, args: WireArgs<'save_settings'>): Promise<SettingsView> {
  const { settings } = state;
  const p = (args.patch as SettingsPatch | undefined) ?? {};
  return runOperation(state, 'settings', {}, async () => {
    // As the back end: the game's folder is not changed under a running game; the other fields are.
    if ('dayzPath' in p && state.gameRunning) throw fail('game_running');
    await opWait(state, 120);
    let dayzPath: string | null | undefined = p.dayzPath;
    if (typeof dayzPath === 'string') {
      dayzPath = dayzPath.trim().replace(/[\\/]+$/, '');
      const last = dayzPath.split(/[\\/]/).pop() ?? '';
      if (last.toLowerCase() !== 'dayz')
        throw new Error('That folder does not contain DayZ_x64.exe. Pick the DayZ folder inside steamapps/common.');
    }
    if ('dayzPath' in p && dayzPath !== undefined) settings.dayzPath = dayzPath;
    if (typeof p.profileName === 'string') settings.profileName = cleanProfileName(p.profileName);
    if (typeof p.extraLaunchArgs === 'string') settings.extraLaunchArgs = p.extraLaunchArgs.trim();
    if ('snapshotUrl' in p && p.snapshotUrl !== undefined) {
      const url = typeof p.snapshotUrl === 'string' ? p.snapshotUrl.trim() : null;
      settings.snapshotUrl = url === '' ? null : url;
    }
    return getSettings(state);
  });
}
