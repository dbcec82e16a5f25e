// The filter bar of the servers screen: search, mod filter toggle, reset, map picker, numeric and
// segmented filters, and the quick-filter pills.
import { useEffect, useId, useRef, useState, type KeyboardEvent, type ReactNode } from 'react';
import { Icon } from '../../components/Icon';
import { countActiveFilters } from '../../servers/serverData';
import { mapDisplayName, maps } from '../../format/format';
import type { ServerFilters } from '../../stores/persisted';
import { useUiStore } from '../../stores/uiStore';
import './filterBar.css';

type BooleanFilter = 'playableNow' | 'favoritesOnly' | 'battlEye' | 'hidePassworded' | 'hideFull';

const pills: readonly { key: BooleanFilter; label: string; title?: string }[] = [
  {
    key: 'playableNow',
    label: 'Playable now',
    title: 'Servers with a complete mod list and Steam-verified installed mods; checked again before joining',
  },
  { key: 'favoritesOnly', label: 'Favorites' },
  { key: 'battlEye', label: 'BattlEye' },
  { key: 'hidePassworded', label: 'No password' },
  { key: 'hideFull', label: 'Hide full' },
];

// Empty, non-numeric and negative entries count as no minimum; the value is not rounded.
export function parseMinPlayers(text: string): number {
  const value = Number(text);
  return text.trim() === '' || !Number.isFinite(value) || value < 0 ? 0 : value;
}

export function mapSummary(chosen: string[]): string {
  if (chosen.length === 0) return 'All maps';
  if (chosen.length <= 2) return chosen.map(mapDisplayName).join(', ');
  return `${chosen.length} maps`;
}

interface SegOption<T extends string> {
  value: T;
  label: string;
  title?: string;
}

function Segmented<T extends string>({
  name,
  label,
  options,
  value,
  onChange,
}: {
  name: string;
  label: string;
  options: readonly SegOption<T>[];
  value: T;
  onChange(value: T): void;
}) {
  return (
    <div className="seg" role="radiogroup" aria-label={label}>
      {options.map((option) => (
        <label key={option.value} className={`seg__opt${option.value === value ? ' is-on' : ''}`} title={option.title}>
          <input
            className="sr-only"
            type="radio"
            name={name}
            value={option.value}
            checked={option.value === value}
            onChange={() => onChange(option.value)}
          />
          {option.label}
        </label>
      ))}
    </div>
  );
}

function Pill({
  on,
  label,
  title,
  onToggle,
}: {
  on: boolean;
  label: string;
  title?: string;
  onToggle(on: boolean): void;
}) {
  return (
    <label className={`pill${on ? ' pill--on' : ''}`} title={title}>
      <input className="sr-only" type="checkbox" checked={on} onChange={(event) => onToggle(event.target.checked)} />
      <span className="pill__mark" aria-hidden="true">
        <svg
          viewBox="0 0 10 10"
          width="10"
          height="10"
          fill="none"
          stroke="currentColor"
          strokeWidth="1.6"
          strokeLinecap="round"
        >
          {on ? <path d="M2 5.2l2 2L8 3" /> : <path d="M5 2v6M2 5h6" />}
        </svg>
      </span>
      {label}
    </label>
  );
}

// A button that opens a panel beside it: a press outside closes it, and Escape closes it and gives
// the focus back to the button.
function useDisclosure() {
  const [open, setOpen] = useState(false);
  const rootRef = useRef<HTMLDivElement>(null);
  const buttonRef = useRef<HTMLButtonElement>(null);
  const panelId = useId();

  useEffect(() => {
    if (!open) return undefined;
    const onDown = (event: PointerEvent) => {
      if (rootRef.current && !rootRef.current.contains(event.target as Node)) setOpen(false);
    };
    document.addEventListener('pointerdown', onDown);
    return () => document.removeEventListener('pointerdown', onDown);
  }, [open]);

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === 'Escape' && open) {
      event.stopPropagation();
      event.preventDefault();
      setOpen(false);
      buttonRef.current?.focus();
    }
  };

  return { open, setOpen, rootRef, buttonRef, panelId, onKeyDown };
}

export function Popover({ label, summary, children }: { label: string; summary: string; children: ReactNode }) {
  const { open, setOpen, rootRef, buttonRef, panelId, onKeyDown } = useDisclosure();

  return (
    <div className="popover" ref={rootRef} onKeyDown={onKeyDown}>
      <button
        ref={buttonRef}
        type="button"
        className="control control--select"
        aria-expanded={open}
        aria-label={`${label}: ${summary}`}
        aria-controls={panelId}
        onClick={() => setOpen((value) => !value)}
      >
        <span className="control__summary">{summary}</span>
        <Icon name="chevron" size={14} />
      </button>
      {open && (
        <div className="popover__panel" id={panelId} role="group" aria-label={label}>
          {children}
        </div>
      )}
    </div>
  );
}

export function MapPicker({ value, onChange }: { value: string[]; onChange(value: string[]): void }) {
  return (
    <Popover label="Filter by map" summary={mapSummary(value)}>
      <div className="checklist">
        {maps.map((map) => (
          <label key={map.key} className="check">
            <input
              type="checkbox"
              checked={value.includes(map.key)}
              onChange={(event) =>
                onChange(event.target.checked ? [...value, map.key] : value.filter((key) => key !== map.key))
              }
            />
            {map.name}
          </label>
        ))}
      </div>
      {value.length > 0 && (
        <button type="button" className="btn btn--ghost btn--sm" onClick={() => onChange([])}>
          Clear maps
        </button>
      )}
    </Popover>
  );
}

