// The fake back end: all 28 commands and the 9 events over the generated world, with simulated
// delays, refreshes, live checks, joins, mod operations, play time and update checks. The areas
// (servers.ts, mods.ts, operations.ts, play.ts, updates.ts, sponsorship.ts, settings.ts) share
// one state (state.ts); commandTable.ts names every command's handler. Only the world generation
// is seeded; the simulation uses the given random source and clock.
import type { BackendHandle } from '../bridge';
import { commandTable } from './commandTable';
import { asCommandError } from './errors';
import { addPlayHours, receiveDeepLink } from './play';
import { startupModCheck, stopOutsideGame } from './mods';
import { refreshServers } from './servers';
import { createState, type FakeState, type MockOptions } from './state';

export type { MockOptions } from './state';

const refreshPeriodMs = 120_000;

type AnyHandler = (state: FakeState, args: Record<string, unknown>) => unknown;

function lookUp(cmd: string): AnyHandler | undefined {
  // Only the table's own names: "toString" or "__proto__" is as unknown as any other text.
  return Object.prototype.hasOwnProperty.call(commandTable, cmd)
    ? (commandTable[cmd as keyof typeof commandTable] as AnyHandler)
    : undefined;
}

export function createMockRuntime(options: MockOptions = {}) {
  const state = createState(options);
  const { world, random, clock, events } = state;
  startupModCheck(state);

  const handle: BackendHandle = {
    async invoke(cmd, args) {
      // Every answer takes a moment, as a call across the bridge does.
      await clock.sleep(15 + random() * 35);
      try {
        const body = lookUp(cmd);
        if (!body) throw new Error(`Unknown command ${cmd}`);
        const result = await body(state, (args ?? {}) as Record<string, unknown>);
        // The page gets a copy, so nothing it does to an answer reaches the fake state.
        return structuredClone(result);
      } catch (error) {
        throw asCommandError(error);
      }
    },
    async listen(event, handler) {
      return events.listen(event, handler);
    },
  };

  let stopRefresh: (() => void) | undefined;

  return {
    handle,
    world,
    counts: { servers: world.servers.length, mods: world.mods.length },
    startAutoRefresh() {
      if (stopRefresh !== undefined) return;
      // Failures of the automatic refresh reach the page only through "snapshot-status".
      stopRefresh = clock.every(refreshPeriodMs, () => void refreshServers(state).catch(() => undefined));
    },
    stopAutoRefresh() {
      stopRefresh?.();
      stopRefresh = undefined;
    },
    addPlayHours(hours: number) {
      addPlayHours(state, hours);
    },
    deepLink(serverId: string) {
      receiveDeepLink(state, serverId);
    },
    // The game started outside the program (gameRunningAtStart) ends.
    stopGame() {
      stopOutsideGame(state);
    },
    listRevision: () => state.listRevision,
  };
}

export type MockRuntime = ReturnType<typeof createMockRuntime>;
