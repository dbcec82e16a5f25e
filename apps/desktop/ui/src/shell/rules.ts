// The shell's decisions, kept apart from the components so they can be checked as tables.
import type { OperationStatus, Progression } from '../api/types';
import { failureText, setupFailureCodes } from '../format/failures';
import { formatPlayTime } from '../format/format';
import { isGameRunningRefusal } from '../stores/uiStore';

// --- operation banner ---

export type BannerButton = 'cancel' | 'retry' | 'reviewJoin' | 'dismiss';

export interface BannerView {
  title: string;
  // For a failure said in the player's words: what to do, and the back end's own text for the
  // details.
  todo: string | null;
  detail: string | null;
  alert: boolean;
  launching: boolean;
  cancelNote: boolean;
  showProgress: boolean;
  buttons: BannerButton[];
}

const operationTitle = (operation: OperationStatus): string =>
  `${operation.kind === 'join' ? 'Join' : 'Mod & game preparation'} · ${operation.message}`;

// A background operation that ended well needs no action: it is told by a status toast that goes
// by itself and leaves no banner behind. A join is the player's own and keeps its banner; errors
// and cancellations keep theirs until dismissed. A saved setting is told by its field's "Saved"
// mark; the operation's one message speaks of the game folder, whichever setting was saved.
export function finishedToastText(operation: OperationStatus | null): string | null {
  if (!operation || operation.state !== 'done') return null;
  if (operation.kind === 'join' || operation.kind === 'applicationUpdate' || operation.kind === 'settings') return null;
  return operationTitle(operation);
}

// `drawerServerId`: the server whose detail panel is on screen; that panel shows its own join
// with the steps, the mods by name and the cancel button, so the banner does not repeat it.
// `gameClosedJoinId`: the finished join whose game has closed since; its banner said only that the
// game runs, so it goes. `gameRunning`: whether DayZ runs, as the back end last said (null: not said
// yet). An operation refused because DayZ ran goes once the game has gone; until then a retry could
// only be refused again, so none is offered.
export function bannerView(
  operation: OperationStatus | null,
  dismissedId: string | null,
  drawerServerId: string | null = null,
  gameClosedJoinId: string | null = null,
  gameRunning: boolean | null = null,
): BannerView | null {
  if (!operation || operation.kind === 'applicationUpdate') return null;
  if (finishedToastText(operation) !== null) return null;
  const refusedForGame = isGameRunningRefusal(operation);
  if (refusedForGame && gameRunning === false) return null;
  // What this machine lacks (Steam's library, the helper) is said where it matters, above the list,
  // on the Mods screen and in Settings, as long as it lacks it; a banner on every screen would say
  // it again.
  if (operation.state === 'error' && operation.error !== null && setupFailureCodes.has(operation.error.code))
    return null;
  if (operation.kind === 'join' && operation.state === 'done' && operation.operationId === gameClosedJoinId)
    return null;
  if (operation.kind === 'join' && drawerServerId !== null && operation.serverId === drawerServerId) return null;
  const running = operation.state === 'running';
  // A refused settings change is shown under the field that saved it; a red banner on every screen
  // would repeat it.
  if (operation.kind === 'settings' && !running) return null;
  if (!running && operation.operationId === dismissedId) return null;
  const buttons: BannerButton[] = [];
  if (running && operation.cancellable) buttons.push('cancel');
  if (!running && operation.error?.retryable && !refusedForGame)
    buttons.push(operation.kind === 'join' ? 'reviewJoin' : 'retry');
  if (!running) buttons.push('dismiss');
  const failed = operation.state === 'error' && operation.error !== null ? failureText(operation.error) : null;
  return {
    title: failed !== null ? operationTitle({ ...operation, message: failed.headline }) : operationTitle(operation),
    todo: failed?.todo ?? null,
    detail: failed?.detail ?? null,
    alert: operation.state === 'error',
    // Only while the game is awaited: a join that timed out there says that it failed, nothing more.
    launching: running && operation.stage === 'launching',
    cancelNote: running && operation.cancellable,
    showProgress: running && operation.progress.length > 0,
    buttons,
  };
}

// One line for the banner: finished mods and bytes of the whole batch.
export function progressSummary(progress: OperationStatus['progress'], bytes: (n: number) => string): string {
  let done = 0;
  let total = 0;
  let finished = 0;
  let known = true;
  for (const entry of progress) {
    if (entry.bytesTotal === 0) known = false;
    total += entry.bytesTotal;
    done += Math.min(entry.bytesDone, entry.bytesTotal === 0 ? entry.bytesDone : entry.bytesTotal);
    if (entry.bytesTotal > 0 && entry.bytesDone >= entry.bytesTotal) finished += 1;
  }
  const count = progress.length === 1 ? '1 mod' : `${progress.length} mods`;
  return `${finished} of ${count} · ${bytes(done)} / ${known ? bytes(total) : 'size not known yet'}`;
}

// --- level badge ---

export function levelRemainder(progression: Progression): string {
  if (progression.xpForNext === 0) return 'max level';
  return `${formatPlayTime(progression.xpForNext - progression.xpIntoLevel)} to level ${progression.level + 1}`;
}

export function levelFill(progression: Progression): number {
  if (progression.xpForNext === 0) return 100;
  return Math.max(0, Math.min(100, (progression.xpIntoLevel / progression.xpForNext) * 100));
}

// --- the operation status that an event may beat ---

// The initial fetch of a value that events also deliver: its answer counts only when no event
// arrived between the fetch's start and its answer.
export function createEventRace() {
  let events = 0;
  return {
    event(): void {
      events += 1;
    },
    // Answers whether the fetch's answer may be applied.
    fetch(): () => boolean {
      const at = events;
      return () => events === at;
    },
  };
}

// --- sponsorship ---

export const sponsorPollMs = 300_000;

// How long a campaign valid until `validUntil` (seconds) may stay shown, from `nowMs`: at most one
// poll period; 0 when it has expired.
export function campaignShowMs(validUntil: number, nowMs: number): number {
  return Math.max(0, Math.min(sponsorPollMs, validUntil * 1000 - nowMs));
}
