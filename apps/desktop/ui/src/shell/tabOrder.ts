// Takes every control under a root out of the Tab key's order, and answers how to give each back.
// For a part of the page that stays drawn but hidden without an inherited style (the server list
// under another screen): hiding by `visibility` or `inert` restyles every element under it on the
// way back, while these few attributes restyle nothing. Controls added meanwhile, and any whose
// tab index the page sets meanwhile (a re-render, a scroll region that starts to overflow), are
// taken as they come; each gets back the index the page last gave it.
const focusable =
  'a[href], area[href], button, input, select, textarea, iframe, summary, [tabindex], [contenteditable]';

export function keepOutOfTabOrder(root: HTMLElement): () => void {
  const taken = new Map<HTMLElement, string | null>();
  const take = (element: Element) => {
    if (!(element instanceof HTMLElement) || element.tabIndex < 0) return;
    taken.set(element, element.getAttribute('tabindex'));
    element.setAttribute('tabindex', '-1');
  };
  const takeAll = (from: Element) => {
    if (from.matches(focusable)) take(from);
    for (const element of from.querySelectorAll(focusable)) take(element);
  };
  takeAll(root);
  // A control that keeps the focus while hidden would take the keys unseen.
  const focused = document.activeElement;
  if (focused instanceof HTMLElement && root.contains(focused)) focused.blur();
  const watch = new MutationObserver((records) => {
    for (const record of records) {
      if (record.type === 'attributes') take(record.target as Element);
      else for (const node of record.addedNodes) if (node instanceof Element) takeAll(node);
    }
  });
  watch.observe(root, { subtree: true, childList: true, attributes: true, attributeFilter: ['tabindex'] });
  return () => {
    watch.disconnect();
    for (const [element, before] of taken) {
      // An index the page set or removed since is its own, newer than the one held here.
      if (element.getAttribute('tabindex') !== '-1') continue;
      if (before === null) element.removeAttribute('tabindex');
      else element.setAttribute('tabindex', before);
    }
  };
}
