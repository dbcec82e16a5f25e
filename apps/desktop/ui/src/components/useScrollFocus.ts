// A region that scrolls on its own must be reachable by the keyboard: while its content is taller
// than the region it takes a place in the tab order, so the arrow keys and Page Up/Down scroll it.
// A region whose content fits is no stop of its own. Looked at after every render of its owner and
// whenever its box or its content changes size (a window made smaller, an opened disclosure).
import { useLayoutEffect, useRef, type RefObject } from 'react';

export function overflows(element: Pick<HTMLElement, 'scrollHeight' | 'clientHeight' | 'scrollWidth' | 'clientWidth'>) {
  return element.scrollHeight > element.clientHeight + 1 || element.scrollWidth > element.clientWidth + 1;
}

function mark(element: HTMLElement): void {
  const stop = overflows(element);
  if (stop && element.tabIndex !== 0) element.tabIndex = 0;
  else if (!stop && element.hasAttribute('tabindex')) element.removeAttribute('tabindex');
}

export function useScrollFocus<T extends HTMLElement>(): RefObject<T | null> {
  const ref = useRef<T | null>(null);
  useLayoutEffect(() => {
    if (ref.current) mark(ref.current);
  });
  useLayoutEffect(() => {
    const element = ref.current;
    if (!element || typeof ResizeObserver === 'undefined') return undefined;
    const observer = new ResizeObserver(() => mark(element));
    observer.observe(element);
    for (const child of element.children) observer.observe(child);
    return () => observer.disconnect();
  }, []);
  return ref;
}
