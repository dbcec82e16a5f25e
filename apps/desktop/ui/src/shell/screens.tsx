// Which component draws each screen.
import type { ReactNode } from 'react';
import type { Screen } from '../stores/uiStore';
import { Placeholder } from './Placeholder';

export const screenViews: Record<Screen, () => ReactNode> = {
  servers: () => <Placeholder title="Servers" />,
  mods: () => <Placeholder title="Mods" />,
  stats: () => <Placeholder title="Stats" />,
  settings: () => <Placeholder title="Settings" />,
};
