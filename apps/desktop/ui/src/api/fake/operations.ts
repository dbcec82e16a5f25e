// The operation slot: joins, mod batches, settings saves and the application update run one at a
// time, each announced by "operation-status" and closed by "mods-updated".
import type { OperationStatus } from '../types';
import { asCommandError, fail } from './errors';
import type { WireArgs } from './handler';
import type { FakeState } from './state';

// Waits inside an operation; a cancel asked for meanwhile ends the operation here.
export async function opWait(state: FakeState, ms: number): Promise<void> {
  await state.clock.sleep(ms);
  if (state.cancelRequested) throw fail('cancelled');
}

export function publishOperation(state: FakeState): void {
  state.events.emit('operation-status', state.operation);
}

export function isBusy(state: FakeState): boolean {
  return state.operation !== null && state.operation.state === 'running';
}

export function sendProgress(state: FakeState, workshopId: string, bytesDone: number, bytesTotal: number): void {
  const operation = state.operation;
  if (operation) {
    const entry = { workshopId, bytesDone, bytesTotal };
    const at = operation.progress.findIndex((item) => item.workshopId === workshopId);
    if (at >= 0) operation.progress[at] = entry;
    else operation.progress.push(entry);
    operation.stage = 'downloading';
    operation.message = 'Downloading Workshop mods';
    publishOperation(state);
  }
  state.events.emit('download-progress', {
    operationId: operation?.operationId ?? '',
    workshopId,
    bytesDone,
    bytesTotal,
  });
}

export async function runOperation<T>(
  state: FakeState,
  kind: string,
  target: { serverId?: string | null; workshopIds?: string[] },
  work: (op: OperationStatus) => Promise<T>,
): Promise<T> {
  if (isBusy(state)) throw fail('operation_busy');
  state.cancelRequested = false;
  state.operationCounter += 1;
  const op: OperationStatus = {
    operationId: String(state.operationCounter),
    kind,
    serverId: target.serverId ?? null,
    workshopIds: target.workshopIds ?? [],
    state: 'running',
    stage: 'checking',
    message: 'Checking requirements',
    cancellable: kind !== 'settings',
    progress: [],
    error: null,
  };
  state.operation = op;
  publishOperation(state);
  try {
    const result = await work(op);
    op.state = 'done';
    op.message = kind === 'join' ? 'DayZ is running; server connection is handled by the game.' : 'Operation completed';
    return result;
  } catch (error) {
    const record = asCommandError(error);
    op.state = record.code === 'cancelled' ? 'cancelled' : 'error';
    op.error = record;
    op.message = record.message;
    throw record;
  } finally {
    op.cancellable = false;
    state.listRevision += 1;
    if (state.operation === op) publishOperation(state);
    state.events.emit('mods-updated', { revision: state.listRevision });
  }
}

export function getOperationStatus(state: FakeState): OperationStatus | null {
  return state.operation;
}

export function cancelOperation(state: FakeState, args: WireArgs<'cancel_operation'>): null {
  const operation = state.operation;
  if (!operation || operation.operationId !== args.operationId || operation.state !== 'running')
    throw fail('operation_not_found');
  if (!operation.cancellable) throw fail('not_cancellable');
  state.cancelRequested = true;
  return null;
}
