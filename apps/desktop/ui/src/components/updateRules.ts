// The update panel's decisions, kept apart from the panel so they can be checked as tables.
import type { OperationStatus, UpdateStatus } from '../api/types';

const activityStates = new Set(['checking', 'downloading', 'verifying', 'installing']);
const transferStates = new Set(['downloading', 'verifying', 'installing']);

export const isUpdateActivity = (status: UpdateStatus | null): boolean =>
  status !== null && activityStates.has(status.state);

const isTransfer = (status: UpdateStatus | null): boolean => status !== null && transferStates.has(status.state);

export const otherOperationRuns = (operation: OperationStatus | null): boolean =>
  operation !== null && operation.state === 'running' && operation.kind !== 'applicationUpdate';

// The compact panel above the screens: only for an offered release or a running transfer, and not
// for the release the user put off, until an update activity starts.
export function compactUpdateVisible(status: UpdateStatus | null, laterReleaseId: string | null): boolean {
  if (status === null) return false;
  if (status.release === null && !isTransfer(status)) return false;
  if (!isUpdateActivity(status) && status.release !== null && status.release.releaseId === laterReleaseId) return false;
  return true;
}
