// The newest value of a prop or of state, for what runs later and must not restart when it changes:
// answers, timers, event listeners. Written once a render is committed (before any effect of that
// commit runs), never during a render, which React may throw away.
import { useLayoutEffect, useRef } from 'react';

export function useLatest<T>(value: T): { readonly current: T } {
  const ref = useRef(value);
  useLayoutEffect(() => {
    ref.current = value;
  });
  return ref;
}
