// Favourites from pasted server addresses.
import { useState } from 'react';
import { client } from '../api/commands';
import { errorText } from '../api/errors';
import type { ImportResult } from '../api/types';
import { Icon } from '../components/Icon';
import { importButtonText, importLineCount, importShownNotFound } from './settingsRules';

export function ImportSection() {
  const [text, setText] = useState('');
  const [importing, setImporting] = useState(false);
  const [result, setResult] = useState<ImportResult | null>(null);
  const [error, setError] = useState<string | null>(null);
  const lines = importLineCount(text);

  const run = () => {
    if (text.trim() === '' || importing) return;
    setResult(null);
    setError(null);
    setImporting(true);
    client
      .importServers(text)
      .then(
        (answer) => {
          setResult(answer);
          if (answer.notFound.length === 0) setText('');
        },
        (failure: unknown) => setError(errorText(failure)),
      )
      .finally(() => setImporting(false));
  };

  return (
    <section id="import" className="panel settings-section" tabIndex={-1} aria-labelledby="import-h">
      <h2 id="import-h" className="settings-section__title">
        Import
      </h2>
      <p className="muted">Bring favorites over from another launcher or a friend's list.</p>
      <div className="settings-section__body">
        <label className="sfield__label" htmlFor="import-box">
          Paste servers, one ip:port per line
        </label>
        <textarea
          id="import-box"
          className="control import__box mono"
          rows={5}
          spellCheck={false}
          value={text}
          placeholder={'203.0.113.10:2302\n198.51.100.24:27016'}
          aria-describedby="import-help"
          onChange={(event) => setText(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === 'Enter' && (event.ctrlKey || event.metaKey)) {
              event.preventDefault();
              run();
            }
          }}
        />
        <div id="import-help" className="sfield__help">
          Game port or query port both work. Matching servers become favorites. Ctrl+Enter imports.
        </div>
        <div>
          <button type="button" className="btn btn--accent" disabled={lines === 0 || importing} onClick={run}>
            <Icon name="upload" size={15} />
            {importButtonText(lines, importing)}
          </button>
        </div>
        <div aria-live="polite">
          {result !== null && (
            <div className="import__result">
              <div className="import__counts">
                <span className="is-ok">
                  <b>{result.added}</b> added to favorites
                </span>
                <span>
                  <b>{result.alreadyFavorite}</b> already favorites
                </span>
                <span className={result.notFound.length > 0 ? 'is-bad' : undefined}>
                  <b>{result.notFound.length}</b> not found
                </span>
              </div>
              {result.notFound.length > 0 && (
                <>
                  <p className="muted small">
                    Not in the current server list (offline, or not a DayZ server). They stay in the box so you can try
                    again later.
                  </p>
                  <ul className="import__missing">
                    {result.notFound.slice(0, importShownNotFound).map((address) => (
                      <li key={address} className="import__chip mono">
                        {address}
                      </li>
                    ))}
                  </ul>
                  {result.notFound.length > importShownNotFound && (
                    <p className="muted small">and {result.notFound.length - importShownNotFound} more</p>
                  )}
                </>
              )}
            </div>
          )}
        </div>
        {error !== null && (
          <p className="error small" role="alert">
            <Icon name="alert" size={13} /> Import failed: {error}
          </p>
        )}
      </div>
    </section>
  );
}
