// The fake back end's error records: each code with the back end's message and retry flag.
import type { CommandError } from '../errors';

export const errorTable = {
  snapshot_changed: ['Server list changed; reload from the first page.', true],
  snapshot_refresh: ['Could not reach the server list (network unreachable). Showing the last snapshot.', true],
  live_check_failed: ['The current mod list is incomplete. Try again before joining.', true],
  join_failed: ['', true],
  operation_busy: ['Another operation is running. Wait or cancel it.', true],
  cancelled: ['Preparation cancelled. Steam may continue its download queue.', true],
  operation_not_found: ['Operation already finished.', false],
  not_cancellable: ['This operation has reached a stage that cannot be cancelled.', false],
  update_not_available: ['Check for updates again.', true],
  update_not_cancellable: ['This update can no longer be cancelled.', false],
  sponsor_preview: ['Preview only: no sponsor website was opened.', false],
  operation_failed: ['', true],
  invalid_mod_ids: ['Select between 1 and 10,000 mods.', false],
  game_running: ['Close DayZ before changing mods or starting another game.', true],
} as const;

export type ErrorCode = keyof typeof errorTable;

// What a join and a live check say of a server that did not answer its query.
export const noAnswer = 'Server did not answer within 2.5 s (it may be restarting or block queries)';

export function fail(code: ErrorCode, message?: string): CommandError {
  const [text, retryable] = errorTable[code];
  return { code, message: message ?? text, retryable };
}

function isErrorRecord(value: unknown): value is CommandError {
  return typeof value === 'object' && value !== null && typeof (value as { code?: unknown }).code === 'string';
}

// Anything thrown inside a command reaches the page as a record; a plain Error is a failed operation.
export function asCommandError(error: unknown): CommandError {
  if (isErrorRecord(error)) return error;
  const message =
    typeof error === 'object' && error !== null && typeof (error as { message?: unknown }).message === 'string'
      ? (error as { message: string }).message
      : String(error);
  return fail('operation_failed', message);
}
