// The desktop program's settings, the Steam account, import, appearance, updates and preferences.
import { useCallback, useEffect, useLayoutEffect, useState, type MouseEvent, type ReactNode } from 'react';
import { isDesktop, pickFolder } from '../api/bridge';
import { client } from '../api/commands';
import { errorText } from '../api/errors';
import type { SettingsPatch, SettingsView } from '../api/types';
import { Details } from '../components/Details';
import { Icon } from '../components/Icon';
import { helperLine, type HelperLine } from '../format/failures';
import { UpdatePanel } from '../components/UpdatePanel';
import { skinInfo } from '../skins/skins';
import type { Theme } from '../stores/persisted';
import { useEffectiveSkin, useUiStore } from '../stores/uiStore';
import { useUpdateStatusStore } from '../stores/updateStatusStore';
import { AppearanceSection } from './AppearanceSection';
import { ImportSection } from './ImportSection';
import { SettingsField, useRefusal } from './SettingsField';
import {
  aboutLine,
  dayzPathPatch,
  hasFilePatching,
  launchArgsPatch,
  maxProfileNameChars,
  profileNamePatch,
  snapshotUrlPatch,
  validateProfileName,
  validateSnapshotUrl,
} from './settingsRules';

const sectionLinks = [
  { id: 'game', label: 'Game' },
  { id: 'steam', label: 'Steam' },
  { id: 'server-list', label: 'Server list' },
  { id: 'import', label: 'Import' },
  { id: 'appearance', label: 'Appearance' },
  { id: 'updates', label: 'Updates' },
  { id: 'general', label: 'General' },
];

function Section({
  id,
  title,
  lead,
  children,
  hiddenTitle,
}: {
  id: string;
  title: string;
  lead?: string;
  children: ReactNode;
  hiddenTitle?: boolean;
}) {
  return (
    <section id={id} className="panel settings-section" tabIndex={-1} aria-labelledby={`${id}-h`}>
      <h2 id={`${id}-h`} className={hiddenTitle ? 'sr-only' : 'settings-section__title'}>
        {title}
      </h2>
      {lead !== undefined && <p className="muted">{lead}</p>}
      <div className="settings-section__body">{children}</div>
    </section>
  );
}

function goToSection(event: MouseEvent<HTMLAnchorElement>, id: string) {
  event.preventDefault();
  const section = document.getElementById(id);
  if (!section) return;
  const reduced =
    typeof window.matchMedia === 'function' && window.matchMedia('(prefers-reduced-motion: reduce)').matches;
  section.scrollIntoView({ behavior: reduced ? 'auto' : 'smooth', block: 'start' });
  section.focus({ preventScroll: true });
}

// A section asked for from elsewhere (the level badge, an unlock toast) is brought into view only
// once the sections that depend on the settings answer are laid out, so they cannot push it away.
function useRequestedSection(settled: boolean): void {
  const section = useUiStore((state) => state.settingsSection);
  const openSettingsSection = useUiStore((state) => state.openSettingsSection);
  useLayoutEffect(() => {
    if (section === null || !settled) return;
    openSettingsSection(null);
    const target = document.getElementById(section);
    if (!target) return;
    target.focus({ preventScroll: true });
    target.scrollIntoView({ block: 'nearest' });
  }, [section, settled, openSettingsSection]);
}

