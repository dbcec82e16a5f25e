import { describe, expect, it, vi } from 'vitest';
import { createBackendLoader, type BackendHandle, type DesktopBridge } from '../../src/api/bridge';
import { commandNames, createBackendClient, type BackendClient } from '../../src/api/commands';
import { errorCode, errorText } from '../../src/api/errors';
import { listenFor, subscribe } from '../../src/api/events';

function recordingClient() {
  const calls: { cmd: string; args: object }[] = [];
  const handle: BackendHandle = {
    invoke: async (cmd, args) => {
      calls.push({ cmd, args });
      return null;
    },
    listen: async () => () => undefined,
  };
  return { calls, client: createBackendClient(async () => handle) };
}

// The argument object's exact keys are the command's contract with the back end.
const argumentCases: { name: string; call: (c: BackendClient) => Promise<unknown>; cmd: string; args: object }[] = [
  { name: 'updateStatus', call: (c) => c.updateStatus(), cmd: 'get_update_status', args: {} },
  { name: 'checkForUpdates', call: (c) => c.checkForUpdates(), cmd: 'check_for_updates', args: {} },
  { name: 'applyUpdate', call: (c) => c.applyUpdate('3:0.2.0'), cmd: 'apply_update', args: { releaseId: '3:0.2.0' } },
  { name: 'cancelUpdate', call: (c) => c.cancelUpdate('3'), cmd: 'cancel_update', args: { updateId: '3' } },
  { name: 'sponsorship', call: (c) => c.sponsorship(), cmd: 'get_sponsorship', args: {} },
  {
    name: 'openSponsorship',
    call: (c) => c.openSponsorship('spring', 1_800_000_000),
    cmd: 'open_sponsorship',
    args: { campaignId: 'spring', validUntil: 1_800_000_000 },
  },
  { name: 'operationStatus', call: (c) => c.operationStatus(), cmd: 'get_operation_status', args: {} },
  { name: 'cancelOperation', call: (c) => c.cancelOperation('7'), cmd: 'cancel_operation', args: { operationId: '7' } },
  { name: 'startupWarnings', call: (c) => c.startupWarnings(), cmd: 'get_startup_warnings', args: {} },
  { name: 'takePendingDeepLink', call: (c) => c.takePendingDeepLink(), cmd: 'take_pending_deep_link', args: {} },
  { name: 'verifyInstalledMods', call: (c) => c.verifyInstalledMods(), cmd: 'verify_installed_mods', args: {} },
  {
    name: 'queryServers',
    call: (c) => c.queryServers({ text: '1.2.3.4:2302', offset: 0, limit: 50 }),
    cmd: 'query_servers',
    args: { query: { text: '1.2.3.4:2302', offset: 0, limit: 50 } },
  },
  { name: 'searchMods', call: (c) => c.searchMods('cf', 12), cmd: 'search_mods', args: { text: 'cf', limit: 12 } },
  { name: 'modDiff', call: (c) => c.modDiff('1.2.3.4:2302'), cmd: 'mod_diff', args: { serverId: '1.2.3.4:2302' } },
  {
    name: 'toggleFavorite',
    call: (c) => c.toggleFavorite('1.2.3.4:2302'),
    cmd: 'toggle_favorite',
    args: { serverId: '1.2.3.4:2302' },
  },
  { name: 'listInstalledMods', call: (c) => c.listInstalledMods(), cmd: 'list_installed_mods', args: {} },
  { name: 'playStats', call: (c) => c.playStats(), cmd: 'play_stats', args: {} },
  {
    name: 'joinServer without password sends serverId alone',
    call: (c) => c.joinServer('1.2.3.4:2302'),
    cmd: 'join_server',
    args: { serverId: '1.2.3.4:2302' },
  },
  {
    name: 'joinServer with an empty password sends it',
    call: (c) => c.joinServer('1.2.3.4:2302', ''),
    cmd: 'join_server',
    args: { serverId: '1.2.3.4:2302', password: '' },
  },
  { name: 'progression', call: (c) => c.progression(), cmd: 'progression', args: {} },
  { name: 'snapshotInfo', call: (c) => c.snapshotInfo(), cmd: 'snapshot_info', args: {} },
  { name: 'refreshServers', call: (c) => c.refreshServers(), cmd: 'refresh_servers', args: {} },
  {
    name: 'refreshServer',
    call: (c) => c.refreshServer('[::1]:2302'),
    cmd: 'refresh_server',
    args: { serverId: '[::1]:2302' },
  },
  { name: 'getSettings', call: (c) => c.getSettings(), cmd: 'get_settings', args: {} },
  {
    name: 'saveSettings',
    call: (c) => c.saveSettings({ dayzPath: null, profileName: 'Ann' }),
    cmd: 'save_settings',
    args: { patch: { dayzPath: null, profileName: 'Ann' } },
  },
  {
    name: 'removeMods',
    call: (c) => c.removeMods(['1559212036']),
    cmd: 'remove_mods',
    args: { workshopIds: ['1559212036'] },
  },
  {
    name: 'updateMods',
    call: (c) => c.updateMods(['+42']),
    cmd: 'update_mods',
    args: { workshopIds: ['+42'] },
  },
  { name: 'repairMods', call: (c) => c.repairMods(), cmd: 'repair_mods', args: {} },
  {
    name: 'importServers keeps the text untrimmed',
    call: (c) => c.importServers('  1.2.3.4:2302\n'),
    cmd: 'import_servers',
    args: { text: '  1.2.3.4:2302\n' },
  },
];

