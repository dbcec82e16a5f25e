// The navigation column: brand, the four screens, and the foot with the sponsor panel, the level
// badge and, outside the desktop program, the mock-mode label.
import { memo, useCallback, useRef } from 'react';
import { isDesktop } from '../api/bridge';
import { Icon, type IconName } from '../components/Icon';
import { useUiStore, type Screen } from '../stores/uiStore';
import { LevelBadge } from './LevelBadge';
import { Logo, productName } from '../components/Logo';
import { SponsorPanel } from './SponsorPanel';

export const screens: { id: Screen; label: string; icon: IconName }[] = [
  { id: 'servers', label: 'Servers', icon: 'servers' },
  { id: 'mods', label: 'Mods', icon: 'mods' },
  { id: 'stats', label: 'Stats', icon: 'stats' },
  { id: 'settings', label: 'Settings', icon: 'settings' },
];

// The foot does not change with the screen shown.
const SponsorPanelOnce = memo(SponsorPanel);
const LevelBadgeOnce = memo(LevelBadge);

export function MainNav() {
  const screen = useUiStore((state) => state.screen);
  const setScreen = useUiStore((state) => state.setScreen);
  const list = useRef<HTMLUListElement>(null);
  const focusCurrent = useCallback(
    () => list.current?.querySelector<HTMLButtonElement>('[aria-current="page"]')?.focus(),
    [],
  );
  return (
    <nav className="nav" aria-label="Main">
      <div className="nav__brand" title="Browse, prepare and join DayZ community servers">
        <Logo size={28} />
        <span className="wordmark">{productName}</span>
      </div>
      <ul className="nav__list" ref={list}>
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
      <div className="nav__foot">
        <SponsorPanelOnce onClosed={focusCurrent} />
        <LevelBadgeOnce />
        {!isDesktop && (
          <span
            className="nav__mock"
            title="This page runs in a browser outside the desktop program; its servers, mods and play time are generated."
          >
            Mock backend
          </span>
        )}
      </div>
    </nav>
  );
}
