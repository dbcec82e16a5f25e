// The comparison the page contract rests on: a side without a body for a call must fail it, even
// when the other side fails too or both answer the same code.
import { describe, expect, it } from 'vitest';
import type { Answer } from './headlessDriver';
import { compareAnswers } from './shape';

const value = (v: unknown): Answer => ({ ok: true, value: v });
const failure = (code: string): Answer => ({ ok: false, error: { code, message: 'm', retryable: false } });

describe('compareAnswers', () => {
  const rows: { name: string; fake: Answer; real: Answer; problems: string[] }[] = [
    { name: 'same shape', fake: value({ a: 1 }), real: value({ a: 2 }), problems: [] },
    { name: 'same error code', fake: failure('busy'), real: failure('busy'), problems: [] },
    {
      name: 'other error code',
      fake: failure('busy'),
      real: failure('gone'),
      problems: ['error code: fake busy, back end gone'],
    },
    {
      name: 'back end without a body',
      fake: value({ a: 1 }),
      real: failure('not_implemented'),
      problems: ['the back end answers not_implemented'],
    },
    {
      name: 'fake without a body',
      fake: failure('not_implemented'),
      real: failure('busy'),
      problems: ['the fake answers not_implemented'],
    },
    {
      name: 'neither side with a body, although their codes agree',
      fake: failure('not_implemented'),
      real: failure('not_implemented'),
      problems: ['the fake answers not_implemented', 'the back end answers not_implemented'],
    },
  ];
  for (const row of rows) {
    it(row.name, () => {
      expect(compareAnswers(row.fake, row.real)).toEqual(row.problems);
    });
  }
});
