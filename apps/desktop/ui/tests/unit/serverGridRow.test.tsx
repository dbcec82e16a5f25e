import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it } from 'vitest';
import type { ServerRow } from '../../src/api/types';
import { Icon } from '../../src/components/Icon';
import { RowCells, RowGlyph, rowGlyphs, unverifiedServerModsHint } from '../../src/screens/servers/ServerGrid';
import { serverRow } from '../browser/serverFixtures';

function render(node: React.ReactElement): HTMLElement {
  const host = document.createElement('div');
  host.innerHTML = renderToStaticMarkup(node);
  return host;
}

const row = serverRow;

const cells = (over: Partial<ServerRow> = {}) => render(<RowCells row={row(over)} onFavorite={() => undefined} />);

// The numbers of an SVG shape in drawing order; an arc's two flags are single digits that may be
// written together with what follows ("018" is 0, 1, 8).
function shapeNumbers(svg: Element): number[] {
  const numbers: number[] = [];
  for (const shape of svg.querySelectorAll('path, rect')) {
    if (shape.tagName === 'rect') {
      for (const name of ['x', 'y', 'width', 'height', 'rx']) numbers.push(Number(shape.getAttribute(name)));
      continue;
    }
    const d = shape.getAttribute('d') ?? '';
    let command = '';
    let arg = 0;
    for (let i = 0; i < d.length;) {
      const ch = d[i] as string;
      if (/[a-zA-Z]/.test(ch)) {
        command = ch;
        arg = 0;
        i += 1;
      } else if (/[\s,]/.test(ch)) {
        i += 1;
      } else if ((command === 'a' || command === 'A') && (arg % 7 === 3 || arg % 7 === 4)) {
        arg += 1;
        i += 1;
      } else {
        const text = /^-?(\d*\.\d+|\d+)/.exec(d.slice(i))?.[0] ?? '';
        if (!text) throw new Error(`bad path ${d}`);
        numbers.push(Number(text));
        arg += 1;
        i += text.length;
      }
    }
  }
  return numbers;
}

describe('row glyphs', () => {
  it.each(Object.keys(rowGlyphs) as (keyof typeof rowGlyphs)[])('draws %s as the icon at its pixel size', (name) => {
    const glyph = rowGlyphs[name];
    const scale = glyph.size / 24;
    const icon = render(<Icon name={name} size={glyph.size} />).querySelector('svg') as SVGElement;
    const drawn = render(<RowGlyph name={name} />).querySelector('svg') as SVGElement;
    // Unscaled and unclipped: a viewBox would give every row a transform of its own.
    expect(drawn.hasAttribute('viewBox')).toBe(false);
    expect(drawn.getAttribute('width')).toBe(String(glyph.size));
    expect(drawn.getAttribute('fill')).toBe(icon.getAttribute('fill'));
    expect(Number(drawn.getAttribute('stroke-width'))).toBeCloseTo(
      Number(icon.getAttribute('stroke-width')) * scale,
      3,
    );
    const expected = shapeNumbers(icon).map((n) => n * scale);
    const actual = shapeNumbers(drawn);
    expect(actual).toHaveLength(expected.length);
    actual.forEach((n, i) => expect(n).toBeCloseTo(expected[i] as number, 2));
  });
});

