// The page's link to a back end: the desktop program's bridge when the page runs in its window, the
// fake back end otherwise.
//
// Contract the desktop program implements. Before any script of the page runs, it defines
//
//   window.__SKELVANE__ = {
//     invoke(cmd: string, args: object): Promise<unknown>,
//     listen(event: string, cb: (payload: unknown) => void): () => void,
//     pickFolder(options?: { title?: string; defaultPath?: string }): Promise<string | null>,
//   }
//
// `invoke` sends the named command with one JSON argument object (lowerCamelCase keys) and resolves
// with the command's JSON answer; it rejects with the CommandError record {code, message, retryable}
// or, for the dispatcher's own errors, a plain text. `listen` calls `cb` with each event's payload
// only and answers a function that ends the subscription (a promise of one is accepted as well).
// `pickFolder` opens the native folder dialog and resolves with the chosen path, or null when the
// user cancels; the options are hints the program may ignore.
//
// The page decides once, when this module is first evaluated, which side it talks to; the fake back
// end is fetched by dynamic import only in a plain browser, so the desktop page never loads it.

export interface DesktopBridge {
  invoke(cmd: string, args: object): Promise<unknown>;
  listen(event: string, cb: (payload: unknown) => void): (() => void) | Promise<() => void>;
  pickFolder(options?: { title?: string; defaultPath?: string }): Promise<unknown>;
}

declare global {
  interface Window {
    __SKELVANE__?: DesktopBridge;
  }
}

export type Unsubscribe = () => void | Promise<void>;

// The same shape in both modes.
export interface BackendHandle {
  invoke(cmd: string, args: object): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<Unsubscribe>;
}

function findBridge(): DesktopBridge | undefined {
  if (typeof window === 'undefined') return undefined;
  const bridge = window.__SKELVANE__;
  return bridge && typeof bridge.invoke === 'function' && typeof bridge.listen === 'function' ? bridge : undefined;
}

// What the fake back end's module (fakeBackend.ts) exports. It is declared here, where it is
// loaded, so that the fake depends on this module and never the other way: the dynamic import
// below is the one link back, and the compiler still checks the module it loads against this.
export interface MockModule {
  createMockBackend(): BackendHandle;
  mockAddPlayHours(hours: number): void;
  mockDeepLink(serverId: string): void;
}

export interface BackendSource {
  bridge: DesktopBridge | undefined;
  loadMock: () => Promise<Pick<MockModule, 'createMockBackend'> & Partial<MockModule>>;
}

export interface BackendLoader {
  readonly isDesktop: boolean;
  backend(): Promise<BackendHandle>;
  pickFolder(title: string, defaultPath?: string): Promise<string | null>;
  // The fake back end's demo switch: adds play time. Does nothing in the desktop program.
  mockAddPlayHours(hours: number): Promise<void>;
}

function wrapBridge(bridge: DesktopBridge): BackendHandle {
  return {
    invoke: (cmd, args) => bridge.invoke(cmd, args),
    listen: async (event, handler) => {
      const off = await bridge.listen(event, (payload) => handler(payload));
      return off;
    },
  };
}

export function createBackendLoader(source: BackendSource): BackendLoader {
  const isDesktop = source.bridge !== undefined;
  // Created on first use and kept whatever its outcome: a failed load fails every later call the
  // same way instead of retrying behind the user's back.
  let handle: Promise<BackendHandle> | undefined;
  return {
    isDesktop,
    backend() {
      if (handle) return handle;
      const bridge = source.bridge;
      handle = bridge
        ? Promise.resolve(wrapBridge(bridge))
        : source.loadMock().then((mock) => mock.createMockBackend());
      return handle;
    },
    async pickFolder(title, defaultPath) {
      const bridge = source.bridge;
      if (!bridge) return null;
      const options: { title: string; defaultPath?: string } = { title };
      if (defaultPath !== undefined) options.defaultPath = defaultPath;
      const chosen = await bridge.pickFolder(options);
      return typeof chosen === 'string' ? chosen : null;
    },
    async mockAddPlayHours(hours) {
      if (source.bridge) return;
      const mock = await source.loadMock();
      mock.mockAddPlayHours?.(hours);
    },
  };
}

const loader = createBackendLoader({
  bridge: findBridge(),
  loadMock: () => import('./fakeBackend'),
});

export const isDesktop: boolean = loader.isDesktop;
export const backend = (): Promise<BackendHandle> => loader.backend();
export const pickFolder = (title: string, defaultPath?: string): Promise<string | null> =>
  loader.pickFolder(title, defaultPath);
export const mockAddPlayHours = (hours: number): Promise<void> => loader.mockAddPlayHours(hours);
