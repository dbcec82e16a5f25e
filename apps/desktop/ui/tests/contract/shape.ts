// Comparison of two answers by shape: same outcome, same error code, same keys and the same JSON
// type of every value, element by element in lists.
import type { Answer } from './headlessDriver';

type Kind = 'text' | 'number' | 'boolean' | 'null' | 'list' | 'object';

function kindOf(value: unknown): Kind {
  if (value === null || value === undefined) return 'null';
  if (Array.isArray(value)) return 'list';
  switch (typeof value) {
    case 'string':
      return 'text';
    case 'number':
      return 'number';
    case 'boolean':
      return 'boolean';
    default:
      return 'object';
  }
}

// The error code of a CommandError, or the kind of a plain error text (argument errors).
function errorCode(error: unknown): string {
  if (typeof error === 'string') return 'plain text';
  const code = (error as { code?: unknown } | null)?.code;
  return typeof code === 'string' ? code : `no code (${JSON.stringify(error)})`;
}

export interface Leeway {
  // Keys whose value may be null on one side: the machines differ there, not the contract.
  nullable?: ReadonlySet<string>;
  // Keys whose values must be equal, not only of one type: answers the state decides alone.
  exact?: ReadonlySet<string>;
}

function compareValues(path: string, fake: unknown, real: unknown, leeway: Leeway, out: string[]): void {
  const fakeKind = kindOf(fake);
  const realKind = kindOf(real);
  const key = path.slice(path.lastIndexOf('.') + 1).replace(/\[\d+\]$/, '');
  if (leeway.exact?.has(key) && JSON.stringify(fake) !== JSON.stringify(real)) {
    out.push(`${path}: fake ${JSON.stringify(fake)}, back end ${JSON.stringify(real)}`);
    return;
  }
  if (fakeKind !== realKind) {
    if ((fakeKind === 'null' || realKind === 'null') && leeway.nullable?.has(key)) return;
    out.push(`${path || 'value'}: fake ${fakeKind}, back end ${realKind}`);
    return;
  }
  if (fakeKind === 'list') {
    const fakeList = fake as unknown[];
    const realList = real as unknown[];
    for (let i = 0; i < Math.min(fakeList.length, realList.length); i += 1) {
      compareValues(`${path}[${i}]`, fakeList[i], realList[i], leeway, out);
    }
    return;
  }
  if (fakeKind !== 'object') return;
  const fakeObject = fake as Record<string, unknown>;
  const realObject = real as Record<string, unknown>;
  for (const name of Object.keys(fakeObject)) {
    if (!(name in realObject)) out.push(`${path}.${name}: only in the fake`);
  }
  for (const name of Object.keys(realObject)) {
    if (!(name in fakeObject)) out.push(`${path}.${name}: only in the back end`);
    else compareValues(`${path}.${name}`, fakeObject[name], realObject[name], leeway, out);
  }
}

// A side that answers `not_implemented` has no body for the call, so the call proves nothing about
// the contract: that is a failure on either side, never a call left out.
export function unbuiltSides(fake: Answer, real: Answer): string[] {
  const unbuilt = (answer: Answer) => !answer.ok && errorCode(answer.error) === 'not_implemented';
  const out: string[] = [];
  if (unbuilt(fake)) out.push('the fake answers not_implemented');
  if (unbuilt(real)) out.push('the back end answers not_implemented');
  return out;
}

export function compareAnswers(fake: Answer, real: Answer, leeway: Leeway = {}): string[] {
  const unbuilt = unbuiltSides(fake, real);
  if (unbuilt.length > 0) return unbuilt;
  const out: string[] = [];
  if (fake.ok !== real.ok) {
    const describe = (answer: Answer) =>
      answer.ok ? 'answers a value' : `fails with ${errorCode(answer.error)} ${JSON.stringify(answer.error)}`;
    out.push(`fake ${describe(fake)}, back end ${describe(real)}`);
    return out;
  }
  if (!fake.ok && !real.ok) {
    const fakeCode = errorCode(fake.error);
    const realCode = errorCode(real.error);
    if (fakeCode !== realCode) out.push(`error code: fake ${fakeCode}, back end ${realCode}`);
    return out;
  }
  compareValues('', (fake as { value: unknown }).value, (real as { value: unknown }).value, leeway, out);
  return out;
}