describe('row cells', () => {
  it.each([
    {
      name: 'measured',
      pingMs: 45,
      pingEstimated: false,
      classes: 'ping ping--4',
      label: 'Ping 45 milliseconds, Excellent',
      title: 'Excellent',
      text: '45',
      lit: 4,
    },
    {
      name: 'estimated',
      pingMs: 150,
      pingEstimated: true,
      classes: 'ping ping--2',
      label: 'Estimated ping about 150 milliseconds, Fair',
      title: 'Fair (estimated)',
      text: '~150',
      lit: 2,
    },
    {
      name: 'unmeasured',
      pingMs: null,
      pingEstimated: false,
      classes: 'ping ping--none',
      label: 'Ping not measured',
      title: 'Not measured',
      text: null,
      lit: 0,
    },
  ])('names and draws a $name ping', ({ pingMs, pingEstimated, classes, label, title, text, lit }) => {
    const ping = cells({ pingMs, pingEstimated }).querySelector('.c-ping .ping') as HTMLElement;
    expect(ping.className).toBe(classes);
    expect(ping.getAttribute('aria-label')).toBe(label);
    expect(ping.getAttribute('title')).toBe(title);
    expect(ping.querySelector('.ping__ms')?.textContent ?? null).toBe(text);
    expect(ping.querySelectorAll('rect.on')).toHaveLength(lit);
    expect(ping.querySelectorAll('rect')).toHaveLength(4);
  });

  it.each([
    {
      name: 'over capacity is drawn full, not beyond',
      players: 120,
      maxPlayers: 100,
      queue: 0,
      level: 'pmeter--full',
      fill: '100%',
      label: '120 of 100 players',
    },
    {
      name: 'a third is mid',
      players: 30,
      maxPlayers: 90,
      queue: 0,
      level: 'pmeter--mid',
      fill: `${(30 / 90) * 100}%`,
      label: '30 of 90 players',
    },
    {
      name: 'no slots is empty',
      players: 5,
      maxPlayers: 0,
      queue: 0,
      level: 'pmeter--low',
      fill: '0%',
      label: '5 of 0 players',
    },
    {
      name: 'a queue is shown and spoken',
      players: 60,
      maxPlayers: 60,
      queue: 4,
      level: 'pmeter--full',
      fill: '100%',
      label: '60 of 60 players, 4 in queue',
    },
  ])('players: $name', ({ players, maxPlayers, queue, level, fill, label }) => {
    const cell = cells({ players, maxPlayers, queue }).querySelector('.c-players') as HTMLElement;
    expect(cell.querySelector('.sr-only')?.textContent).toBe(label);
    expect(cell.querySelector('.pmeter')?.classList).toContain(level);
    expect((cell.querySelector('.pmeter__track') as HTMLElement).style.getPropertyValue('--fill')).toBe(fill);
    expect(cell.querySelector('.pmeter__queue')?.textContent ?? null).toBe(queue > 0 ? `+${queue}` : null);
  });

  it.each([
    {
      name: 'unverified',
      over: { modsComplete: false, modCount: 3 },
      text: `Unverified: ${unverifiedServerModsHint}`,
      label: null,
      title: unverifiedServerModsHint,
      glyph: null,
    },
    { name: 'vanilla', over: { modCount: 0 }, text: 'Vanilla', label: null, title: null, glyph: null },
    {
      name: 'missing',
      over: { modCount: 5, missingModCount: 2 },
      text: '52',
      label: '5 mods, 2 missing or outdated',
      title: '2 of 5 mods to download or update',
      glyph: 'download',
    },
    {
      name: 'ready',
      over: { modCount: 4 },
      text: '4',
      label: '4 mods, all installed',
      title: 'All mods installed',
      glyph: 'check',
    },
  ])('mod badge: $name', ({ over, text, label, title, glyph }) => {
    const badge = cells(over).querySelector('.c-mods .modbadge') as HTMLElement;
    expect(badge.textContent).toBe(text);
    expect(badge.getAttribute('aria-label')).toBe(label);
    expect(badge.getAttribute('title')).toBe(title);
    const drawn = badge.querySelector('svg');
    expect(drawn?.outerHTML ?? null).toBe(
      glyph ? render(<RowGlyph name={glyph as 'check' | 'download'} />).innerHTML : null,
    );
  });

  it('draws the star and the name flags from the row', () => {
    const plain = cells();
    const star = plain.querySelector('.star') as HTMLElement;
    expect(star.getAttribute('aria-pressed')).toBe('false');
    expect(star.getAttribute('aria-label')).toBe('Add Green Mountain | PvE to favorites');
    expect(star.innerHTML).toBe(render(<RowGlyph name="starOutline" />).innerHTML);
    expect([...(plain.querySelector('.c-name') as HTMLElement).children].map((el) => el.textContent)).toEqual([
      'Green Mountain | PvE',
      'DE',
    ]);

    const flagged = cells({ favorite: true, password: true, battlEye: false, country: null });
    expect(flagged.querySelector('.star')?.getAttribute('aria-pressed')).toBe('true');
    expect(flagged.querySelector('.star')?.innerHTML).toBe(render(<RowGlyph name="star" />).innerHTML);
    expect(flagged.querySelector('[aria-label="Password protected"] svg')).not.toBeNull();
    expect(flagged.querySelector('.tag--warn')?.textContent).toBe('no BE');
    expect(flagged.querySelector('.flag--cc')).toBeNull();
  });
});
