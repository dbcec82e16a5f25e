// Which component draws each screen. The page opens on the server list, so only its screen is in
// the entry script; the others are separate scripts, fetched once the first frame is painted (or
// at once when the page opens on one of them), which keeps their parsing out of the way of the
// first render.
//
// The server list stays drawn while another screen is shown, hidden under it with its rows, its
// scroll position and its open server as the player left them: drawing it anew on the way back
// (tens of rows, the filters and the drawer at 50,000 servers) held the window for six long frames.
// Its events keep it current meanwhile, so showing it again is a repaint.
import {
  lazy,
  memo,
  Suspense,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type ComponentType,
  type ReactNode,
} from 'react';
import { afterNextPaint } from '../components/afterPaint';
import { ServersScreen } from '../screens/servers/ServersScreen';
import type { Screen } from '../stores/uiStore';
import { keepOutOfTabOrder } from './tabOrder';

// Once its script is in, a screen renders at once like any other component; before that it
// suspends and shows nothing until the script arrives.
function lazyScreen(load: () => Promise<ComponentType>): { view: () => ReactNode; load: () => void } {
  let loaded: ComponentType | null = null;
  let loading: Promise<ComponentType> | null = null;
  const fetchScreen = () => {
    loading ??= load().then((component) => (loaded = component));
    return loading;
  };
  const Lazy = lazy(() => fetchScreen().then((component) => ({ default: component })));
  return {
    view: () => {
      const Loaded = loaded;
      return Loaded !== null ? (
        <Loaded />
      ) : (
        <Suspense fallback={null}>
          <Lazy />
        </Suspense>
      );
    },
    load: () => void fetchScreen().catch(() => undefined),
  };
}

const mods = lazyScreen(() => import('../screens/ModsScreen').then((module) => module.ModsScreen));
const stats = lazyScreen(() => import('../screens/StatsScreen').then((module) => module.StatsScreen));
const settings = lazyScreen(() => import('../screens/SettingsScreen').then((module) => module.SettingsScreen));

const ServersOnce = memo(ServersScreen);

// `value` at once when `atOnce`, otherwise only after the window's next frame.
function useAfterPaint<T>(value: T, atOnce: boolean): T {
  const [held, setHeld] = useState(value);
  if (atOnce && held !== value) setHeld(value);
  useEffect(() => {
    if (held === value) return undefined;
    return afterNextPaint(() => setHeld(value));
  }, [value, held]);
  return atOnce ? value : held;
}

// The screen drawn for the one asked for. Another screen is drawn at once; the server list only
// after the frame that answers the click, in which the navigation marks it: the two repaints in one
// frame took longer than a repaint of the whole screen, each in a frame of its own takes about one.
export function useDrawnScreen(screen: Screen): Screen {
  return useAfterPaint(screen, screen !== 'servers');
}

// The server list in its own place: hidden by this wrapper while another screen is shown, so the
// switch draws nothing of the list anew. The wrapper is clipped to nothing (see base.css) and its
// controls leave the Tab key's order until the list is shown again: the way back changes no style
// that its elements inherit, so none of them is restyled.
export function ServersView({ shown }: { shown: boolean }) {
  const wrapper = useRef<HTMLDivElement>(null);
  // Out of reach of the keyboard and of assistive technology at once when hidden, back in reach only
  // after the frame that shows it again, which then holds its repaint and little else.
  const reachable = useAfterPaint(shown, !shown);
  useLayoutEffect(() => {
    if (reachable || wrapper.current === null) return undefined;
    return keepOutOfTabOrder(wrapper.current);
  }, [reachable]);
  return (
    <div
      ref={wrapper}
      className={shown ? 'main__screen' : 'main__screen main__screen--away'}
      aria-hidden={reachable ? undefined : true}
    >
      <ServersOnce />
    </div>
  );
}

export const screenViews: Record<Exclude<Screen, 'servers'>, () => ReactNode> = {
  mods: mods.view,
  stats: stats.view,
  settings: settings.view,
};

// Fetches the other screens' scripts, so a later switch finds them loaded.
export function loadOtherScreens(): void {
  mods.load();
  stats.load();
  settings.load();
}
