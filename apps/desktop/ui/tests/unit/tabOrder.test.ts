import { afterEach, describe, expect, it } from 'vitest';
import { keepOutOfTabOrder } from '../../src/shell/tabOrder';

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

function hiddenPart(html: string): HTMLElement {
  const root = document.createElement('div');
  root.innerHTML = html;
  document.body.append(root);
  return root;
}

const indexes = (root: HTMLElement) =>
  Object.fromEntries([...root.querySelectorAll<HTMLElement>('[id]')].map((e) => [e.id, e.getAttribute('tabindex')]));

afterEach(() => document.body.replaceChildren());

describe('keepOutOfTabOrder', () => {
  it('takes every control out of the Tab order and gives each its own index back', () => {
    const root = hiddenPart(`
      <button id="button"></button><input id="input"><a id="link" href="#x">x</a><a id="anchor">x</a>
      <details><summary id="summary">More</summary></details><div id="grid" tabindex="0"></div>
      <div id="scripted" tabindex="-1"></div><span id="plain"></span><button id="off" disabled></button>`);
    const give = keepOutOfTabOrder(root);
    expect(indexes(root)).toEqual({
      button: '-1',
      input: '-1',
      link: '-1',
      anchor: null,
      summary: '-1',
      grid: '-1',
      scripted: '-1',
      plain: null,
      off: '-1',
    });
    give();
    expect(indexes(root)).toEqual({
      button: null,
      input: null,
      link: null,
      anchor: null,
      summary: null,
      grid: '0',
      scripted: '-1',
      plain: null,
      off: null,
    });
  });

  // The page keeps rendering the hidden part: what it adds or changes meanwhile must not slip into
  // the Tab order, and what it decided meanwhile must hold once the part is shown again.
  it('follows what the page adds and sets while the part is hidden', async () => {
    const root = hiddenPart(`<div id="region"></div><div id="shrinking" tabindex="0"></div><div id="list"></div>`);
    const give = keepOutOfTabOrder(root);
    const added = document.createElement('button');
    added.id = 'added';
    root.querySelector('#list')!.append(added);
    root.querySelector('#region')!.setAttribute('tabindex', '0');
    root.querySelector('#shrinking')!.removeAttribute('tabindex');
    await settle();
    expect(indexes(root)).toEqual({ region: '-1', shrinking: null, list: null, added: '-1' });
    give();
    expect(indexes(root)).toEqual({ region: '0', shrinking: null, list: null, added: null });
    // Once given back, the part is the page's own again.
    root.querySelector('#region')!.setAttribute('tabindex', '0');
    root.querySelector('#list')!.append(document.createElement('button'));
    await settle();
    expect(root.querySelector('#region')!.getAttribute('tabindex')).toBe('0');
    expect(root.querySelector('#list button:not([id])')!.hasAttribute('tabindex')).toBe(false);
  });

  it('drops the focus held inside the part, and leaves a focus outside it', () => {
    const outside = document.createElement('button');
    document.body.append(outside);
    const root = hiddenPart('<button id="inside"></button>');
    (root.querySelector('#inside') as HTMLElement).focus();
    keepOutOfTabOrder(root)();
    expect(document.activeElement).toBe(document.body);
    outside.focus();
    keepOutOfTabOrder(root);
    expect(document.activeElement).toBe(outside);
  });
});
