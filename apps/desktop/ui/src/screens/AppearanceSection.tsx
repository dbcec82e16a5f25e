// The play-time level and the skin chooser of the settings screen.
import { isDesktop, mockAddPlayHours } from '../api/bridge';
import { Icon } from '../components/Icon';
import { formatHours, formatPlayTime } from '../format/format';
import { isSkinId, skinInfo, skins, freeSkin } from '../skins/skins';
import { isSkinAllowed, useEffectiveSkin, useUiStore } from '../stores/uiStore';
import { lockedProgress, passBar } from './appearanceRules';
import { ThemePreview } from './ThemePreview';

export function AppearanceSection() {
  const progression = useUiStore((state) => state.progression);
  const progressionError = useUiStore((state) => state.progressionError);
  const setSkin = useUiStore((state) => state.setSkin);
  const refreshProgression = useUiStore((state) => state.refreshProgression);
  const effective = useEffectiveSkin();
  const bar = progression ? passBar(progression) : null;
  const next = progression?.nextUnlock && isSkinId(progression.nextUnlock.skin) ? progression.nextUnlock : null;

  return (
    <section id="appearance" className="panel settings-section" tabIndex={-1} aria-labelledby="appearance-h">
      <div className="appearance__head">
        <div>
          <h2 id="appearance-h" className="settings-section__title">
            Appearance
          </h2>
          <p className="muted">Themes unlock as you play. Your progress is your total time in-game.</p>
        </div>
        {progression && bar && (
          <div className="pass" aria-label="Survivor Pass" role="group">
            <div className="pass__level">
              <div className="pass__kicker">Survivor Pass</div>
              <div>
                Level <b className="pass__num">{progression.level}</b>
              </div>
            </div>
            <div className="pass__progress">
              <div
                className="xpbar xpbar--lg"
                role="progressbar"
                aria-label={`Progress to level ${progression.level + 1}`}
                aria-valuemin={0}
                aria-valuemax={bar.max}
                aria-valuenow={bar.value}
                aria-valuetext={bar.valueText}
              >
                <div className="xpbar__fill" style={{ width: `${bar.fill}%` }} />
              </div>
              <div className="muted small">
                {formatPlayTime(progression.totalSecs)} played
                {next && ` · next: ${skinInfo(next.skin).name} at ${formatHours(next.atSecs)}`}
              </div>
            </div>
          </div>
        )}
      </div>
      {!isDesktop && (
        <div className="appearance__demo">
          <span className="muted small">Demo mode: simulate play time to try the unlocks.</span>
          <button
            type="button"
            className="btn btn--sm"
            onClick={() => void mockAddPlayHours(5).then(() => refreshProgression())}
          >
            +5 h played
          </button>
        </div>
      )}
      {progressionError !== null && (
        <p className="error small">Could not load play time ({progressionError}). Only the free theme is available.</p>
      )}
      <div className="skins" role="radiogroup" aria-label="Theme">
        {skins.map((skin) => {
          const on = skin.id === effective;
          const allowed = isSkinAllowed(skin.id, progression);
          const locked = !allowed;
          const statusId = `skin-${skin.id}-status`;
          const lockInfo = locked ? lockedProgress(skin, progression) : null;
          return (
            <label
              key={skin.id}
              className={['skin', on ? 'is-on' : '', locked ? 'is-locked' : ''].filter(Boolean).join(' ')}
              title={locked ? `Unlocks at ${formatHours(skin.unlockSecs)} played` : undefined}
            >
              <input
                type="radio"
                name="skin"
                className="sr-only"
                value={skin.id}
                checked={on}
                disabled={locked}
                aria-describedby={statusId}
                onChange={() => setSkin(skin.id)}
              />
              <div className="skin__preview">
                <ThemePreview skin={skin.id} />
                {locked && (
                  <span className="skin__lock">
                    <Icon name="lock" size={22} />
                  </span>
                )}
              </div>
              <div className="skin__info">
                <div>
                  <span className="skin__name">{skin.name}</span> <span className="skin__local">{skin.localName}</span>
                </div>
                <p className="skin__desc">{skin.description}</p>
                <div className="skin__status" id={statusId}>
                  {on ? (
                    <span className="skin__active">
                      <Icon name="check" size={13} /> Active
                    </span>
                  ) : allowed ? (
                    <span>{skin.id === freeSkin ? 'Free' : 'Unlocked'} · click to apply</span>
                  ) : (
                    <>
                      <span>
                        <Icon name="lock" size={12} /> Unlocks at {formatHours(skin.unlockSecs)} played
                        <span className="muted"> · {lockInfo?.toGo} to go</span>
                      </span>
                      <span className="xpbar">
                        <span className="xpbar__fill" style={{ width: `${lockInfo?.fill ?? 0}%` }} />
                      </span>
                    </>
                  )}
                </div>
              </div>
            </label>
          );
        })}
      </div>
    </section>
  );
}
