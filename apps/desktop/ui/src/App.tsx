// The page's frame. The screens arrive with the application shell; until then the main area shows
// a placeholder drawn with the shared classes, so every skin can be seen and checked.
import { useEffect, useState } from 'react';
import { isDesktop } from './api/bridge';
import { client } from './api/commands';
import { errorText } from './api/errors';
import type { SnapshotStatus } from './api/types';
import { MapTag, PingIndicator, PlayersMeter, StatCard } from './components/display';
import { Icon, type IconName } from './components/Icon';
import { useDocumentTheme } from './components/useDocumentTheme';
import { formatCount, formatHours } from './format/format';
import { skinInfo } from './skins/skins';
import { useEffectiveSkin, useUiStore, type Screen } from './stores/uiStore';

const screens: { id: Screen; label: string; icon: IconName }[] = [
  { id: 'servers', label: 'Servers', icon: 'servers' },
  { id: 'mods', label: 'Mods', icon: 'mods' },
  { id: 'stats', label: 'Stats', icon: 'stats' },
  { id: 'settings', label: 'Settings', icon: 'settings' },
];

export function App() {
  const theme = useUiStore((state) => state.theme);
  const screen = useUiStore((state) => state.screen);
  const setScreen = useUiStore((state) => state.setScreen);
  const progression = useUiStore((state) => state.progression);
  const refreshProgression = useUiStore((state) => state.refreshProgression);
  const skin = useEffectiveSkin();
  useDocumentTheme(theme, skin);

  const [snapshot, setSnapshot] = useState<SnapshotStatus | null>(null);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let closed = false;
    void refreshProgression();
    client.snapshotInfo().then(
      (info) => {
        if (!closed) setSnapshot(info);
      },
      (failure: unknown) => {
        if (!closed) setError(errorText(failure));
      },
    );
    return () => {
      closed = true;
    };
  }, [refreshProgression]);

  return (
    <div className="app">
      <a className="skip-link" href="#main">
        Skip to content
      </a>
      <nav className="nav" aria-label="Main">
        <div className="nav__brand" title="Browse, prepare and join DayZ community servers">
          <span className="wordmark">Skelvane</span>
        </div>
        <ul className="nav__list">
          {screens.map((item) => (
            <li key={item.id}>
              <button
                type="button"
                className="btn btn--ghost nav__item"
                aria-current={screen === item.id ? 'page' : undefined}
                onClick={() => setScreen(item.id)}
              >
                <Icon name={item.icon} size={18} />
                {item.label}
              </button>
            </li>
          ))}
        </ul>
        {!isDesktop && <span className="tag tag--view">Browser preview</span>}
      </nav>
      <main id="main" className="main" tabIndex={-1}>
        <section className="screen screen--padded" data-testid="placeholder">
          <header className="screen__head screen__head--hero">
            <div>
              <div className="screen__kicker">{skinInfo(skin).name}</div>
              <h1 className="screen__title">{screens.find((item) => item.id === screen)?.label}</h1>
            </div>
            <span className="screen__meta">This screen is on its way.</span>
          </header>
          {error !== null && <p className="notice notice--error">{error}</p>}
          <div className="cards">
            <StatCard label="Servers" value={snapshot ? formatCount(snapshot.total) : '—'} hint={snapshot?.source} />
            <StatCard
              label="Play time"
              value={progression ? formatHours(progression.totalSecs) : '—'}
              hint={progression ? `Level ${progression.level}` : undefined}
            />
          </div>
          <div className="placeholder__sample">
            <MapTag map="chernarusplus" />
            <MapTag map="namalsk" />
            <PingIndicator ms={45} />
            <PingIndicator ms={150} estimated />
            <PlayersMeter players={58} maxPlayers={60} queue={3} />
            <button type="button" className="btn btn--primary">
              <Icon name="play" /> Join
            </button>
          </div>
        </section>
      </main>
    </div>
  );
}
