// The mod filter: a Workshop mod search whose results go into the all / any / none buckets, and
// the buckets' chips, which the store keeps across reloads.
import { useEffect, useState } from 'react';
import { client } from '../../api/commands';
import { errorText } from '../../api/errors';
import type { ModSearchRow } from '../../api/types';
import { Icon } from '../../components/Icon';
import { useLatest } from '../../components/useLatest';
import { useDebounced } from '../../servers/serverData';
import { formatBytes, formatCount } from '../../format/format';
import type { ChipBucket, ModChips } from '../../stores/persisted';
import { useUiStore } from '../../stores/uiStore';
import './modFilterPanel.css';

export const modSearchLimit = 12;
// Typing reaches the back end only after this long without a further key.
export const queryDebounceMs = 150;

export const buckets: readonly { id: ChipBucket; title: string; short: string; hint: string; mark: string }[] = [
  { id: 'all', title: 'Must have all', short: 'All', hint: 'Server must run every one of these', mark: '+' },
  { id: 'any', title: 'Any of', short: 'Any', hint: 'Server must run at least one of these', mark: '∨' },
  { id: 'none', title: 'Exclude', short: 'Exclude', hint: 'Server must run none of these', mark: '−' },
];

export function bucketOf(chips: ModChips, workshopId: string): ChipBucket | null {
  for (const bucket of ['all', 'any', 'none'] as const) {
    if (chips[bucket].some((chip) => chip.workshopId === workshopId)) return bucket;
  }
  return null;
}

export function ModFilterPanel() {
  const chips = useUiStore((state) => state.modChips);
  const addModChip = useUiStore((state) => state.addModChip);
  const removeModChip = useUiStore((state) => state.removeModChip);
  const clearModChips = useUiStore((state) => state.clearModChips);
  const [text, setText] = useState('');
  const debounced = useDebounced(text, queryDebounceMs);
  const [results, setResults] = useState<ModSearchRow[]>([]);
  const [error, setError] = useState<string | null>(null);
  const current = useLatest(debounced);

  useEffect(() => {
    const asked = debounced;
    client.searchMods(asked, modSearchLimit).then(
      (answer) => {
        // An answer for a text the user has since changed is dropped.
        if (current.current !== asked) return;
        setResults(answer);
        setError(null);
      },
      (failure: unknown) => {
        if (current.current === asked) setError(errorText(failure));
      },
    );
  }, [debounced, current]);

  const anyChip = chips.all.length + chips.any.length + chips.none.length > 0;

  return (
    <section id="mod-filter-panel" className="modfilter" aria-label="Mod filter">
      <div className="modfilter__search">
        <input
          className="control modfilter__input"
          type="search"
          placeholder="Search Workshop mods (e.g. Expansion, CF, Trader)…"
          aria-label="Search mods to filter by"
          value={text}
          onChange={(event) => setText(event.target.value)}
        />
        {error !== null && (
          <p className="error" role="alert">
            {error}
          </p>
        )}
        <ul className="modresults" aria-label="Mod search results">
          {results.map((mod) => {
            const holder = bucketOf(chips, mod.workshopId);
            return (
              <li key={mod.workshopId} className="modresult">
                <div className="modresult__info">
                  <div className="modresult__name">{mod.name}</div>
                  <div className="modresult__meta">
                    {formatCount(mod.serverCount)} servers · {formatBytes(mod.sizeBytes)}
                    {mod.installed && <span className="tag tag--ok">installed</span>}
                  </div>
                </div>
                <div className="modresult__actions" role="group" aria-label={`Add ${mod.name} to bucket`}>
                  {buckets.map((bucket) => (
                    <button
                      key={bucket.id}
                      type="button"
                      className={`btn btn--sm bucket-btn bucket-btn--${bucket.id}`}
                      title={bucket.hint}
                      aria-label={`${bucket.title}: ${mod.name}`}
                      aria-pressed={holder === bucket.id}
                      onClick={() =>
                        holder === bucket.id
                          ? removeModChip(mod.workshopId)
                          : addModChip(bucket.id, { workshopId: mod.workshopId, name: mod.name })
                      }
                    >
                      {bucket.short}
                    </button>
                  ))}
                </div>
              </li>
            );
          })}
          {results.length === 0 && error === null && <li className="modresult muted">No mods match “{debounced}”.</li>}
        </ul>
      </div>
      <div className="modfilter__buckets">
        {anyChip && (
          <button type="button" className="btn btn--ghost btn--sm modfilter__clear" onClick={clearModChips}>
            Clear mod filter
          </button>
        )}
        {buckets.map((bucket) => (
          <div key={bucket.id} className={`bucket bucket--${bucket.id}`}>
            <h4 className="bucket__title" title={bucket.hint}>
              {bucket.title} <span className="muted">({chips[bucket.id].length})</span>
            </h4>
            <ul className="chips" aria-label={bucket.title}>
              {chips[bucket.id].map((chip) => (
                <li key={chip.workshopId} className={`chip chip--${bucket.id}`}>
                  <span className="chip__mark" aria-hidden="true">
                    {bucket.mark}
                  </span>
                  <span className="chip__name">{chip.name}</span>
                  <button
                    type="button"
                    className="chip__remove"
                    aria-label={`Remove ${chip.name} from ${bucket.title}`}
                    onClick={() => removeModChip(chip.workshopId)}
                  >
                    <Icon name="close" size={11} />
                  </button>
                </li>
              ))}
              {chips[bucket.id].length === 0 && <li className="bucket__empty muted">{bucket.hint}</li>}
            </ul>
          </div>
        ))}
      </div>
    </section>
  );
}
