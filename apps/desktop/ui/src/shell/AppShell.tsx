// The page's frame: skip link, navigation, the main area with the operation banner, the compact
// update panel and the current screen, and the toasts.
import { memo, useEffect, type ReactNode } from 'react';
import { listenFor } from '../api/events';
import { useDocumentTheme } from '../components/useDocumentTheme';
import { useEffectiveSkin, useUiStore, type Screen } from '../stores/uiStore';
import { MainNav } from './MainNav';
import { OperationBanner } from './OperationBanner';
import { ToastStack } from './ToastStack';
import { UpdatePanel } from '../components/UpdatePanel';
import { useAppEvents, useRefreshKeySuppression } from './useAppEvents';
import { loadOtherScreens, ServersView, screenViews, useDrawnScreen } from './screens';

export const progressionRefreshMs = 60_000;

function useProgression(): void {
  const refreshProgression = useUiStore((state) => state.refreshProgression);
  useEffect(() => {
    void refreshProgression();
    const timer = setInterval(() => void refreshProgression(), progressionRefreshMs);
    const off = listenFor('session-ended', () => void refreshProgression());
    return () => {
      clearInterval(timer);
      off();
    };
  }, [refreshProgression]);
}

// After the first painted frame: two animation frames, then the next task.
function useOtherScreensAfterFirstPaint(): void {
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    let frame = requestAnimationFrame(() => {
      frame = requestAnimationFrame(() => {
        timer = setTimeout(loadOtherScreens, 0);
      });
    });
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, []);
}

// The compact update panel, above every screen but the settings, which show the full one.
const CompactUpdatePanel = memo(function CompactUpdatePanel({ shown }: { shown: boolean }) {
  return shown ? <UpdatePanel compact /> : null;
});

// The screens and the panel above them. A switch of screens renders this and the navigation alone.
function Screens() {
  const screen = useDrawnScreen(useUiStore((state) => state.screen));
  const view: ReactNode = screen === 'servers' ? null : screenViews[screen as Exclude<Screen, 'servers'>]();
  return (
    <>
      <CompactUpdatePanel shown={screen !== 'settings'} />
      <div className="main__screens">
        <ServersView shown={screen === 'servers'} />
        {view}
      </div>
    </>
  );
}

export function AppShell() {
  useAppEvents();
  useOtherScreensAfterFirstPaint();
  const theme = useUiStore((state) => state.theme);
  const skin = useEffectiveSkin();
  useDocumentTheme(theme, skin);
  useProgression();
  useRefreshKeySuppression();
  return (
    <div className="app">
      <a className="skip-link" href="#main">
        Skip to content
      </a>
      <MainNav />
      <main id="main" className="main" tabIndex={-1}>
        <OperationBanner />
        <Screens />
      </main>
      <ToastStack />
    </div>
  );
}
