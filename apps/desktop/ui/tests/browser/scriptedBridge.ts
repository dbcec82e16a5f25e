// A stand-in for the desktop program's bridge `window.__SKELVANE__`, installed into a page before
// any of its scripts run. Each test gives a script: for every command the answer (or answers, in
// call order) with an optional delay; the bridge records every call with its arguments and lets the
// test push events, hold an answer until the test releases it, and change the script mid-test.
//
// It reaches what the fake back end never shows (a campaign, an offered release, start-up warnings,
// storage errors, failed batches, no Steam account, ...), and, since the page then takes the desktop
// branch of the access layer, it shows that this branch never loads the fake back end.
import type { Page } from 'playwright-core';
import type { CommandName } from '../../src/api/commands';
import type { CommandError } from '../../src/api/errors';
import type { EventName, EventPayloads } from '../../src/api/events';
import type {
  CampaignView,
  ImportResult,
  InstalledModRow,
  JoinResult,
  LiveRefresh,
  ModDiff,
  ModSearchRow,
  OperationOutcome,
  OperationStatus,
  PlayStatsRow,
  Progression,
  ServerPage,
  SettingsView,
  SnapshotStatus,
  UpdateStatus,
} from '../../src/api/types';

// What each command answers.
export interface CommandAnswers {
  get_update_status: UpdateStatus;
  check_for_updates: UpdateStatus;
  apply_update: UpdateStatus;
  cancel_update: unknown;
  get_sponsorship: CampaignView | null;
  open_sponsorship: unknown;
  get_operation_status: OperationStatus | null;
  cancel_operation: unknown;
  get_startup_warnings: string[];
  take_pending_deep_link: string | null;
  verify_installed_mods: unknown;
  query_servers: ServerPage;
  search_mods: ModSearchRow[];
  mod_diff: ModDiff;
  toggle_favorite: boolean;
  list_installed_mods: InstalledModRow[];
  play_stats: PlayStatsRow[];
  join_server: JoinResult;
  progression: Progression;
  snapshot_info: SnapshotStatus;
  refresh_servers: SnapshotStatus;
  refresh_server: LiveRefresh;
  get_settings: SettingsView;
  save_settings: SettingsView;
  remove_mods: OperationOutcome;
  update_mods: OperationOutcome;
  repair_mods: OperationOutcome;
  import_servers: ImportResult;
}

// The folder dialog is scripted like a command under this name.
export const pickFolderName = 'pickFolder';

export type Answerable = CommandName | typeof pickFolderName;
type AnswerOf<C extends Answerable> = C extends CommandName ? CommandAnswers[C] : string | null;

// One answer: a value, a rejection (a CommandError record, or a plain text as the dispatcher's own
// errors are), or a hold that keeps the call pending until the test releases the tag.
export type Reply<T> =
  { ok: T; delayMs?: number } | { error: CommandError | string; delayMs?: number } | { hold: string };

// A single reply answers every call; a list answers the calls in order and its last entry every
// call after it.
export type Script = { [C in Answerable]?: Reply<AnswerOf<C>> | Reply<AnswerOf<C>>[] };

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
  // Milliseconds on the page's clock, so a controlled clock shows in it.
  at: number;
}

export interface ScriptedBridge {
  calls(cmd?: Answerable): Promise<Call[]>;
  // Resolves once `cmd` was called at least `count` times; answers that call.
  waitForCall(cmd: Answerable, count?: number): Promise<Call>;
  emit<E extends EventName>(event: E, payload: EventPayloads[E]): Promise<void>;
  // Resolves once the page has a live subscription to the event.
  waitForListener(event: EventName): Promise<void>;
  listenerCount(event: EventName): Promise<number>;
  setReply<C extends Answerable>(cmd: C, reply: Reply<AnswerOf<C>> | Reply<AnswerOf<C>>[]): Promise<void>;
  // Answers the oldest call waiting on the tag.
  release<C extends Answerable>(tag: string, reply: Reply<AnswerOf<C>>): Promise<void>;
  waitForHeld(tag: string): Promise<void>;
}

const errorUnscripted = (cmd: string): CommandError => ({
  code: 'unscripted',
  message: `No scripted answer for ${cmd}`,
  retryable: false,
});

interface PageState {
  calls: Call[];
  script: Record<string, unknown>;
  used: Record<string, number>;
  listeners: Record<string, ((payload: unknown) => void)[]>;
  held: Record<string, ((reply: unknown) => void)[]>;
  answer(cmd: string, reply: unknown): Promise<unknown>;
}

