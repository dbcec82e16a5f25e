// The application's own update, as the browser preview shows it: a check that always finds the
// preview up to date, and no release to apply. What the real back end does with an attempt's end
// holds here too: a cancel is its error `update_cancelled`, and an attempt no retry can mend
// withdraws the release.
import type { UpdateStatus } from '../types';
import { asCommandError, fail } from './errors';
import type { WireArgs } from './handler';
import { isBusy, opWait, runOperation } from './operations';
import type { FakeState } from './state';

const mib = 1024 ** 2;
const checkTakesMs = 250;
const cancelledMessage = 'Update cancelled. The installed version has not changed.';
const cancelledError = { code: 'update_cancelled', message: cancelledMessage, retryable: true };

// Every change moves the revision on and is announced, so the page keeps the newest status.
function setUpdate(state: FakeState, change: Partial<UpdateStatus>): UpdateStatus {
  state.update = { ...state.update, ...change, revision: state.update.revision + 1 };
  state.events.emit('update-status', state.update);
  return state.update;
}

export function getUpdateStatus(state: FakeState): UpdateStatus {
  return state.update;
}

export function checkForUpdates(state: FakeState): UpdateStatus {
  if (['checking', 'downloading', 'verifying', 'installing'].includes(state.update.state)) return state.update;
  const updateId = String(state.update.revision + 1);
  const status = setUpdate(state, {
    updateId,
    state: 'checking',
    cancellable: true,
    error: null,
    errorDetail: null,
    release: null,
    message: 'Checking for updates…',
  });
  state.clock.after(checkTakesMs, () => {
    if (state.update.state === 'checking' && state.update.updateId === updateId) {
      setUpdate(state, {
        state: 'upToDate',
        cancellable: false,
        lastCheckedAt: state.clock.nowSecs(),
        message: 'You are running the latest preview version.',
        release: null,
      });
    }
  });
  return status;
}

export function applyUpdate(state: FakeState, args: WireArgs<'apply_update'>): Promise<UpdateStatus> {
  const release = state.update.release;
  if (!release || args.releaseId !== release.releaseId) throw fail('update_not_available');
  if (isBusy(state)) throw fail('operation_busy');
  return new Promise<UpdateStatus>((resolve, reject) => {
    runOperation(state, 'applicationUpdate', {}, async () => {
      resolve(
        setUpdate(state, {
          updateId: String(state.update.revision + 1),
          state: 'downloading',
          downloadedBytes: 0,
          cancellable: true,
          error: null,
          errorDetail: null,
          message: 'Downloading preview…',
        }),
      );
      for (let i = 1; i <= 5; i += 1) {
        await opWait(state, 250);
        setUpdate(state, { downloadedBytes: i * mib });
      }
      const message = 'Preview complete: nothing was installed. Install a release package to test real updates.';
      setUpdate(state, {
        state: 'error',
        cancellable: false,
        message,
        error: { code: 'update_install_failed', message, retryable: false },
        release: null,
      });
      return null;
    }).catch((error: unknown) => {
      if (asCommandError(error).code === 'cancelled') {
        setUpdate(state, { state: 'cancelled', cancellable: false, message: cancelledMessage, error: cancelledError });
      }
      reject(error);
    });
  });
}

export function cancelUpdate(state: FakeState, args: WireArgs<'cancel_update'>): null {
  const { update, operation } = state;
  if (args.updateId !== update.updateId || !update.cancellable) throw fail('update_not_cancellable');
  if (operation && operation.state === 'running' && operation.kind === 'applicationUpdate')
    state.cancelRequested = true;
  setUpdate(state, { state: 'cancelled', cancellable: false, message: cancelledMessage, error: cancelledError });
  return null;
}
