// Which component draws each screen. The page opens on the server list, so only its screen is in
// the entry script; the others are separate scripts, fetched once the first frame is painted (or
// at once when the page opens on one of them), which keeps their parsing out of the way of the
// first render.
import { lazy, Suspense, type ReactNode } from 'react';
import { ServersScreen } from '../screens/servers/ServersScreen';
import type { Screen } from '../stores/uiStore';

const loadMods = () => import('../screens/ModsScreen');
const loadStats = () => import('../screens/StatsScreen');
const loadSettings = () => import('../screens/SettingsScreen');

const ModsScreen = lazy(() => loadMods().then((module) => ({ default: module.ModsScreen })));
const StatsScreen = lazy(() => loadStats().then((module) => ({ default: module.StatsScreen })));
const SettingsScreen = lazy(() => loadSettings().then((module) => ({ default: module.SettingsScreen })));

export const screenViews: Record<Screen, () => ReactNode> = {
  servers: () => <ServersScreen />,
  mods: () => (
    <Suspense fallback={null}>
      <ModsScreen />
    </Suspense>
  ),
  stats: () => (
    <Suspense fallback={null}>
      <StatsScreen />
    </Suspense>
  ),
  settings: () => (
    <Suspense fallback={null}>
      <SettingsScreen />
    </Suspense>
  ),
};

// Fetches the other screens' scripts, so a later switch finds them loaded.
export function loadOtherScreens(): void {
  void loadMods();
  void loadStats();
  void loadSettings();
}
