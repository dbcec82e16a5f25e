// The three skins, in the order the appearance section lists them. Which are unlocked is the back
// end's decision; the thresholds here only feed texts and progress bars.

export type SkinId = 'field' | 'clean' | 'cinematic';

export interface SkinInfo {
  id: SkinId;
  name: string;
  localName: string;
  description: string;
  unlockSecs: number;
  supportsLight: boolean;
  rowHeight: number;
}

export const skins: readonly SkinInfo[] = [
  {
    id: 'field',
    name: 'Field Radio',
    localName: 'Saha Telsizi',
    description: 'Topographic field kit: olive slate, stencil labels and a signal-orange accent.',
    unlockSecs: 0,
    supportsLight: false,
    rowHeight: 40,
  },
  {
    id: 'clean',
    name: 'Clean',
    localName: 'Temiz',
    description: 'Crisp, quiet and translucent. Follows your light/dark preference.',
    unlockSecs: 18_000,
    supportsLight: true,
    rowHeight: 40,
  },
  {
    id: 'cinematic',
    name: 'Cinematic',
    localName: 'Sinematik',
    description: 'Night-ops game menu. Deep blue-black, map-art header, warm amber.',
    unlockSecs: 72_000,
    supportsLight: false,
    rowHeight: 48,
  },
];

export const freeSkin: SkinId = 'field';

export function isSkinId(value: unknown): value is SkinId {
  return typeof value === 'string' && skins.some((skin) => skin.id === value);
}

// An unknown id gives the first record, the free skin.
export function skinInfo(id: string): SkinInfo {
  return skins.find((skin) => skin.id === id) ?? (skins[0] as SkinInfo);
}

// The browser-only switch `?skin=`: a known id, or undefined for an absent, unknown or unreadable one.
export function skinFromQuery(search: string): SkinId | undefined {
  try {
    const value = new URLSearchParams(search).get('skin');
    return isSkinId(value) ? value : undefined;
  } catch {
    return undefined;
  }
}