// Runs inside the page, before its scripts; it may use nothing from this module's scope.
function installInPage(init: { script: Record<string, unknown>; unscripted: CommandError }) {
  const clone = <T>(value: T): T => (value === undefined ? value : (JSON.parse(JSON.stringify(value)) as T));
  const state: PageState = {
    calls: [],
    script: init.script,
    used: {},
    listeners: {},
    held: {},
    answer(cmd, reply) {
      const r = reply as { ok?: unknown; error?: unknown; delayMs?: number; hold?: string } | undefined;
      if (r === undefined)
        return Promise.reject(clone({ ...init.unscripted, message: `${init.unscripted.message} ${cmd}` }));
      if (typeof r.hold === 'string') {
        const tag = r.hold;
        return new Promise<unknown>((resolve) => {
          (state.held[tag] ??= []).push(resolve);
        }).then((released) => state.answer(cmd, released));
      }
      const settle = () => ('error' in r ? Promise.reject(clone(r.error)) : Promise.resolve(clone(r.ok)));
      if (!r.delayMs) return settle();
      return new Promise((resolve) => setTimeout(resolve, r.delayMs)).then(settle);
    },
  };
  const next = (cmd: string): unknown => {
    const entry = state.script[cmd];
    if (!Array.isArray(entry)) return entry;
    const index = state.used[cmd] ?? 0;
    state.used[cmd] = index + 1;
    return entry[Math.min(index, entry.length - 1)];
  };
  const record = (cmd: string, args: unknown) => {
    state.calls.push({ cmd, args: clone((args ?? {}) as Record<string, unknown>), at: Date.now() });
  };
  (window as unknown as { __scripted: PageState }).__scripted = state;
  (window as unknown as { __SKELVANE__: unknown }).__SKELVANE__ = {
    invoke(cmd: string, args: object) {
      record(cmd, args);
      return state.answer(cmd, next(cmd));
    },
    listen(event: string, cb: (payload: unknown) => void) {
      const list = (state.listeners[event] ??= []);
      list.push(cb);
      // Answered asynchronously, as the desktop bridge does.
      return Promise.resolve(() => {
        const at = list.indexOf(cb);
        if (at >= 0) list.splice(at, 1);
      });
    },
    pickFolder(options?: object) {
      record('pickFolder', options);
      return state.answer('pickFolder', next('pickFolder'));
    },
  };
}

type Scripted = Window & { __scripted: PageState };

export async function installScriptedBridge(page: Page, script: Script): Promise<ScriptedBridge> {
  await page.addInitScript(installInPage, {
    script: script as Record<string, unknown>,
    unscripted: errorUnscripted(''),
  });
  const calls = (cmd?: string) =>
    page.evaluate(
      (name) =>
        (window as unknown as Scripted).__scripted.calls.filter((call) => name === undefined || call.cmd === name),
      cmd,
    );
  return {
    calls,
    async waitForCall(cmd, count = 1) {
      await page.waitForFunction(
        ([name, n]) => (window as unknown as Scripted).__scripted.calls.filter((call) => call.cmd === name).length >= n,
        [cmd, count] as const,
      );
      return (await calls(cmd))[count - 1] as Call;
    },
    emit: (event, payload) =>
      page.evaluate(
        ([name, value]) => {
          const listeners = (window as unknown as Scripted).__scripted.listeners[name] ?? [];
          for (const listener of [...listeners]) listener(JSON.parse(JSON.stringify(value)) as unknown);
        },
        [event, payload ?? null] as const,
      ),
    async waitForListener(event) {
      await page.waitForFunction(
        (name) => ((window as unknown as Scripted).__scripted.listeners[name] ?? []).length > 0,
        event,
      );
    },
    listenerCount: (event) =>
      page.evaluate((name) => ((window as unknown as Scripted).__scripted.listeners[name] ?? []).length, event),
    setReply: (cmd, reply) =>
      page.evaluate(
        ([name, value]) => {
          const state = (window as unknown as Scripted).__scripted;
          state.script[name] = value;
          state.used[name] = 0;
        },
        [cmd, reply] as const,
      ),
    release: (tag, reply) =>
      page.evaluate(
        ([name, value]) => {
          const waiting = (window as unknown as Scripted).__scripted.held[name] ?? [];
          const resolve = waiting.shift();
          if (!resolve) throw new Error(`nothing held under ${name}`);
          resolve(value);
        },
        [tag, reply] as const,
      ),
    async waitForHeld(tag) {
      await page.waitForFunction(
        (name) => ((window as unknown as Scripted).__scripted.held[name] ?? []).length > 0,
        tag,
      );
    },
  };
}