describe('BackendClient', () => {
  it.each(argumentCases)('$name', async ({ call, cmd, args }) => {
    const { calls, client } = recordingClient();
    await call(client);
    expect(calls).toHaveLength(1);
    expect(calls[0]?.cmd).toBe(cmd);
    // Strict: a key present with an undefined value is a different object than one without it.
    expect(calls[0]?.args).toStrictEqual(args);
    expect(JSON.stringify(calls[0]?.args)).toBe(JSON.stringify(args));
  });

  it('covers every command exactly once', () => {
    const covered = new Set(argumentCases.map((entry) => entry.cmd));
    expect([...covered].sort()).toEqual([...commandNames].sort());
    expect(commandNames).toHaveLength(28);
  });

  it('passes a command error through unchanged', async () => {
    const failure = { code: 'game_running', message: 'Close DayZ first.', retryable: true };
    const client = createBackendClient(async () => ({
      invoke: async () => Promise.reject(failure),
      listen: async () => () => undefined,
    }));
    await expect(client.repairMods()).rejects.toBe(failure);
  });
});

describe('errorText and errorCode', () => {
  const circular: Record<string, unknown> = {};
  circular.self = circular;
  it.each([
    ['command error record', { code: 'x', message: 'Shown text', retryable: false }, 'Shown text', 'x'],
    ['plain text', 'Dispatcher said no', 'Dispatcher said no', undefined],
    ['number', 42, '42', undefined],
    ['object without message', { code: 'c' }, '{"code":"c"}', 'c'],
    ['message that is not a text', { message: 5 }, '{"message":5}', undefined],
    ['Error object', new Error('boom'), 'boom', undefined],
    ['null', null, 'null', undefined],
    ['undefined', undefined, 'undefined', undefined],
    ['circular object', circular, '[object Object]', undefined],
    ['big integer', 10n, '10', undefined],
    ['object without prototype', Object.create(null) as object, '{}', undefined],
  ])('%s', (_name, value, text, code) => {
    expect(errorText(value)).toBe(text);
    expect(errorCode(value)).toBe(code);
  });
});

function fakeBridge(): DesktopBridge & { invoke: ReturnType<typeof vi.fn> } {
  return {
    invoke: vi.fn(async () => 'answer'),
    listen: vi.fn((_event: string, cb: (payload: unknown) => void) => {
      cb({ from: 'bridge' });
      return () => undefined;
    }),
    pickFolder: vi.fn(async () => 'C:\\Games\\DayZ'),
  };
}

describe('backend choice', () => {
  it('in a plain browser loads the fake back end once, shared by early callers', async () => {
    const mockHandle: BackendHandle = { invoke: async () => 'mock', listen: async () => () => undefined };
    const loadMock = vi.fn(async () => ({ createMockBackend: () => mockHandle }));
    const loader = createBackendLoader({ bridge: undefined, loadMock });
    expect(loader.isDesktop).toBe(false);
    const [a, b] = await Promise.all([loader.backend(), loader.backend()]);
    expect(a).toBe(b);
    expect(loadMock).toHaveBeenCalledTimes(1);
  });

  it('in the desktop program never loads the fake back end', async () => {
    const bridge = fakeBridge();
    const loadMock = vi.fn();
    const loader = createBackendLoader({ bridge, loadMock });
    expect(loader.isDesktop).toBe(true);
    const handle = await loader.backend();
    expect(await handle.invoke('snapshot_info', {})).toBe('answer');
    expect(bridge.invoke).toHaveBeenCalledWith('snapshot_info', {});
    const seen: unknown[] = [];
    await handle.listen('mods-updated', (payload) => seen.push(payload));
    expect(seen).toEqual([{ from: 'bridge' }]);
    expect(loadMock).not.toHaveBeenCalled();
  });

  it('keeps a failed load, so every later call fails the same way without retrying', async () => {
    const loadMock = vi.fn(async () => Promise.reject(new Error('chunk missing')));
    const loader = createBackendLoader({ bridge: undefined, loadMock });
    await expect(loader.backend()).rejects.toThrow('chunk missing');
    await expect(loader.backend()).rejects.toThrow('chunk missing');
    expect(loadMock).toHaveBeenCalledTimes(1);
  });
});