function GameSection({ view, save }: { view: SettingsView; save: (patch: SettingsPatch) => Promise<SettingsView> }) {
  const pushInfoToast = useUiStore((state) => state.pushInfoToast);
  const [pathError, refusePath, clearPathError] = useRefusal();
  const [pathReset, setPathReset] = useState(0);
  const [picking, setPicking] = useState(false);

  const browse = () => {
    if (!isDesktop) {
      pushInfoToast('The folder picker is available in the desktop app. Type the path instead.', 'warn');
      return;
    }
    setPicking(true);
    pickFolder('Select the DayZ folder (steamapps/common/DayZ)', view.effectiveDayzPath ?? undefined)
      .then(async (folder) => {
        if (folder === null) return;
        setPathReset((n) => n + 1);
        clearPathError();
        await save(dayzPathPatch(folder, view.detectedDayzPath));
        pushInfoToast('DayZ folder saved');
      })
      .catch(refusePath)
      .finally(() => setPicking(false));
  };
  const useDetected = () => {
    setPathReset((n) => n + 1);
    clearPathError();
    save({ dayzPath: null }).then(() => pushInfoToast('Using the auto-detected DayZ folder'), refusePath);
  };
  const filePatching = hasFilePatching(view.extraLaunchArgs);

  return (
    <Section id="game" title="Game" lead="Where DayZ lives and how it starts.">
      <SettingsField
        label="DayZ folder"
        value={view.effectiveDayzPath ?? ''}
        placeholder="/home/you/.local/share/Steam/steamapps/common/DayZ"
        mono
        resetKey={pathReset}
        externalError={pathError?.message ?? null}
        onSave={(text) => save(dayzPathPatch(text, view.detectedDayzPath))}
        badges={
          <>
            {view.dayzPath !== null ? (
              <span className="sbadge sbadge--custom">Custom</span>
            ) : view.detectedDayzPath !== null ? (
              <span className="sbadge">Auto-detected</span>
            ) : (
              <span className="sbadge">Not detected</span>
            )}
            {view.effectiveDayzPath !== null &&
              (view.dayzPathValid ? (
                <span className="sbadge sbadge--ok">
                  <Icon name="check" size={12} /> DayZ found
                </span>
              ) : (
                <span className="sbadge sbadge--bad">
                  <Icon name="alert" size={12} /> DayZ_x64.exe missing
                </span>
              ))}
          </>
        }
        actions={
          <>
            <button type="button" className="btn" disabled={picking} onClick={browse}>
              <Icon name="folder" size={15} /> Browse…
            </button>
            {view.dayzPath !== null && (
              <button type="button" className="btn btn--ghost" onClick={useDetected}>
                Use auto-detected
              </button>
            )}
          </>
        }
        help={
          <>
            {view.detectedDayzPath !== null ? (
              <>
                Auto-detected: <span className="mono">{view.detectedDayzPath}</span>
              </>
            ) : view.steamFound ? (
              'DayZ was not found in your Steam libraries. Install it in Steam, or pick the DayZ folder inside steamapps/common.'
            ) : (
              'Steam was not found on this computer, so DayZ could not be looked for. Install Steam and DayZ, then restart Skelvane.'
            )}
            {view.effectiveDayzPath !== null && !view.dayzPathValid && (
              <div className="sfield__warn">This folder has no DayZ_x64.exe, so joining will fail.</div>
            )}
          </>
        }
      />
      <SettingsField
        label="In-game name"
        value={view.profileName}
        placeholder="Use DayZ's own profile name"
        validate={validateProfileName}
        onSave={async (text) => {
          const patch = profileNamePatch(text);
          const answer = await save(patch);
          // The back end cleans the name; a name it changed is no "Saved".
          if (answer.profileName !== patch.profileName) {
            throw new Error(`Saved as “${answer.profileName}”: the name was changed when it was stored.`);
          }
        }}
        help={`Passed to DayZ as -name=. Up to ${maxProfileNameChars} characters, no double quotes. Leave empty to keep the name DayZ already uses.`}
      />
      <SettingsField
        label="Extra launch parameters"
        value={view.extraLaunchArgs}
        placeholder="-cpuCount=8 -exThreads=7"
        mono
        onSave={(text) => save(launchArgsPatch(text))}
        help={
          <>
            Space separated, added after the connect parameters. Example:{' '}
            <span className="mono">-cpuCount=8 -exThreads=7</span>
            <div className={filePatching ? 'snote snote--warn is-hit' : 'snote snote--warn'}>
              <Icon name="alert" size={12} /> <span className="mono">-filePatching</span> is always removed: servers
              kick players who use it.{filePatching && ' It is in your list and will be skipped.'}
            </div>
          </>
        }
      />
    </Section>
  );
}

