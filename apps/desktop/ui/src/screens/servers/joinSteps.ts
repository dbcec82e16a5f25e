// The join steps of the server drawer as pure functions: the view that follows the join operation,
// the state of each step, the download totals and the join button's label.
import { errorCode, errorText } from '../../api/errors';
import type { ModDiff, OperationStatus } from '../../api/types';
import { failureText, helperCodes } from '../../format/failures';
import { gameRunningCode } from '../../stores/uiStore';

export const joinStages = ['checking', 'downloading', 'linking', 'launching'] as const;
export type JoinStage = (typeof joinStages)[number];

export const stepTable: readonly { stage: JoinStage; label: string; running: string }[] = [
  { stage: 'checking', label: 'Checking server', running: 'Checking server…' },
  { stage: 'downloading', label: 'Downloading mods', running: 'Downloading mods…' },
  { stage: 'linking', label: 'Linking mods', running: 'Linking mods…' },
  { stage: 'launching', label: 'Starting DayZ', running: 'Starting DayZ…' },
];

// Shown while the back end checks the downloaded mods again: the download step is finishing.
export const recheckText = 'Checking downloaded mods…';

export interface JoinMod {
  workshopId: string;
  name: string;
  done: number;
  total: number;
}

export type JoinView =
  | { phase: 'idle' }
  | { phase: 'running'; stage: JoinStage; message: string; mods: JoinMod[]; recheck?: boolean; operationId?: string }
  | { phase: 'done'; message: string; mods: JoinMod[]; operationId?: string }
  | {
      phase: 'error';
      // The furthest stage the join reached.
      stage: JoinStage;
      message: string;
      detail?: string | null;
      mods: JoinMod[];
      operationId?: string;
      // Which step failed and how many were passed; without it, the step of `stage` failed.
      at?: FailedAt;
      // The back end's error code, when it gave one.
      code?: string;
    };

// Where a failed join stopped: the steps before `passed` were passed; `step` failed, or none did
// (the join was refused before its first step).
export interface FailedAt {
  step: JoinStage | null;
  passed: number;
}

export const idleView: JoinView = { phase: 'idle' };

// `unreached`: a step after the one where the join stopped (it failed or was cancelled), which will
// not run for this join; "waiting" would promise that it still might.
export type StepState = 'pending' | 'active' | 'done' | 'skipped' | 'error' | 'unreached';

export const stepStateWords: Record<StepState, string> = {
  pending: 'waiting',
  active: 'in progress',
  done: 'done',
  skipped: 'nothing to download',
  error: 'failed',
  unreached: 'not started',
};

const stageIndex = (stage: JoinStage) => joinStages.indexOf(stage);
const downloadIndex = stageIndex('downloading');

// The operation's stage as a step: the game running and the installer show as the last step; an
// unknown stage counts as the first.
export function displayStage(stage: string): JoinStage {
  if (stage === 'gameRunning' || stage === 'installing') return 'launching';
  return (joinStages as readonly string[]).includes(stage) ? (stage as JoinStage) : 'checking';
}

// The back end's checking stage covers more than the server's answer: before it, the checks that
// the game is closed and installed; after it, Steam's answer about the server's mods and the
// planned start of the game. A step is marked failed only when its own work failed.
const beforeAnyStep = new Set(['game_running', 'dayz_missing']);
const refusedStart = new Set(['launch_failed', 'launch_argument_invalid']);

export function failedAt(stage: JoinStage, failure: unknown): FailedAt {
  if (stage !== 'checking') return { step: stage, passed: stageIndex(stage) };
  const code = errorCode(failure);
  const message = errorText(failure);
  if (code === undefined) return { step: 'checking', passed: 0 };
  if (beforeAnyStep.has(code) || (code === 'operation_failed' && message.startsWith('DayZ installation not found')))
    return { step: null, passed: 0 };
  if (helperCodes.has(code) || (code === 'mods_unverified' && message.startsWith('Steam')))
    return { step: 'downloading', passed: downloadIndex };
  if (refusedStart.has(code)) return { step: 'launching', passed: downloadIndex };
  return { step: 'checking', passed: 0 };
}

// A join refused before its first step (DayZ running, no DayZ folder) ran none of them: it shows no
// steps, which would read as waiting.
export function showsSteps(view: Exclude<JoinView, { phase: 'idle' }>): boolean {
  return !(view.phase === 'error' && view.at !== undefined && view.at.step === null);
}

// A join refused because DayZ runs.
export function refusedForGame(view: JoinView): boolean {
  return view.phase === 'error' && view.code === gameRunningCode;
}

export function isJoinOf(operation: OperationStatus | null, serverId: string): operation is OperationStatus {
  return operation !== null && operation.kind === 'join' && operation.serverId === serverId;
}

// The mods to download as the operation reports them, named from the mod comparison. Mods the view
// already shows keep their place: the back end's progress list can be empty when the download stage
// begins, and its entries arrive one mod at a time.
export function mergeProgress(previous: JoinMod[], operation: OperationStatus, diff: ModDiff | null): JoinMod[] {
  const mods = previous.map((mod) => ({ ...mod }));
  for (const entry of operation.progress) {
    const name = diff?.entries.find((item) => item.workshopId === entry.workshopId)?.name ?? entry.workshopId;
    const at = mods.findIndex((mod) => mod.workshopId === entry.workshopId);
    const mod = { workshopId: entry.workshopId, name, done: entry.bytesDone, total: entry.bytesTotal };
    if (at >= 0) mods[at] = mod;
    else mods.push(mod);
  }
  return mods;
}

