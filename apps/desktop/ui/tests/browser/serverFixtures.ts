// Server rows, pages and mod comparisons for the scripted-bridge tests of the servers screen.
import type { ModDiff, ServerPage, ServerRow } from '../../src/api/types';

export const serverRow = (over: Partial<ServerRow> = {}): ServerRow => ({
  id: '10.0.0.1:2302',
  name: 'Green Mountain | PvE',
  map: 'chernarusplus',
  players: 40,
  maxPlayers: 60,
  queue: 0,
  pingMs: 45,
  pingEstimated: false,
  firstPersonOnly: false,
  battlEye: true,
  password: false,
  version: '1.28.161464',
  timeOfDay: '14:20',
  country: 'DE',
  modCount: 0,
  modsComplete: true,
  missingModCount: 0,
  favorite: false,
  trust: 'ok',
  ...over,
});

export const serverPage = (rows: ServerRow[], over: Partial<ServerPage> = {}): ServerPage => ({
  revision: 1,
  total: rows.length,
  rows,
  snapshotAgeSecs: 10,
  ...over,
});

export const vanillaDiff = (serverId: string): ModDiff => ({ serverId, entries: [], downloadBytes: 0, ready: true });

const mb = 1024 * 1024;

export const missingDiff = (serverId: string): ModDiff => ({
  serverId,
  entries: [
    { workshopId: '1559212036', name: 'CF', status: 'ok', sizeBytes: 3 * mb },
    { workshopId: '1828439124', name: 'VPPAdminTools', status: 'missing', sizeBytes: 100 * mb },
    { workshopId: '1710977250', name: 'BaseBuildingPlus', status: 'outdated', sizeBytes: 50 * mb },
  ],
  downloadBytes: 150 * mb,
  ready: false,
});

export const readyDiff = (serverId: string): ModDiff => ({
  serverId,
  entries: missingDiff(serverId).entries.map((entry) => ({ ...entry, status: 'ok' as const })),
  downloadBytes: 0,
  ready: true,
});
