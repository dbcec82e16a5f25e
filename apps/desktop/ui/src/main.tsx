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

// The server list is what the page opens on: its first rows are asked for before the first render.
const start = useUiStore.getState();
if (start.screen === 'servers') {
  requestFirstPageEarly(buildServerQuery(start.filters, start.modChips, start.sort));
}

const root = document.getElementById('root');
if (root) {
  createRoot(root).render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
}