// Steps never run backwards within one join. The desktop program reports checking, downloading,
// checking again, linking, launching and the game running; a stage below the furthest one reached
// keeps the furthest step, and checking after downloading is shown as the download step finishing.
export function followOperation(view: JoinView, operation: OperationStatus, diff: ModDiff | null): JoinView {
  const sameJoin =
    view.phase !== 'idle' && (view.operationId === undefined || view.operationId === operation.operationId);
  // The join's own answer may end the view before the operation's last event arrives; a finished
  // join does not start running again.
  if (sameJoin && (view.phase === 'done' || view.phase === 'error') && operation.state === 'running') return view;
  const previousMods = sameJoin ? (view as Exclude<JoinView, { phase: 'idle' }>).mods : [];
  const mods = mergeProgress(previousMods, operation, diff);
  const reported = displayStage(operation.stage);
  let stage = reported;
  let recheck = false;
  if (sameJoin && (view.phase === 'running' || view.phase === 'error')) {
    if (stageIndex(view.stage) > stageIndex(reported)) {
      stage = view.stage;
      recheck = stage === 'downloading' && reported === 'checking';
    } else if (view.phase === 'running' && view.recheck && reported === 'downloading') {
      recheck = true;
    }
  }
  const operationId = operation.operationId;
  switch (operation.state) {
    case 'running':
      return { phase: 'running', stage, message: operation.message, mods, recheck, operationId };
    case 'done':
      return { phase: 'done', message: operation.message, mods, operationId };
    default: {
      // The player's words for the failure; the back end's own text goes to the details.
      const told = operation.error !== null ? failureText(operation.error) : { text: operation.message, detail: null };
      const at = failedAt(stage, operation.error ?? operation.message);
      const code = operation.error?.code;
      return { phase: 'error', stage, message: told.text, detail: told.detail, mods, operationId, at, code };
    }
  }
}

// The mods a join starts with: every mod of the comparison that is not ready.
export function modsToDownload(diff: ModDiff | null): JoinMod[] {
  return (diff?.entries ?? [])
    .filter((entry) => entry.status !== 'ok')
    .map((entry) => ({ workshopId: entry.workshopId, name: entry.name, done: 0, total: entry.sizeBytes ?? 0 }));
}

export function stepStates(view: JoinView): StepState[] {
  if (view.phase === 'idle') return joinStages.map(() => 'pending');
  if (view.phase === 'error' && view.at !== undefined) return failedStates(view.at, view.mods.length > 0);
  const current = view.phase === 'done' ? joinStages.length : stageIndex(view.stage);
  return joinStages.map((_, i): StepState => {
    if (i === downloadIndex && view.mods.length === 0) {
      if (view.phase === 'error' && current === downloadIndex) return 'error';
      if (current > downloadIndex) return 'skipped';
      // The download stage has begun before its first progress line.
      if (view.phase === 'running' && current === downloadIndex) return 'active';
      return view.phase === 'error' ? 'unreached' : 'pending';
    }
    if (view.phase === 'done') return 'done';
    if (i < current) return 'done';
    if (i > current) return view.phase === 'error' ? 'unreached' : 'pending';
    return view.phase === 'error' ? 'error' : 'active';
  });
}

function failedStates(at: FailedAt, withMods: boolean): StepState[] {
  const failed = at.step === null ? -1 : stageIndex(at.step);
  return joinStages.map((_, i): StepState => {
    if (i === failed) return 'error';
    if (i >= at.passed) return 'unreached';
    return i === downloadIndex && !withMods ? 'skipped' : 'done';
  });
}

export interface DownloadTotals {
  doneBytes: number;
  totalBytes: number;
  finished: number;
  count: number;
  allKnown: boolean;
  percent: number;
}

export function modPercent(mod: JoinMod): number {
  return mod.total > 0 ? Math.min(100, (Math.min(mod.done, mod.total) / mod.total) * 100) : 0;
}

export const isFinished = (mod: JoinMod) => mod.total > 0 && mod.done >= mod.total;

export function downloadTotals(mods: JoinMod[]): DownloadTotals {
  let doneBytes = 0;
  let totalBytes = 0;
  for (const mod of mods) {
    totalBytes += mod.total;
    doneBytes += Math.min(mod.done, mod.total);
  }
  return {
    doneBytes,
    totalBytes,
    finished: mods.filter(isFinished).length,
    count: mods.length,
    allKnown: mods.every((mod) => mod.total > 0),
    percent: totalBytes > 0 ? Math.min(100, (doneBytes / totalBytes) * 100) : 0,
  };
}

export function runningText(view: JoinView): string {
  if (view.phase !== 'running') return '';
  if (view.recheck) return recheckText;
  return stepTable[stageIndex(view.stage)]?.running ?? '';
}

export const dayzRunsLabel = 'DayZ is running';

export interface LabelInput {
  diff: ModDiff | null;
  view: JoinView;
  joinRunsHere: boolean;
  otherOperationRuns: boolean;
  // DayZ runs: a join could only be refused until it has closed.
  gameRuns?: boolean;
  lastJoin: 'none' | 'failed' | 'succeeded';
  formatBytes: (bytes: number | null) => string;
}

export function joinButtonLabel(input: LabelInput): string {
  const { diff, view } = input;
  if (diff === null) return 'Checking mods…';
  if (input.joinRunsHere) return runningText(view) || stepTable[0]!.running;
  if (input.otherOperationRuns) return 'Another operation is running';
  if (input.gameRuns === true) return dayzRunsLabel;
  if (input.lastJoin === 'failed') return 'Retry join';
  if (diff.ready && input.lastJoin === 'succeeded') return 'Join again';
  if (diff.ready) return 'Join';
  if (diff.downloadBytes === null) return 'Verify & prepare mods';
  return `Download ${input.formatBytes(diff.downloadBytes)} & join`;
}
