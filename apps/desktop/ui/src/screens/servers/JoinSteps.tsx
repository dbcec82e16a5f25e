// The four join steps with the download totals and the per-mod bars.
import { useEffect } from 'react';
import { Icon } from '../../components/Icon';
import { useScrollFocus } from '../../components/useScrollFocus';
import { formatBytes } from '../../format/format';
import {
  downloadTotals,
  isFinished,
  modPercent,
  recheckText,
  stepStates,
  stepStateWords,
  stepTable,
  type DownloadTotals,
  type JoinView,
} from './joinSteps';
import './joinSteps.css';

const unknownTotal = 'size not known yet';

function totalText(totals: DownloadTotals): string {
  return totals.allKnown ? formatBytes(totals.totalBytes) : unknownTotal;
}

export function JoinSteps({ view }: { view: Exclude<JoinView, { phase: 'idle' }> }) {
  const states = stepStates(view);
  const totals = downloadTotals(view.mods);
  // More mods than the list shows scroll in it, by the keyboard too.
  const [list, listRef] = useScrollFocus<HTMLUListElement>();

  // Keeps the mod being downloaded in sight as the finished ones pile up above it.
  useEffect(() => {
    const list = listRef.current;
    const active = list?.querySelector<HTMLElement>('.jmod.is-active');
    if (!list || !active) return;
    const top = active.offsetTop - list.offsetTop;
    if (top < list.scrollTop || top + active.offsetHeight > list.scrollTop + list.clientHeight) {
      list.scrollTop = top - (list.clientHeight - active.offsetHeight) / 2;
    }
  }, [totals.finished, listRef]);

  return (
    <ol className={`jsteps jsteps--${view.phase}`} aria-label="Join progress">
      {stepTable.map((step, i) => {
        const state = states[i] ?? 'pending';
        const isDownload = step.stage === 'downloading';
        const withMods = isDownload && view.mods.length > 0;
        const showBar = withMods && (state === 'active' || state === 'error');
        const meta = `${totals.finished}/${totals.count} · ${formatBytes(totals.doneBytes)} / ${totalText(totals)}`;
        let metaLine = null;
        if (withMods && state !== 'pending' && state !== 'unreached') {
          metaLine = (
            <span className="jstep__meta num" aria-hidden={showBar ? true : undefined}>
              {meta}
            </span>
          );
        } else if (state === 'skipped') {
          metaLine = <span className="jstep__meta">nothing to download</span>;
        } else if (state === 'active' && !isDownload && view.phase === 'running' && view.message) {
          metaLine = <span className="jstep__meta">{view.message}</span>;
        }
        return (
          <li
            key={step.stage}
            className={`jstep jstep--${state}`}
            aria-current={state === 'active' ? 'step' : undefined}
          >
            <span className="jstep__mark" aria-hidden="true">
              {state === 'done' || state === 'skipped' ? (
                <Icon name="check" size={12} />
              ) : state === 'error' ? (
                <Icon name="close" size={12} />
              ) : state === 'active' ? (
                <span className="jstep__pulse" />
              ) : (
                i + 1
              )}
            </span>
            <div className="jstep__body">
              <div className="jstep__row">
                <span className="jstep__label">{step.label}</span>
                <span className="sr-only">: {stepStateWords[state]}</span>
                {metaLine}
              </div>
              {isDownload && view.phase === 'running' && view.recheck && (
                <div className="jstep__sub">{recheckText}</div>
              )}
              {showBar && (
                <>
                  <div
                    className="jbar"
                    role="progressbar"
                    aria-label="Total download"
                    aria-valuemin={0}
                    aria-valuemax={100}
                    aria-valuenow={totals.allKnown ? Math.round(totals.percent) : undefined}
                    aria-valuetext={`${formatBytes(totals.doneBytes)} of ${totalText(totals)}, ${totals.finished} of ${totals.count} mods`}
                  >
                    <div className="jbar__fill" style={{ width: `${totals.allKnown ? totals.percent : 0}%` }} />
                  </div>
                  <ul className="jmods" aria-label="Mods" ref={list}>
                    {view.mods.map((mod) => {
                      const finished = isFinished(mod);
                      const percent = modPercent(mod);
                      const cls = finished ? ' is-done' : mod.done > 0 ? ' is-active' : '';
                      return (
                        <li key={mod.workshopId} className={`jmod${cls}`}>
                          <span className="jmod__name truncate" title={mod.name}>
                            {mod.name}
                          </span>
                          <span className="jmod__size num">
                            {mod.total === 0
                              ? 'size unknown'
                              : finished
                                ? formatBytes(mod.total)
                                : `${Math.round(percent)}%`}
                          </span>
                          <span className="jmod__track">
                            <span className="jmod__fill" style={{ width: `${percent}%` }} />
                          </span>
                        </li>
                      );
                    })}
                  </ul>
                </>
              )}
            </div>
          </li>
        );
      })}
    </ol>
  );
}
