// Which component draws each screen.
import type { ReactNode } from 'react';
import { ModsScreen } from '../screens/ModsScreen';
import { ServersScreen } from '../screens/servers/ServersScreen';
import { SettingsScreen } from '../screens/SettingsScreen';
import { StatsScreen } from '../screens/StatsScreen';
import type { Screen } from '../stores/uiStore';

export const screenViews: Record<Screen, () => ReactNode> = {
  servers: () => <ServersScreen />,
  mods: () => <ModsScreen />,
  stats: () => <StatsScreen />,
  settings: () => <SettingsScreen />,
};
