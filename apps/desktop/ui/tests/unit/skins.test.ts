import { describe, expect, it } from 'vitest';
import { resolveMode } from '../../src/components/useDocumentTheme';
import { skinFromQuery, skinInfo, skins } from '../../src/skins/skins';

describe('skin table', () => {
  it('lists field, clean and cinematic with their thresholds and row heights', () => {
    expect(skins.map((s) => [s.id, s.unlockSecs, s.supportsLight, s.rowHeight])).toEqual([
      ['field', 0, false, 40],
      ['clean', 18_000, true, 40],
      ['cinematic', 72_000, false, 48],
    ]);
  });

  it('looks up an unknown id as the free skin', () => {
    expect(skinInfo('neon').id).toBe('field');
    expect(skinInfo('cinematic').name).toBe('Cinematic');
  });
});

describe('skin address switch', () => {
  it.each([
    ['known skin', '?skin=cinematic', 'cinematic'],
    ['among other switches', '?hours=20&skin=clean', 'clean'],
    ['unknown skin', '?skin=neon', undefined],
    ['different case is unknown', '?skin=Clean', undefined],
    ['absent', '?hours=3', undefined],
    ['empty address', '', undefined],
    ['broken escape', '?skin=%E0%A4%A', undefined],
  ])('%s', (_name, search, skin) => {
    expect(skinFromQuery(search)).toBe(skin);
  });
});

describe('colour mode', () => {
  it.each([
    ['system on a light system', 'system', true, 'light'],
    ['system on a dark system', 'system', false, 'dark'],
    ['dark wins over a light system', 'dark', true, 'dark'],
    ['light wins over a dark system', 'light', false, 'light'],
  ] as const)('%s', (_name, theme, prefersLight, mode) => {
    expect(resolveMode(theme, prefersLight)).toBe(mode);
  });
});
