// A miniature of the app drawn in one skin, whatever the page's own skin is.
import type { CSSProperties } from 'react';
import { Logo } from '../components/Logo';
import type { SkinId } from '../skins/skins';

const sampleRows = [
  { name: 'Wolfpack EU', map: 'Chernarus', hue: 98, fill: 0.86 },
  { name: 'Rearmed #2', map: 'Livonia', hue: 145, fill: 0.52 },
  { name: 'Cold Blooded', map: 'Namalsk', hue: 220, fill: 0.3 },
  { name: 'Frontline PvP', map: 'Sakhal', hue: 198, fill: 0.68 },
];

export function ThemePreview({ skin }: { skin: SkinId }) {
  return (
    <div className="tpreview" data-theme-skin={skin} aria-hidden="true">
      <div className="tpreview__nav">
        <Logo size={16} />
        <span className="tpreview__navbar is-on" />
        <span className="tpreview__navbar" />
        <span className="tpreview__navbar" />
      </div>
      <div className="tpreview__main">
        <div className="tpreview__head">
          <span className="tpreview__title">Servers</span>
        </div>
        <div className="tpreview__table">
          {sampleRows.map((row, i) => (
            <div key={row.name} className={i === 1 ? 'tpreview__row is-selected' : 'tpreview__row'}>
              <span className="tpreview__name">{row.name}</span>
              <span className="maptag maptag--mini" style={{ '--map-h': String(row.hue) } as CSSProperties}>
                <span className="maptag__dot" />
                {row.map}
              </span>
              <span className="tpreview__meter">
                <span style={{ width: `${row.fill * 100}%` }} />
              </span>
            </div>
          ))}
        </div>
        <span className="tpreview__join">Join</span>
      </div>
    </div>
  );
}
