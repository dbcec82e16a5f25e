// Puts the chosen colour mode and the effective skin on the document element, where the style
// sheet's token sets look for them.
import { useEffect, useState } from 'react';
import type { Theme } from '../stores/persisted';

const lightQuery = '(prefers-color-scheme: light)';

function systemPrefersLight(): boolean {
  return typeof window.matchMedia === 'function' && window.matchMedia(lightQuery).matches;
}

export function resolveMode(theme: Theme, prefersLight: boolean): 'light' | 'dark' {
  if (theme === 'dark' || theme === 'light') return theme;
  return prefersLight ? 'light' : 'dark';
}

export function useDocumentTheme(theme: Theme, skin: string): 'light' | 'dark' {
  const [prefersLight, setPrefersLight] = useState(systemPrefersLight);
  useEffect(() => {
    if (typeof window.matchMedia !== 'function') return undefined;
    const query = window.matchMedia(lightQuery);
    const follow = () => setPrefersLight(query.matches);
    query.addEventListener('change', follow);
    return () => query.removeEventListener('change', follow);
  }, []);
  const mode = resolveMode(theme, prefersLight);
  useEffect(() => {
    const root = document.documentElement;
    if (theme === 'system') root.removeAttribute('data-theme');
    else root.setAttribute('data-theme', theme);
    root.setAttribute('data-mode', mode);
    root.setAttribute('data-theme-skin', skin);
  }, [theme, mode, skin]);
  return mode;
}