// Green only once a run of the helper reached Steam; the helper's own error behind Details.
function HelperLineView({ line }: { line: HelperLine }) {
  return (
    <div className={`helper helper--${line.tone}`}>
      <span className="helper__dot" aria-hidden="true" />
      <span>
        <b>{line.title}</b> <span className="muted">{line.text}</span>
        {line.detail !== null && <Details>{line.detail}</Details>}
      </span>
    </div>
  );
}

function SteamSection({ view }: { view: SettingsView }) {
  const account = view.steamAccount;
  const others = view.steamAccounts.filter((other) => other.steamId !== account?.steamId);
  return (
    <Section id="steam" title="Steam" lead="Skelvane reads this from Steam; change accounts in the Steam client.">
      {account ? (
        <div className="acct">
          <span className="acct__avatar">{account.persona.charAt(0).toUpperCase()}</span>
          <div>
            <div className="acct__kicker">Steam will log in with</div>
            <div className="acct__name">{account.persona}</div>
            <div className="small">
              <span className="muted">Account </span>
              {account.accountName} <span className="muted">SteamID </span>
              <span className="mono">{account.steamId}</span>
            </div>
          </div>
        </div>
      ) : view.steamFound ? (
        <p className="snote snote--warn is-hit">
          No Steam account found on this computer. Sign in to Steam once, then restart Skelvane.
        </p>
      ) : (
        <p className="snote snote--warn is-hit">
          Steam is not installed on this computer. Install Steam, sign in and install DayZ, then restart Skelvane.
        </p>
      )}
      {view.steamAccounts.length > 1 && (
        <div className="snote snote--warn snote--block" role="note">
          DayZ will start with the account Steam is logged into. Your character on a server belongs to that account.
          {others.length > 0 && (
            <div className="muted">
              Also on this computer:{' '}
              {others.map((other, i) => (
                <span key={other.steamId}>
                  {i > 0 && ', '}
                  {other.persona} <span className="mono">({other.accountName})</span>
                </span>
              ))}
            </div>
          )}
        </div>
      )}
      <HelperLineView line={helperLine(view)} />
    </Section>
  );
}

function ServerListSection({
  view,
  save,
}: {
  view: SettingsView;
  save: (patch: SettingsPatch) => Promise<SettingsView>;
}) {
  const pushInfoToast = useUiStore((state) => state.pushInfoToast);
  const [error, refuse, clearError] = useRefusal();
  const [reset, setReset] = useState(0);
  const useDefault = () => {
    setReset((n) => n + 1);
    clearError();
    save({ snapshotUrl: null }).then(() => pushInfoToast('Using the default server list'), refuse);
  };
  return (
    <Section id="server-list" title="Server list" lead="Where Skelvane downloads the server list from.">
      <SettingsField
        label="Server list address"
        value={view.snapshotUrl ?? ''}
        placeholder="Built-in server list"
        mono
        resetKey={reset}
        externalError={error?.message ?? null}
        validate={validateSnapshotUrl}
        onSave={(text) => {
          clearError();
          return save(snapshotUrlPatch(text));
        }}
        badges={
          view.snapshotUrl !== null ? (
            <span className="sbadge sbadge--custom">Custom</span>
          ) : (
            <span className="sbadge">Default</span>
          )
        }
        actions={
          view.snapshotUrl !== null && (
            <button type="button" className="btn btn--ghost" onClick={useDefault}>
              Default
            </button>
          )
        }
        help="Only change this if you run your own server list service. Takes effect on the next refresh."
      />
    </Section>
  );
}