// --- a quiet desktop: answers for every command, for tests to override what they need ---

export const snapshotStatus = (over: Partial<SnapshotStatus> = {}): SnapshotStatus => ({
  scope: 'all',
  total: 42,
  generatedAt: 1_700_000_000,
  source: 'network',
  lastCheckedAt: 1_700_000_010,
  nextCheckAt: 1_700_000_130,
  error: null,
  errorKind: null,
  ...over,
});

export const updateStatus = (over: Partial<UpdateStatus> = {}): UpdateStatus => ({
  revision: 1,
  updateId: '0',
  state: 'idle',
  currentVersion: '0.1.4',
  channel: 'beta',
  enabled: true,
  release: null,
  downloadedBytes: 0,
  cancellable: false,
  lastCheckedAt: null,
  message: '',
  error: null,
  errorDetail: null,
  ...over,
});

export const progression = (over: Partial<Progression> = {}): Progression => ({
  totalSecs: 3600,
  level: 1,
  xpIntoLevel: 3600,
  xpForNext: 7200,
  unlockedSkins: ['field'],
  nextUnlock: { skin: 'clean', atSecs: 18_000 },
  ...over,
});

export const operation = (over: Partial<OperationStatus> = {}): OperationStatus => ({
  operationId: '1',
  kind: 'update',
  serverId: null,
  workshopIds: [],
  state: 'running',
  stage: 'checking',
  message: 'Checking Workshop mods',
  cancellable: true,
  progress: [],
  error: null,
  ...over,
});

export const settingsView = (over: Partial<SettingsView> = {}): SettingsView => ({
  dayzPath: null,
  detectedDayzPath: '/home/survivor/.local/share/Steam/steamapps/common/DayZ',
  effectiveDayzPath: '/home/survivor/.local/share/Steam/steamapps/common/DayZ',
  dayzPathValid: true,
  profileName: 'Survivor',
  extraLaunchArgs: '',
  snapshotUrl: null,
  steamAccount: { steamId: '76561190000000001', persona: 'Dusty Boots', accountName: 'dustyboots', mostRecent: true },
  steamAccounts: [
    { steamId: '76561190000000001', persona: 'Dusty Boots', accountName: 'dustyboots', mostRecent: true },
  ],
  helperAvailable: true,
  steamFound: true,
  helper: { state: 'ready', code: null, detail: null },
  gameRunning: false,
  ...over,
});

export const outcome = (over: Partial<OperationOutcome> = {}): OperationOutcome => ({
  done: [],
  failed: [],
  message: 'Done',
  ...over,
});

export function quietDesktop(over: Script = {}): Script {
  const base: Script = {
    get_update_status: { ok: updateStatus() },
    check_for_updates: { ok: updateStatus({ revision: 2, state: 'upToDate', message: 'Skelvane is up to date.' }) },
    apply_update: { error: { code: 'update_not_available', message: 'Check for updates again.', retryable: true } },
    cancel_update: { ok: null },
    get_sponsorship: { ok: null },
    open_sponsorship: { ok: null },
    get_operation_status: { ok: null },
    cancel_operation: { ok: null },
    get_startup_warnings: { ok: [] },
    take_pending_deep_link: { ok: null },
    verify_installed_mods: { ok: null },
    query_servers: { ok: { revision: 1, total: 0, rows: [], snapshotAgeSecs: 0 } },
    search_mods: { ok: [] },
    toggle_favorite: { ok: true },
    list_installed_mods: { ok: [] },
    play_stats: { ok: [] },
    progression: { ok: progression() },
    snapshot_info: { ok: snapshotStatus() },
    refresh_servers: { ok: snapshotStatus() },
    get_settings: { ok: settingsView() },
    save_settings: { ok: settingsView() },
    remove_mods: { ok: outcome() },
    update_mods: { ok: outcome() },
    repair_mods: { ok: outcome() },
    import_servers: { ok: { added: 0, alreadyFavorite: 0, notFound: [] } },
    pickFolder: { ok: null },
  };
  return { ...base, ...over };
}
