import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import './styles/fonts';
import './styles/tokens.css';
import './styles/base.css';
import './styles/components.css';
import './styles/shell.css';
import './styles/screens.css';
import { App } from './App';
import { buildServerQuery, requestFirstPageEarly } from './servers/serverData';
import { useUiStore } from './stores/uiStore';

// Without an icon link the web view asks the page's origin for /favicon.ico.
if (!document.querySelector('link[rel~="icon"]')) {
  const icon = document.createElement('link');
  icon.rel = 'icon';
  icon.href = 'data:,';
  document.head.appendChild(icon);
}

// How long the first render waits for the first page of servers. The back end usually answers
// within a few tens of milliseconds; past this bound the shell is drawn with its loading state and
// the rows follow in a second render, as they would from a slow back end.
const firstPageWaitMs = 150;

function mount(): void {
  const root = document.getElementById('root');
  if (!root) return;
  createRoot(root).render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
}

// The server list is what the page opens on: its first rows are asked for before the first render,
// and the first render waits for them, so the first frame painted holds the rows (one render and
// one paint) rather than an empty grid that another render and paint then fills.
const start = useUiStore.getState();
if (start.screen === 'servers') {
  const firstPage = requestFirstPageEarly(buildServerQuery(start.filters, start.modChips, start.sort));
  const bound = new Promise<void>((resolve) => setTimeout(resolve, firstPageWaitMs));
  void Promise.race([firstPage, bound]).then(mount);
} else {
  mount();
}