describe('pickFolder', () => {
  it('answers null outside the desktop program without loading anything', async () => {
    const loadMock = vi.fn();
    const loader = createBackendLoader({ bridge: undefined, loadMock });
    expect(await loader.pickFolder('Pick DayZ')).toBeNull();
    expect(loadMock).not.toHaveBeenCalled();
  });

  it.each([
    ['a path', 'D:\\DayZ', 'D:\\DayZ'],
    ['a cancelled dialog', null, null],
    ['a list', ['D:\\DayZ'], null],
  ])('gives the dialog answer only when it is a text: %s', async (_name, answer, expected) => {
    const bridge = fakeBridge();
    bridge.pickFolder = vi.fn(async () => answer);
    const loader = createBackendLoader({ bridge, loadMock: vi.fn() });
    expect(await loader.pickFolder('Pick DayZ')).toBe(expected);
    expect(bridge.pickFolder).toHaveBeenCalledWith({ title: 'Pick DayZ' });
  });

  it('passes the default path when one is given', async () => {
    const bridge = fakeBridge();
    const loader = createBackendLoader({ bridge, loadMock: vi.fn() });
    await loader.pickFolder('Pick DayZ', 'C:\\');
    expect(bridge.pickFolder).toHaveBeenCalledWith({ title: 'Pick DayZ', defaultPath: 'C:\\' });
  });
});

describe('subscribe', () => {
  it('ends a subscription that arrives after its owner went away, and drops late events', async () => {
    let deliver: ((payload: unknown) => void) | undefined;
    let release: (() => void) | undefined;
    const unsubscribe = vi.fn();
    const handle: BackendHandle = {
      invoke: async () => null,
      listen: (_event, cb) =>
        new Promise((resolve) => {
          deliver = cb;
          release = () => resolve(unsubscribe);
        }),
    };
    const handler = vi.fn();
    const close = subscribe('mods-updated', handler, undefined, async () => handle);
    await vi.waitFor(() => expect(release).toBeDefined());
    close();
    release?.();
    await vi.waitFor(() => expect(unsubscribe).toHaveBeenCalledTimes(1));
    deliver?.({ revision: 3 });
    expect(handler).not.toHaveBeenCalled();
  });

  it('delivers payloads while open and unsubscribes once on close', async () => {
    const listeners: ((payload: unknown) => void)[] = [];
    const unsubscribe = vi.fn();
    const handle: BackendHandle = {
      invoke: async () => null,
      listen: async (_event, cb) => {
        listeners.push(cb);
        return unsubscribe;
      },
    };
    const handler = vi.fn();
    const close = subscribe('session-ended', handler, undefined, async () => handle);
    await vi.waitFor(() => expect(listeners).toHaveLength(1));
    listeners[0]?.({ serverId: 'a', secs: 5 });
    close();
    close();
    expect(handler).toHaveBeenCalledWith({ serverId: 'a', secs: 5 });
    expect(unsubscribe).toHaveBeenCalledTimes(1);
  });

  it('reports a failed subscription only while its owner is there', async () => {
    const cases = [
      { name: 'owner still there', closeFirst: false, reported: 1 },
      { name: 'owner gone before the failure', closeFirst: true, reported: 0 },
    ];
    for (const { name, closeFirst, reported } of cases) {
      let refuse: ((error: unknown) => void) | undefined;
      const handle: BackendHandle = {
        invoke: async () => null,
        listen: () =>
          new Promise((_resolve, reject) => {
            refuse = reject;
          }),
      };
      const onError = vi.fn();
      const onReady = vi.fn();
      const close = listenFor('storage-error', () => undefined, { onError, onReady, handle: async () => handle });
      await vi.waitFor(() => expect(refuse).toBeDefined());
      if (closeFirst) close();
      refuse?.(new Error('bridge gone'));
      await new Promise((resolve) => setTimeout(resolve, 0));
      expect(onError, name).toHaveBeenCalledTimes(reported);
      expect(onReady, name).not.toHaveBeenCalled();
    }
  });

  it('calls onReady once the subscription is live, and not after its owner went away', async () => {
    const order: string[] = [];
    const handle: BackendHandle = {
      invoke: async () => null,
      listen: async () => {
        order.push('listening');
        return () => undefined;
      },
    };
    listenFor('operation-status', () => undefined, { onReady: () => order.push('ready'), handle: async () => handle });
    await vi.waitFor(() => expect(order).toEqual(['listening', 'ready']));
    const onReady = vi.fn();
    const close = listenFor('operation-status', () => undefined, { onReady, handle: async () => handle });
    close();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(onReady).not.toHaveBeenCalled();
  });
});
