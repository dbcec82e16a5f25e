// Which component draws each screen.
import type { ReactNode } from 'react';
import { ModsScreen } from '../screens/ModsScreen';
import { SettingsScreen } from '../screens/SettingsScreen';
import { StatsScreen } from '../screens/StatsScreen';
import type { Screen } from '../stores/uiStore';
import { Placeholder } from './Placeholder';

export const screenViews: Record<Screen, () => ReactNode> = {
  servers: () => <Placeholder title="Servers" />,
  mods: () => <ModsScreen />,
  stats: () => <StatsScreen />,
  settings: () => <SettingsScreen />,
};
