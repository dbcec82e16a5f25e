// The update panel's decisions, kept apart from the panel so they can be checked as tables.
import type { OperationStatus, UpdateStatus } from '../api/types';

const activityStates = new Set(['checking', 'downloading', 'verifying', 'installing']);
const transferStates = new Set(['downloading', 'verifying', 'installing']);

export const isUpdateActivity = (status: UpdateStatus | null): boolean =>
  status !== null && activityStates.has(status.state);

const isTransfer = (status: UpdateStatus | null): boolean => status !== null && transferStates.has(status.state);

export const otherOperationRuns = (operation: OperationStatus | null): boolean =>
  operation !== null && operation.state === 'running' && operation.kind !== 'applicationUpdate';

// The back end's word that an update the player asked for did not start (or did not run on), so
// the version before runs again. It answers an offer made above every screen, so it is said there,
// where the offer was, until the player dismisses it.
export const isWayBack = (status: UpdateStatus | null): boolean =>
  status !== null && status.state === 'error' && status.error?.code === 'update_rolled_back';

// What a dismissal of a way back keeps hidden: that way back, also when a later check finds the
// same package again and says the same.
export const wayBackKey = (status: UpdateStatus): string => `${status.error?.code}:${status.error?.message}`;

// The compact panel above the screens: for an offered release or a running transfer, not for the
// release the user put off until an update activity starts; and for a way back not dismissed.
export function compactUpdateVisible(
  status: UpdateStatus | null,
  laterReleaseId: string | null,
  dismissedWayBack: string | null = null,
): boolean {
  if (status === null) return false;
  if (isWayBack(status)) return wayBackKey(status) !== dismissedWayBack;
  if (status.release === null && !isTransfer(status)) return false;
  if (!isUpdateActivity(status) && status.release !== null && status.release.releaseId === laterReleaseId) return false;
  return true;
}