function MinPlayers({ value, onChange }: { value: number; onChange(value: number): void }) {
  // The typed text is kept while it reads as the stored number, so "12." can become "12.5".
  const [text, setText] = useState(value === 0 ? '' : String(value));
  // A new stored number replaces the text while rendering, unless the text already reads as it.
  const [shown, setShown] = useState(value);
  if (shown !== value) {
    setShown(value);
    setText((current) => (parseMinPlayers(current) === value ? current : value === 0 ? '' : String(value)));
  }
  return (
    <label className="field field--inline">
      <span className="field__label">Min players</span>
      <input
        className="control control--num"
        type="number"
        min={0}
        max={200}
        step={5}
        value={text}
        onChange={(event) => {
          // "12." on its way to "12.5" reads as no number at all; the filter waits for the next key.
          if (event.target.validity.badInput) return;
          setText(event.target.value);
          onChange(parseMinPlayers(event.target.value));
        }}
      />
    </label>
  );
}

// The filters beyond search, maps and the mod filter. In a tall window they stand in rows under the
// search; where height is short the style sheet folds them behind the "Filters" button, so the
// whole bar is one row and the server list keeps its room.
function FoldedFilters({ active, children }: { active: number; children: ReactNode }) {
  const { open, setOpen, rootRef, buttonRef, panelId, onKeyDown } = useDisclosure();

  return (
    <div className="filters__fold" ref={rootRef} onKeyDown={onKeyDown}>
      <button
        ref={buttonRef}
        type="button"
        className={`btn filters__fold-btn${open ? ' btn--active' : ''}`}
        aria-expanded={open}
        aria-controls={panelId}
        onClick={() => setOpen((value) => !value)}
      >
        <Icon name="sliders" />
        <span className="filters__btn-text">Filters</span>
        {active > 0 && <span className="count">{active}</span>}
        <Icon name="chevron" size={14} />
      </button>
      <div id={panelId} className={`filters__more${open ? ' is-open' : ''}`} role="group" aria-label="More filters">
        {children}
      </div>
    </div>
  );
}

// Filters counted on the fold button: those it hides (maps and mod chips stay in view).
function foldedActive(filters: ServerFilters): number {
  let count = 0;
  if (filters.minPlayers !== 0) count += 1;
  if (filters.perspective !== 'any') count += 1;
  if (filters.modded !== 'any') count += 1;
  for (const pill of pills) if (filters[pill.key]) count += 1;
  return count;
}

export function FilterBar({ modPanelOpen, onToggleModPanel }: { modPanelOpen: boolean; onToggleModPanel(): void }) {
  const filters = useUiStore((state) => state.filters);
  const chips = useUiStore((state) => state.modChips);
  const setFilter = useUiStore((state) => state.setFilter);
  const resetFilters = useUiStore((state) => state.resetFilters);
  const active = countActiveFilters(filters, chips);
  const chipCount = chips.all.length + chips.any.length + chips.none.length;
  const set =
    <K extends keyof ServerFilters>(key: K) =>
    (value: ServerFilters[K]) =>
      setFilter(key, value);

  return (
    <section className="filters" aria-label="Server filters">
      <div className="filters__row">
        <div className="search">
          <Icon name="search" className="search__icon" />
          <input
            className="search__input"
            type="search"
            placeholder="Search servers by name, IP or map…"
            aria-label="Search servers"
            value={filters.text}
            onChange={(event) => setFilter('text', event.target.value)}
          />
        </div>
        <div className="fgroup fgroup--maps" role="group" aria-labelledby="fgroup-server">
          <span className="fgroup__label" id="fgroup-server">
            Server
          </span>
          <MapPicker value={filters.maps} onChange={set('maps')} />
        </div>
        <FoldedFilters active={foldedActive(filters)}>
          <div className="filters__more-row">
            <div className="fgroup" role="group" aria-label="Players">
              <MinPlayers value={filters.minPlayers} onChange={set('minPlayers')} />
            </div>
            <div className="fgroup">
              <span className="fgroup__label" aria-hidden="true">
                View
              </span>
              <Segmented
                name="perspective"
                label="Perspective"
                value={filters.perspective}
                onChange={set('perspective')}
                options={[
                  { value: 'any', label: 'Any' },
                  { value: 'fpp', label: 'FPP', title: 'First person only' },
                  { value: 'tpp', label: 'TPP', title: 'Third person allowed' },
                ]}
              />
            </div>
            <div className="fgroup">
              <span className="fgroup__label" aria-hidden="true">
                Mods
              </span>
              <Segmented
                name="modded"
                label="Modded or vanilla"
                value={filters.modded}
                onChange={set('modded')}
                options={[
                  { value: 'any', label: 'Any' },
                  { value: 'modded', label: 'Modded' },
                  { value: 'vanilla', label: 'Vanilla' },
                ]}
              />
            </div>
          </div>
          <div className="filters__toggles" role="group" aria-label="Quick filters">
            {pills.map((pill) => (
              <Pill
                key={pill.key}
                on={filters[pill.key]}
                label={pill.label}
                title={pill.title}
                onToggle={set(pill.key)}
              />
            ))}
          </div>
        </FoldedFilters>
        <button
          type="button"
          className={`btn btn--tall filters__modbtn${modPanelOpen ? ' btn--active' : ''}`}
          aria-expanded={modPanelOpen}
          aria-controls="mod-filter-panel"
          onClick={onToggleModPanel}
        >
          <Icon name="mods" />
          <span className="filters__btn-text">Mod filter</span>
          {chipCount > 0 && <span className="count">{chipCount}</span>}
        </button>
        {active > 0 && (
          <button type="button" className="btn btn--tall btn--ghost filters__reset" onClick={resetFilters}>
            <Icon name="close" />
            <span className="filters__btn-text">Reset </span>
            <span className="count count--muted">{active}</span>
          </button>
        )}
      </div>
    </section>
  );
}
