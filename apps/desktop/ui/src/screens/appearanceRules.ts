// What the appearance section says about the pass and each skin.
import type { Progression } from '../api/types';
import { formatHours } from '../format/format';
import type { SkinInfo } from '../skins/skins';

export interface PassBar {
  max: number;
  value: number;
  valueText: string;
  fill: number;
}

export function passBar(progression: Progression): PassBar {
  if (progression.xpForNext === 0) return { max: 1, value: 1, valueText: 'Maximum level', fill: 100 };
  return {
    max: progression.xpForNext,
    value: progression.xpIntoLevel,
    valueText: `${formatHours(progression.xpIntoLevel)} of ${formatHours(progression.xpForNext)}`,
    fill: Math.min(100, (progression.xpIntoLevel / progression.xpForNext) * 100),
  };
}

// The time still to play before a skin unlocks, and the played share of its threshold.
export function lockedProgress(skin: SkinInfo, progression: Progression | null): { toGo: string; fill: number } {
  const played = progression?.totalSecs ?? 0;
  const toGo = Math.max(0, skin.unlockSecs - played);
  const fill = skin.unlockSecs > 0 ? Math.min(100, (played / skin.unlockSecs) * 100) : 100;
  return { toGo: formatHours(toGo), fill };
}
