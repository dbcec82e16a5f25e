import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it } from 'vitest';
import { MapTag, PingIndicator, PlayersMeter, StatCard } from '../../src/components/display';
import { Icon, iconNames } from '../../src/components/Icon';

function render(node: React.ReactElement): HTMLElement {
  const host = document.createElement('div');
  host.innerHTML = renderToStaticMarkup(node);
  return host.firstElementChild as HTMLElement;
}

describe('PlayersMeter', () => {
  it.each([
    ['over capacity is drawn full, not beyond', 120, 100, 0, 'pmeter--full', '100%'],
    ['a third is mid', 30, 90, 0, 'pmeter--mid', `${(30 / 90) * 100}%`],
    ['no slots is empty', 5, 0, 0, 'pmeter--low', '0%'],
  ])('%s', (_name, players, max, queue, modifier, width) => {
    const meter = render(<PlayersMeter players={players} maxPlayers={max} queue={queue} />);
    expect(meter.classList).toContain(modifier);
    expect((meter.querySelector('.pmeter__fill') as HTMLElement).style.width).toBe(width);
    expect(meter.querySelector('.pmeter__queue')).toBeNull();
  });

  it('shows the queue only when there is one', () => {
    const meter = render(<PlayersMeter players={60} maxPlayers={60} queue={4} />);
    expect(meter.querySelector('.pmeter__queue')?.textContent).toBe('+4');
  });
});

describe('PingIndicator', () => {
  it.each([
    ['measured', 45, false, 'ping ping--4', 'Ping 45 milliseconds, Excellent', 'Excellent', '45', 4],
    [
      'estimated',
      150,
      true,
      'ping ping--2',
      'Estimated ping about 150 milliseconds, Fair',
      'Fair (estimated)',
      '~150',
      2,
    ],
    ['unmeasured', null, false, 'ping ping--none', 'Ping not measured', 'Not measured', null, 0],
  ])('%s', (_name, ms, estimated, classes, label, title, text, bars) => {
    const ping = render(<PingIndicator ms={ms} estimated={estimated} />);
    expect(ping.className).toBe(classes);
    expect(ping.getAttribute('aria-label')).toBe(label);
    expect(ping.getAttribute('title')).toBe(title);
    expect(ping.querySelector('.ping__ms')?.textContent ?? null).toBe(text);
    expect(ping.querySelectorAll('rect.on')).toHaveLength(bars);
    expect(ping.querySelectorAll('rect')).toHaveLength(4);
  });
});

describe('MapTag and StatCard', () => {
  it('colours the tag by the map hue and names the map', () => {
    const tag = render(<MapTag map="ENOCH" />);
    expect(tag.style.getPropertyValue('--map-h')).toBe('145');
    expect(tag.textContent).toBe('Livonia');
    expect(tag.querySelector('.maptag__dot')?.getAttribute('aria-hidden')).toBe('true');
  });

  it('adds the hint line only when a hint is given', () => {
    expect(render(<StatCard label="Servers" value="3,000" />).querySelector('.card__hint')).toBeNull();
    expect(
      render(<StatCard label="Servers" value="3,000" hint="fixture" />).querySelector('.card__hint')?.className,
    ).toBe('card__hint muted');
  });
});

describe('Icon', () => {
  it('draws every named icon hidden from assistive technology, star and play filled', () => {
    expect(iconNames).toHaveLength(31);
    for (const name of iconNames) {
      const svg = render(<Icon name={name} />);
      expect(svg.getAttribute('aria-hidden')).toBe('true');
      expect(svg.getAttribute('fill')).toBe(name === 'star' || name === 'play' ? 'currentColor' : 'none');
    }
  });
});
