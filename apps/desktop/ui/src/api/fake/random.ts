// Mulberry32: a tiny 32-bit generator, enough to rebuild the same fake world on every page load.
export type Draw = () => number;

export function mulberry32(seed: number): Draw {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let z = state;
    z = Math.imul(z ^ (z >>> 15), z | 1) >>> 0;
    z = (z ^ (z + Math.imul(z ^ (z >>> 7), z | 61))) >>> 0;
    return ((z ^ (z >>> 14)) >>> 0) / 4294967296;
  };
}

export function randomInt(draw: Draw, low: number, high: number): number {
  return Math.floor(draw() * (high - low + 1)) + low;
}

export function chance(draw: Draw, p: number): boolean {
  return draw() < p;
}

export function pick<T>(draw: Draw, list: readonly T[]): T {
  return list[Math.floor(draw() * list.length)] as T;
}

export function weightedPick<T>(draw: Draw, pairs: readonly (readonly [T, number])[]): T {
  const sum = pairs.reduce((total, [, weight]) => total + weight, 0);
  let r = draw() * sum;
  for (const [value, weight] of pairs) {
    r -= weight;
    if (r <= 0) return value;
  }
  return (pairs[pairs.length - 1] as readonly [T, number])[0];
}