function GeneralSection() {
  const theme = useUiStore((state) => state.theme);
  const setTheme = useUiStore((state) => state.setTheme);
  const resetFilters = useUiStore((state) => state.resetFilters);
  const skin = skinInfo(useEffectiveSkin());
  // The running version as the back end reports it; unknown until its update status arrives.
  const runningVersion = useUpdateStatusStore((state) => state.status?.currentVersion ?? null);
  const options: { value: Theme; label: string }[] = [
    { value: 'system', label: 'Match system' },
    { value: 'dark', label: 'Dark' },
    { value: 'light', label: 'Light' },
  ];
  return (
    <Section id="general" title="General" hiddenTitle>
      <fieldset className="settings-group">
        <legend className="sfield__label">Color mode</legend>
        <div className="settings-radios">
          {options.map((option) => (
            <label key={option.value} className="settings-radio">
              <input
                type="radio"
                name="theme"
                value={option.value}
                checked={theme === option.value}
                onChange={() => setTheme(option.value)}
              />
              {option.label}
            </label>
          ))}
        </div>
        <p className="muted small">
          {skin.supportsLight
            ? `${skin.name} follows this setting.`
            : `${skin.name} is a dark-only theme; this applies to themes that support light mode.`}
        </p>
      </fieldset>
      <div className="settings-group">
        <div className="sfield__label">Filters</div>
        <div>
          <button type="button" className="btn" onClick={resetFilters}>
            Reset all server filters
          </button>
        </div>
      </div>
      <div className="settings-group">
        <div className="sfield__label">About</div>
        <p className="muted small">{aboutLine(runningVersion, isDesktop)}</p>
      </div>
    </Section>
  );
}

export function SettingsScreen() {
  const [view, setView] = useState<SettingsView | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  // Each answer says whether DayZ runs, which the page takes as its news of the game.
  const fetchSettings = useCallback(() => {
    const askedAt = useUiStore.getState().gameNews;
    client.getSettings().then(
      (answer) => {
        setView(answer);
        useUiStore.getState().noteGameAnswer(answer.gameRunning, askedAt);
      },
      (failure: unknown) => setLoadError(errorText(failure)),
    );
  }, []);
  useEffect(() => fetchSettings(), [fetchSettings]);
  const load = useCallback(() => {
    setLoadError(null);
    fetchSettings();
  }, [fetchSettings]);
  useRequestedSection(view !== null || loadError !== null);
  const save = useCallback(async (patch: SettingsPatch) => {
    const askedAt = useUiStore.getState().gameNews;
    const answer = await client.saveSettings(patch);
    setView(answer);
    useUiStore.getState().noteGameAnswer(answer.gameRunning, askedAt);
    return answer;
  }, []);

  return (
    <div className="screen screen--padded settings-screen">
      <header className="screen__head">
        <div>
          <div className="screen__kicker" aria-hidden="true">
            Preferences
          </div>
          <h1 className="screen__title">Settings</h1>
        </div>
      </header>
      <nav className="secnav" aria-label="Settings sections">
        {sectionLinks.map((link) => (
          <a
            key={link.id}
            href={`#${link.id}`}
            className="secnav__link"
            onClick={(event) => goToSection(event, link.id)}
          >
            {link.label}
          </a>
        ))}
      </nav>
      {loadError !== null && (
        <div className="settings-error" role="alert">
          Could not load settings: {loadError}{' '}
          <button type="button" className="btn btn--ghost btn--sm" onClick={load}>
            Retry
          </button>
        </div>
      )}
      {view === null && loadError === null && <p className="muted">Loading settings…</p>}
      {view !== null && (
        <>
          <GameSection view={view} save={save} />
          <SteamSection view={view} />
          <ServerListSection view={view} save={save} />
          <ImportSection />
        </>
      )}
      <AppearanceSection />
      <Section id="updates" title="Updates" lead="Check for and install a newer Skelvane release.">
        <UpdatePanel />
      </Section>
      <GeneralSection />
    </div>
  );
}
