// The fake back end of the plain-browser mode. This module is reached only through the dynamic
// import in bridge.ts, so it is a chunk of its own that the desktop page never fetches.
import type { BackendHandle } from './bridge';
import { createMockRuntime } from './fake/runtime';

declare global {
  interface Window {
    __mockDeepLink?: (serverId: string) => void;
  }
}

// Built when the module is first loaded and lost on reload.
const runtime = createMockRuntime({
  search: typeof window === 'undefined' ? '' : window.location.search,
});

export function createMockBackend(): BackendHandle {
  console.info(
    `[skelvane] Desktop bridge not found: using the built-in mock back end ` +
      `(${runtime.counts.servers} servers, ${runtime.counts.mods} mods).`,
  );
  if (typeof window !== 'undefined') window.__mockDeepLink = mockDeepLink;
  runtime.startAutoRefresh();
  return runtime.handle;
}

export function mockAddPlayHours(hours: number): void {
  runtime.addPlayHours(hours);
}

export function mockDeepLink(serverId: string): void {
  runtime.deepLink(serverId);
}
