// A region that scrolls on its own must be reachable by the keyboard: while its content is taller
// (or wider) than the region it takes a place in the tab order, so the arrow keys and Page Up/Down
// scroll it. A region whose content fits is no stop of its own. Looked at after every render of its
// owner, and whenever the region or its content changes size (a smaller window, a disclosure
// opened around it, a region drawn only later).
import { useCallback, useLayoutEffect, useRef, type RefObject } from 'react';

type Box = Pick<HTMLElement, 'scrollHeight' | 'clientHeight' | 'scrollWidth' | 'clientWidth'>;

export function overflows(element: Box): boolean {
  return element.scrollHeight > element.clientHeight + 1 || element.scrollWidth > element.clientWidth + 1;
}

function mark(element: HTMLElement): void {
  const stop = overflows(element);
  if (stop && element.tabIndex !== 0) element.tabIndex = 0;
  else if (!stop && element.hasAttribute('tabindex')) element.removeAttribute('tabindex');
}

// Answers the ref to give the region, and the region as a ref object for its owner's own use.
export function useScrollFocus<T extends HTMLElement>(): [(element: T | null) => void, RefObject<T | null>] {
  const element = useRef<T | null>(null);
  const watch = useRef<ResizeObserver | null>(null);
  const ref = useCallback((node: T | null) => {
    watch.current?.disconnect();
    watch.current = null;
    element.current = node;
    if (node === null) return;
    mark(node);
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => mark(node));
    observer.observe(node);
    for (const child of node.children) observer.observe(child);
    watch.current = observer;
  }, []);
  useLayoutEffect(() => {
    if (element.current) mark(element.current);
  });
  return [ref, element];
}
